#pragma once
// Sets environment variables for one test and restores them afterwards.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace kf::test {

class EnvGuard {
  public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    // A null value unsets the variable.
    void set(const std::string& name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        put(name, value);
    }
    void set(const std::string& name, const std::string& value) { set(name, value.c_str()); }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) put(name, value ? value->c_str() : nullptr);
    }

  private:
    static void put(const std::string& name, const char* value) {
#ifdef _WIN32
        // An empty value removes the variable there.
        ::_putenv_s(name.c_str(), value ? value : "");
#else
        if (value) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
#endif
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kf::test

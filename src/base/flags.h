#pragma once
// Command-line options in the console dialect: -name value, -name=value, one
// or two dashes, switches -x / -x=true / -x=false, parsing stops at the first
// argument that is not an option, -h and -help are usage errors. Messages and
// the option listing go to the set's output stream.
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace kf {

// Returned by FlagSet::parse for -h / -help.
inline const Error ErrHelp = Error::sentinel("flag: help requested");

class FlagSet {
  public:
    FlagSet(std::string name, std::ostream& output);

    void stringVar(std::string* p, const std::string& name, std::string def,
                   const std::string& usage);
    void intVar(int64_t* p, const std::string& name, int64_t def, const std::string& usage);
    void boolVar(bool* p, const std::string& name, bool def, const std::string& usage);
    void durationVar(Duration* p, const std::string& name, Duration def, const std::string& usage);

    // Limits an integer option to [min, max], or a duration option's
    // nanoseconds; a value outside is a parse error.
    void limit(const std::string& name, int64_t min, int64_t max);
    // Makes an argument that is not an option a parse error: without it,
    // "-paste false" would end the options at "false" and drop the rest.
    void refuseArguments() { refuseArgs_ = true; }

    // Parses args (without the program or command word). On failure the
    // message and the usage have been written to output().
    Status parse(const std::vector<std::string>& args);
    const std::vector<std::string>& args() const { return rest_; }
    bool isSet(const std::string& name) const;

    // The option listing: every option with its help text and default,
    // sorted by name.
    void printDefaults() const;
    // Replaces the default usage ("Usage of NAME:" and the listing).
    void setUsage(std::function<void()> usage) { usage_ = std::move(usage); }
    void usage() const;
    std::ostream& output() const { return out_; }
    const std::string& name() const { return name_; }

  private:
    enum class Kind { String, Int, Bool, Duration };
    struct Flag {
        Kind kind;
        void* target;
        std::string usage;
        std::string defText;  // the default as text
        bool zeroDefault;
        bool limited = false;
        int64_t min = 0, max = 0;
    };
    Status set(const std::string& name, Flag& flag, const std::string& value);
    Status failf(std::string message);

    std::string name_;
    std::ostream& out_;
    std::map<std::string, Flag> flags_;
    std::vector<std::string> rest_;
    std::vector<std::string> setNames_;
    std::function<void()> usage_;
    bool refuseArgs_ = false;
};

}  // namespace kf

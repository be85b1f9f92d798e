/*
 * Ties named options to variables of the caller and fills them from an argument list. The
 * registering methods store the default at once and keep the pointer, so the variables must still
 * exist when parse runs. parse splits an argument into name and value, set converts and checks the
 * value before storing it, and whatever follows the options ends up in rest_. A bad option or
 * value is printed together with the usage text and also returned as an error.
 */
#include "base/flags.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace kf {
namespace {

// Integers as the console has always read them: decimal, or 0x / 0o / 0b /
// leading-0 octal, with an optional sign.
bool parseInt(const std::string& text, int64_t& out) {
    std::string s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.erase(0, 1);
    }
    int base = 10;
    // A lone "0" stays decimal. Setting bit 0x20 makes the prefix letter lower case and leaves
    // digits alone. "0x1F" is 31, "017" is 15, and "08" fails because 8 is no octal digit.
    if (s.size() > 1 && s[0] == '0') {
        const char p = char(s[1] | 0x20);
        if (p == 'x')
            base = 16, s.erase(0, 2);
        else if (p == 'o')
            base = 8, s.erase(0, 2);
        else if (p == 'b')
            base = 2, s.erase(0, 2);
        else
            base = 8, s.erase(0, 1);
    }
    if (s.empty()) return false;
    // Each digit is checked here because strtoull is too lenient: it would read "12x" as 12 and
    // accept blanks or a second sign. The 99 lies above every base, so other characters fail.
    for (char c : s) {
        const int d = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'z') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'Z') ? c - 'A' + 10
                                               : 99;
        if (d >= base) return false;
    }
    // strtoull reports overflow through errno and does not reset it on success.
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), nullptr, base);
    if (errno == ERANGE) return false;
    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    const unsigned long long limit = neg ? (1ULL << 63) : (1ULL << 63) - 1;
    if (v > limit) return false;
    // Subtracting while still unsigned wraps around, which also works for the lowest value; its
    // positive counterpart does not fit into int64_t.
    out = neg ? int64_t(0 - v) : int64_t(v);
    return true;
}

// Only these exact spellings count, so "yes" and "tRUE" fail; out is then left untouched.
bool parseBool(const std::string& s, bool& out) {
    static const char* yes[] = {"1", "t", "T", "true", "TRUE", "True"};
    static const char* no[] = {"0", "f", "F", "false", "FALSE", "False"};
    for (auto y : yes)
        if (s == y) return out = true, true;
    for (auto n : no)
        if (s == n) return out = false, true;
    return false;
}

}  // namespace

FlagSet::FlagSet(std::string name, std::ostream& output) : name_(std::move(name)), out_(output) {}

void FlagSet::stringVar(std::string* p, const std::string& name, std::string def,
                        const std::string& usage) {
    *p = def;
    // The last two values serve the help text: the default as it is shown, and whether it is the
    // empty or zero value, which printDefaults leaves out. Registering a name again replaces its
    // whole entry, limits included.
    flags_[name] = {Kind::String, p, usage, quote(def), def.empty()};
}

void FlagSet::intVar(int64_t* p, const std::string& name, int64_t def, const std::string& usage) {
    *p = def;
    flags_[name] = {Kind::Int, p, usage, std::to_string(def), def == 0};
}

void FlagSet::boolVar(bool* p, const std::string& name, bool def, const std::string& usage) {
    *p = def;
    flags_[name] = {Kind::Bool, p, usage, def ? "true" : "false", !def};
}

void FlagSet::durationVar(Duration* p, const std::string& name, Duration def,
                          const std::string& usage) {
    *p = def;
    flags_[name] = {Kind::Duration, p, usage, durationText(def), def.count() == 0};
}

// Call this after registering the option, as an unknown name is ignored. Both bounds are
// inclusive. set applies them to integers and durations only, and for a duration they are in the
// ticks of Duration.
void FlagSet::limit(const std::string& name, int64_t min, int64_t max) {
    auto it = flags_.find(name);
    if (it == flags_.end()) return;
    it->second.limited = true;
    it->second.min = min;
    it->second.max = max;
}

// Tells a value that was given from a default, even if the two are equal.
bool FlagSet::isSet(const std::string& name) const {
    return std::find(setNames_.begin(), setNames_.end(), name) != setNames_.end();
}

void FlagSet::usage() const {
    if (usage_) {
        usage_();
        return;
    }
    if (name_.empty()) {
        out_ << "Usage:\n";
    } else {
        out_ << "Usage of " << name_ << ":\n";
    }
    printDefaults();
}

void FlagSet::printDefaults() const {
    for (const auto& [name, flag] : flags_) {
        std::string line = "  -" + name;
        std::string usage = flag.usage;
        // A back-quoted word of the help text names the value.
        std::string valueName;
        // "write to `file` now" gives the value name "file" and the text "write to file now". A
        // single back quote without a partner stays in the text.
        if (auto a = usage.find('`'); a != std::string::npos) {
            if (auto b = usage.find('`', a + 1); b != std::string::npos) {
                valueName = usage.substr(a + 1, b - a - 1);
                usage = usage.substr(0, a) + valueName + usage.substr(b + 1);
            }
        }
        if (valueName.empty()) {
            switch (flag.kind) {
                case Kind::String:
                    valueName = "string";
                    break;
                case Kind::Int:
                    valueName = "int";
                    break;
                case Kind::Duration:
                    valueName = "duration";
                    break;
                // A switch needs no value, so none is named.
                case Kind::Bool:
                    break;
            }
        }
        if (!valueName.empty()) line += " " + valueName;
        // The help text fits on the same line only after a one-letter switch: "  -v" has 4
        // characters, while "  -n int" has 8 and pushes the text to the next line.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        for (char c : usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
        if (!flag.zeroDefault) line += " (default " + flag.defText + ")";
        out_ << line << "\n";
    }
}

// Hides kf::failf inside the class. It takes finished text instead of a format string, so braces
// in what the user typed are printed as they stand.
Status FlagSet::failf(std::string message) {
    out_ << message << "\n";
    usage();
    return fail(Error(std::move(message)));
}

// The variable is written only after the value has passed its checks, so a refused value leaves
// the earlier one in place.
Status FlagSet::set(const std::string& name, Flag& flag, const std::string& value) {
    switch (flag.kind) {
        case Kind::String:
            *static_cast<std::string*>(flag.target) = value;
            break;
        case Kind::Int: {
            int64_t v = 0;
            if (!parseInt(value, v))
                return failf("invalid value " + quote(value) + " for flag -" + name +
                             ": parse error");
            if (flag.limited && (v < flag.min || v > flag.max))
                return failf(
                    fmt::format("invalid value {} for flag -{}: value out of range ({} to {})",
                                quote(value), name, flag.min, flag.max));
            *static_cast<int64_t*>(flag.target) = v;
            break;
        }
        case Kind::Bool: {
            bool v = false;
            if (!parseBool(value, v))
                return failf("invalid boolean value " + quote(value) + " for -" + name +
                             ": parse error");
            *static_cast<bool*>(flag.target) = v;
            break;
        }
        case Kind::Duration: {
            auto d = parseDuration(value);
            if (!d)
                return failf("invalid value " + quote(value) + " for flag -" + name +
                             ": parse error");
            if (flag.limited && (d->count() < flag.min || d->count() > flag.max))
                return failf(fmt::format(
                    "invalid value {} for flag -{}: {}", quote(value), name,
                    d->count() < 0 ? "a duration cannot be negative" : "value out of range"));
            *static_cast<Duration*>(flag.target) = *d;
            break;
        }
    }
    // Reached only on success. An option given twice is listed twice, and its last value stays.
    setNames_.push_back(name);
    return {};
}

Status FlagSet::parse(const std::vector<std::string>& args) {
    rest_.clear();
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The first argument without a dash ends the options, and so do an empty one and a single
        // "-"; they stay in rest_.
        if (arg.size() < 2 || arg[0] != '-') break;
        size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {  // "--" ends the options
                ++i;
                break;
            }
        }
        std::string name = arg.substr(dashes);
        // Refuses "---x" and "-=x", which have no usable name.
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return failf("bad flag syntax: " + arg);
        std::string value;
        bool hasValue = false;
        // Split at the first equals sign, so "-a=b=c" sets a to "b=c". hasValue tells "-a=", an
        // empty value, from "-a", which has none.
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        auto it = flags_.find(name);
        if (it == flags_.end()) {
            // Looked at only when the name is not registered, so a program can define its own
            // "help" or "h".
            if (name == "help" || name == "h") {
                usage();
                return fail(ErrHelp);
            }
            return failf("flag provided but not defined: -" + name);
        }
        Flag& flag = it->second;
        // A switch never takes the next argument: "-v false" turns v on and leaves "false" as the
        // first remaining argument.
        if (flag.kind == Kind::Bool) {
            if (auto st = set(name, flag, hasValue ? value : "true"); !st) return st;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) return failf("flag needs an argument: -" + name);
            // The next argument is taken whatever it looks like, so "-n -5" sets n to -5.
            value = args[++i];
        }
        if (auto st = set(name, flag, value); !st) return st;
    }
    // i stands at the first argument that was not used as an option or a value.
    rest_.assign(args.begin() + long(i), args.end());
    if (refuseArgs_ && !rest_.empty()) {
        const std::string& stray = rest_.front();
        std::string hint = "every option starts with a dash";
        // Looks for a switch right before the stray argument. With "-v false", i is 1, the dash is
        // cut from "-v", and the hint becomes "-v=false". After an option that is not a switch the
        // general hint stays.
        if (i > 0 && args[i - 1].starts_with('-')) {
            const std::string prev = args[i - 1].substr(args[i - 1].find_first_not_of('-'));
            const auto it = flags_.find(prev);
            if (it != flags_.end() && it->second.kind == Kind::Bool)
                hint = fmt::format("a switch takes its value after an equals sign, as -{}={}", prev,
                                   stray);
        }
        return failf(fmt::format("unexpected argument {}: {}", quote(stray), hint));
    }
    return {};
}

}  // namespace kf

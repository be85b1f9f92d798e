// The option parser: syntax, kinds, errors and the option listing.
#include <gtest/gtest.h>

#include <sstream>

#include "base/flags.h"

namespace kf {
namespace {

using namespace std::chrono_literals;

// The starting values of width, paste and gap differ from the defaults given in define, so a test
// can tell whether those defaults were really stored.
struct Opts {
    std::string file;
    int64_t width = 0;
    bool json = false;
    bool paste = false;
    Duration gap{};
};

// The set is given the addresses of the fields, so the Opts must stay alive for as long as the set
// may write to them.
void define(FlagSet& fs, Opts& o) {
    fs.stringVar(&o.file, "file", "", "the file to hash (required)");
    fs.intVar(&o.width, "line-width", 76, "base64 characters per line");
    fs.boolVar(&o.json, "json", false, "print one JSON report on stdout");
    fs.boolVar(&o.paste, "paste", true, "type :set paste first");
    fs.durationVar(&o.gap, "char-gap", 12ms, "delay between two typed characters");
}

// One dash or two mean the same, and a value may follow "=" or come as the next argument, with
// "1.5s" read as 1500 ms. A boolean takes a value only through "=". The word "rest" ends the
// options, so the "-json=false" after it remains a plain argument and json stays true.
TEST(FlagSet, AcceptsEveryForm) {
    std::ostringstream err;
    FlagSet fs("plan", err);
    Opts o;
    define(fs, o);
    ASSERT_TRUE(fs.parse({"-file", "a b.txt", "--line-width=10", "-json", "--paste=false",
                          "-char-gap", "1.5s", "rest", "-json=false"}));
    EXPECT_EQ(o.file, "a b.txt");
    EXPECT_EQ(o.width, 10);
    EXPECT_TRUE(o.json);
    EXPECT_FALSE(o.paste);
    EXPECT_EQ(o.gap, 1500ms);
    EXPECT_EQ(fs.args(), (std::vector<std::string>{"rest", "-json=false"}));
    EXPECT_TRUE(fs.isSet("file"));
    EXPECT_TRUE(fs.isSet("paste"));
    EXPECT_EQ(err.str(), "");
}

// An empty argument list is valid, and each field then holds its default from define.
TEST(FlagSet, DefaultsStayWhenNotGiven) {
    std::ostringstream err;
    FlagSet fs("x", err);
    Opts o;
    define(fs, o);
    ASSERT_TRUE(fs.parse({}));
    EXPECT_EQ(o.width, 76);
    EXPECT_TRUE(o.paste);
    EXPECT_EQ(o.gap, 12ms);
}

// One row for each way to go wrong: an unknown name, a missing value, a bad number, a bad boolean,
// a duration without a unit, and three dashes. The same text is returned as the error and printed
// ahead of the listing.
TEST(FlagSet, ErrorsPrintMessageAndListing) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-nope"}, "flag provided but not defined: -nope"},
        {{"-file"}, "flag needs an argument: -file"},
        {{"-line-width", "ten"}, "invalid value \"ten\" for flag -line-width: parse error"},
        {{"-json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
        {{"-char-gap", "12"}, "invalid value \"12\" for flag -char-gap: parse error"},
        {{"---x"}, "bad flag syntax: ---x"},
    };
    for (const auto& [args, msg] : cases) {
        // A new stream and set for each row keep the output of one error out of the next.
        std::ostringstream err;
        FlagSet fs("verify", err);
        Opts o;
        define(fs, o);
        auto st = fs.parse(args);
        ASSERT_FALSE(st) << msg;
        EXPECT_EQ(st.error().message(), msg);
        EXPECT_TRUE(err.str().starts_with(msg + "\nUsage of verify:\n")) << err.str();
    }
}

// Asking for help also makes parse fail, but with ErrHelp, so a caller can tell it from a mistake.
// The listing then comes first, with no error message before it.
TEST(FlagSet, HelpIsAUsageError) {
    for (const char* h : {"-h", "-help", "--help"}) {
        std::ostringstream err;
        FlagSet fs("encode", err);
        Opts o;
        define(fs, o);
        auto st = fs.parse({h});
        ASSERT_FALSE(st);
        EXPECT_TRUE(is(st.error(), ErrHelp));
        EXPECT_TRUE(err.str().starts_with("Usage of encode:\n"));
    }
}

// The listing is sorted by name, although define adds "file" first and "char-gap" last. A default
// is shown only when it says something: the empty one of -file and the false one of -json are left
// out. No parse is needed beforehand.
TEST(FlagSet, ListingNamesEveryOptionWithHelpAndDefault) {
    std::ostringstream err;
    FlagSet fs("plan", err);
    Opts o;
    define(fs, o);
    fs.printDefaults();
    EXPECT_EQ(err.str(),
              "  -char-gap duration\n"
              "    \tdelay between two typed characters (default 12ms)\n"
              "  -file string\n"
              "    \tthe file to hash (required)\n"
              "  -json\n"
              "    \tprint one JSON report on stdout\n"
              "  -line-width int\n"
              "    \tbase64 characters per line (default 76)\n"
              "  -paste\n"
              "    \ttype :set paste first (default true)\n");
}

// A "--" ends the options and is itself dropped, whereas a lone "-" counts as the first plain
// argument and is kept.
TEST(FlagSet, StopsAtFirstNonOptionAndDoubleDash) {
    std::ostringstream err;
    FlagSet fs("x", err);
    Opts o;
    define(fs, o);
    ASSERT_TRUE(fs.parse({"-json", "--", "-file", "x"}));
    EXPECT_EQ(fs.args(), (std::vector<std::string>{"-file", "x"}));
    // A second parse on the same set replaces the earlier arguments and does not add to them.
    ASSERT_TRUE(fs.parse({"-", "-json"}));
    EXPECT_EQ(fs.args(), (std::vector<std::string>{"-", "-json"}));
}

// The prefix sets the base: "0x10" is 16 and "010" is octal, hence 8. The "-5" follows its option
// as a separate argument and is taken as the value, not as another option.
TEST(FlagSet, IntegerForms) {
    const std::pair<std::string, int64_t> ok[] = {
        {"0", 0}, {"-5", -5}, {"0x10", 16}, {"010", 8}, {"9223372036854775807", INT64_MAX}};
    for (const auto& [in, want] : ok) {
        std::ostringstream err;
        FlagSet fs("x", err);
        Opts o;
        define(fs, o);
        ASSERT_TRUE(fs.parse({"-line-width", in})) << in;
        EXPECT_EQ(o.width, want);
    }
    std::ostringstream err;
    FlagSet fs("x", err);
    Opts o;
    define(fs, o);
    // This is one more than the largest 64-bit value accepted above, so it must be refused and not
    // wrap round or be cut down to fit.
    EXPECT_FALSE(fs.parse({"-line-width", "9223372036854775808"}));
}

}  // namespace
}  // namespace kf

/*
 * Checks the plans made by Build and BuildRaw: lists of key, mouse and wait steps that type a file
 * through vim in a remote terminal, or type raw text into a window. Content goes through
 * prepared() and requestFor() into Build, and the steps that come out are held against separately
 * computed totals, an exact transcript and the notes and marks of single steps. A request just
 * points at its payload, so the payload has to live until Build returns. The Ctrl+C and paste
 * switches insert steps, so fixed step indexes hold for one setting of them.
 */
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "job/job.h"

namespace kf::job {
namespace {

using namespace std::chrono_literals;
using keys::Item;

// GoogleTest's ASSERT macros return without a value and can't be used in a function that returns
// one. A failure is therefore recorded with EXPECT and an empty result goes back, which lets the
// test run on.
payload::Result prepared(std::string_view content, const payload::Options& opts) {
    auto r = payload::Prepare(content, opts);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(payload::Result{});
}

payload::Options opts(std::string remote, std::string output = {},
                      payload::Compression compress = payload::CompressAuto, int64_t slice = 0,
                      bool selfExtract = false) {
    payload::Options o;
    o.RemoteName = std::move(remote);
    o.OutputName = std::move(output);
    o.Compress = compress;
    o.SliceBytes = slice;
    o.SelfExtract = selfExtract;
    return o;
}

// Keeps the address of p, not a copy. A temporary payload works when Build is called in the same
// expression, because it lives until that expression ends. The delays stay at the request's own
// defaults.
Request requestFor(const payload::Result& p, bool ctrlC, bool paste) {
    Request r;
    r.X = 10;
    r.Y = 20;
    r.Ready = 3s;
    r.Payload = &p;
    r.SendCtrlC = ctrlC;
    r.VimPaste = paste;
    return r;
}

// A fixed formula and not random data, so sizes and codecs are the same on each run. The first
// bytes are 0, 239, 222 and 206.
std::string binary(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char((i * 7919 + i / 3) % 256);
    return s;
}

// What a plan of this payload has to weigh: each file is one run of vim, its
// last line feed left to vim, and one restore command at the end.
struct Weight {
    size_t steps = 0;
    int64_t keystrokes = 0;
    kf::Duration duration{0};
};

// Adds up steps, keystrokes and time from the payload and the delays without looking at the plan,
// so a step that Build drops, doubles or times wrongly shows as a difference. For "one\ntwo\n" in
// f.txt with both switches on, it gives 22 steps, 73 keystrokes and 8.739 seconds with the default
// delays. The payload needs at least one file, because the size minus one below is unsigned.
Weight expectedWeight(const payload::Result& p, const Request& r) {
    const Delays& d = r.Delays;
    Weight w;
    // The three steps at the start are the wait for the viewer, the click and the wait after it.
    // The click is no keystroke.
    w.steps = 3;
    w.duration = r.Ready + d.AfterClick;
    // Ctrl+C is one step but counts as two keystrokes; its second step is the wait after it.
    if (r.SendCtrlC) w.steps += 2, w.keystrokes += 2, w.duration += d.AfterCommand;
    for (const payload::File& f : p.Files) {
        const int64_t lines = std::count(f.Text.begin(), f.Text.end(), '\n');
        // The last line feed is not typed, because vim ends the last line itself when it saves.
        // The line still has its step, so the step count below uses the full number of lines.
        const int64_t typed = int64_t(f.Text.size()) - (f.Text.ends_with('\n') ? 1 : 0);
        const int64_t vim = 4 + int64_t(payload::shellArg(f.Name).size());
        const int64_t clear = 22;  // ":%d|set ff=unix nobomb"
        // The eleven fixed steps are the vim command, Enter, a wait, the clearing command, Enter,
        // Esc, "i", then after the payload Esc, ":wq", Enter and a wait.
        w.steps += 11 + size_t(lines) + (r.VimPaste ? 2 : 0);
        // Read in typing order: vim command, Enter, clearing command, Enter, Esc, i, the payload,
        // Esc, the three characters of :wq and Enter. For f.txt with seven typed characters that
        // is 9+1+22+1+1+1+7+1+3+1 = 47.
        w.keystrokes += vim + 1 + clear + 1 + 1 + 1 + typed + 1 + 3 + 1;
        // Commands, "i" included, are typed at the command gap and the payload at the character
        // gap. Line gaps fall between lines, so one line has none, and the max keeps a file
        // without lines from counting as minus one.
        w.duration += (vim + clear + 1 + 3) * d.CmdGap + typed * d.CharGap +
                      std::max<int64_t>(lines - 1, 0) * d.LineGap + d.AfterCommand + d.VimStart +
                      d.AfterCommand + d.AfterCommand + d.AfterWrite;
        // ":set paste" has ten characters and its Enter makes eleven. The Enter adds no typing
        // time, just the pause before it.
        if (r.VimPaste) w.keystrokes += 11, w.duration += 10 * d.CmdGap + d.AfterCommand;
    }
    // Between two files there is one more pause, so three files add two steps and no keystrokes.
    w.steps += p.Files.size() - 1;
    w.duration += int64_t(p.Files.size() - 1) * d.AfterCommand;
    if (!p.PostCommand.empty()) {
        w.steps += 2;
        w.keystrokes += int64_t(p.PostCommand.size()) + 1;
        w.duration += int64_t(p.PostCommand.size()) * d.CmdGap + d.AfterCommand;
    }
    return w;
}

// The transcript's time column never goes backwards and ends at the start of
// the last step: the plan's duration less the typing time of a last type step.
void expectTimeColumn(const std::vector<Item>& plan) {
    const std::string text = keys::Transcript(plan, false);
    double prev = 0;
    std::string last;
    // Walks the transcript line by line. The step to the next line relies on each line ending in a
    // line feed: without one, find returns npos and adding one would lead back to position 0.
    for (size_t pos = 0; pos < text.size(); pos = text.find('\n', pos) + 1) {
        last = text.substr(pos + 1, text.find("s]", pos) - pos - 1);
        const double t = std::stod(last);
        EXPECT_GE(t, prev) << text.substr(pos, 40);
        prev = t;
    }
    // A step's delay comes before its action, so the column shows when the action starts. A last
    // type step still has its typing time ahead of it, and that has to come off the total.
    const kf::Duration end = keys::Timeline(plan) - keys::TypingTime(plan.back());
    EXPECT_EQ(last, fmt::format("{:6.1f}", keys::seconds(end)));
}

// What a type step types; "" for other steps.
std::string textOf(const Item& it) {
    const auto* t = it.As<keys::step::Type>();
    return t ? t->Text : "";
}

// The steps are found by their mark and not by their text, so a payload line that looks like a vim
// command is not picked up.
std::vector<std::string> vimCommands(const std::vector<Item>& plan) {
    std::vector<std::string> out;
    for (const Item& it : plan)
        if (it.Mark == keys::MarkVimOpen) out.push_back(textOf(it));
    return out;
}

// Each kind of payload is built with both switches on and then with both off, and the plan has to
// match expectedWeight in steps, keystrokes and time. The files column also pins the slicing: 3000
// bytes are 4000 base64 characters, which at 1500 a slice make three files.
TEST(Build, RoutesWeighWhatTheyType) {
    struct Case {
        const char* name;
        std::string content;
        payload::Options opts;
        size_t files;
        const char* codec;
    };
    const std::string text = "alpha\n\tbeta\ngamma delta\n";
    const Case cases[] = {
        {"text", text, opts("notes.txt"), 1, "text"},
        {"text-no-final-newline", "abc", opts("a.txt"), 1, "text"},
        {"plain base64", binary(2000), opts("x.b64", "x.bin", payload::CompressNever), 1, "base64"},
        {"self-restoring", binary(500), opts("x.sh", "x.bin", payload::CompressNever, 0, true), 1,
         "base64"},
        {"gzip", std::string(20000, '\0') + binary(300),
         opts("z.sh", "z.bin", payload::CompressAlways, 0, true), 1, "base64+gzip"},
        {"sliced", binary(3000), opts("s.b64", "s.bin", payload::CompressNever, 1500), 3, "base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const payload::Result p = prepared(c.content, c.opts);
        ASSERT_EQ(p.Files.size(), c.files);
        EXPECT_EQ(p.Codec, c.codec);
        int64_t onWithSwitches = 0;
        // The pass with the switches on has to come first, since the second pass subtracts its
        // count from the one stored here.
        for (const bool on : {true, false}) {
            const Request r = requestFor(p, on, on);
            auto plan = Build(r);
            ASSERT_TRUE(plan) << plan.error().message();
            const Weight w = expectedWeight(p, r);
            EXPECT_EQ(plan->size(), w.steps);
            EXPECT_EQ(keys::Keystrokes(*plan), w.keystrokes);
            EXPECT_EQ(keys::Timeline(*plan), w.duration);
            expectTimeColumn(*plan);
            // Ending in a type step: the line shows when the typing starts.
            std::vector<Item> endsTyping = *plan;
            // Dropping the final Enter leaves the restore command as the last step, which tests
            // the subtraction of typing time in expectTimeColumn.
            endsTyping.pop_back();
            expectTimeColumn(endsTyping);
            // The switches differ by two keystrokes for the one Ctrl+C and by eleven for ":set
            // paste" with its Enter, which is repeated in each file's own vim.
            if (on)
                onWithSwitches = w.keystrokes;
            else
                EXPECT_EQ(onWithSwitches - w.keystrokes, 2 + 11 * int64_t(c.files));
        }
    }
}

TEST(Build, OneFileHasTheFullSequence) {
    const payload::Result p = prepared("one\ntwo\n", opts("f.txt"));
    auto plan = Build(requestFor(p, true, true));
    ASSERT_TRUE(plan);
    // There are 22 steps but 21 transcript lines, because the two payload steps are shown as one.
    // It reads 7 characters since the last line feed is left out, and 99ms is 7 times 12ms plus
    // one line gap of 15ms.
    ASSERT_EQ(plan->size(), 20u + 2);
    const std::string transcript = keys::Transcript(*plan, false);
    EXPECT_EQ(
        transcript,
        "[   3.0s] wait     : 3.0s   # bring the VNC viewer to the front\n"
        "[   3.0s] mouse    : move to 10,20 and left click   # the remote terminal\n"
        "[   3.5s] wait     : 500ms   # give the click time to arrive\n"
        "[   3.5s] chord    : ctrl+c   # clear the command line\n"
        "[   3.9s] wait     : 400ms\n"
        "[   3.9s] type 180ms : \"vim f.txt\"   # open f.txt in vim\n"
        "[   4.5s] key      : enter   # and start it\n"
        "[   5.4s] wait     : 900ms   # let vim come up\n"
        "[   5.4s] type 440ms : \":%d|set ff=unix nobomb\"   # drop what the file held before\n"
        "[   6.2s] key      : enter\n"
        "[   6.2s] type 200ms : \":set paste\"   # no re-indenting, no tab expansion\n"
        "[   6.8s] key      : enter\n"
        "[   6.8s] key      : esc   # leave any insert mode vim was left in\n"
        "[   6.8s] type 20ms : \"i\"   # insert mode\n"
        "[   6.8s] type 99ms : 2 lines, 7 characters   # payload of f.txt\n"
        "[   6.9s] key      : esc   # leave insert mode\n"
        "[   6.9s] type 60ms : \":wq\"   # write the file and quit vim\n"
        "[   7.4s] key      : enter\n"
        "[   8.1s] wait     : 700ms   # let vim write the file\n"
        "[   8.1s] type 240ms : \"md5sum f.txt\"   # restore and check the file\n"
        "[   8.7s] key      : enter\n");
    // These are indexes into the plan, not transcript lines. Step 5 types the vim command and step
    // 17 types ":wq", so the mark for saving sits on the command, ahead of its Enter and the wait
    // for the write.
    EXPECT_EQ((*plan)[5].Mark, "vim-open");
    EXPECT_EQ((*plan)[17].Mark, "vim-saved");
}

TEST(Build, SlicesAreTypedInTurnAndRestoredOnce) {
    const std::string text =
        std::string(9, 'a') + "\n" + std::string(9, 'b') + "\n" + std::string(9, 'c') + "\n";
    // Each line has ten bytes with its line feed, one more than the slice size. A line is not cut,
    // so the three lines make three files and not four.
    const payload::Result p = prepared(text, opts("R", {}, payload::CompressAuto, 9));
    auto plan = Build(requestFor(p, false, true));
    ASSERT_TRUE(plan);
    EXPECT_EQ(vimCommands(*plan),
              (std::vector<std::string>{"vim R.p01", "vim R.p02", "vim R.p03"}));
    int betweenFiles = 0, restores = 0;
    for (size_t i = 1; i < plan->size(); ++i) {
        const Item& prev = (*plan)[i - 1];
        const Item& it = (*plan)[i];
        // The pause between files has no note of its own, so it is recognised by the noted wait
        // for the write just before it. After the last file the restore command follows there
        // instead.
        if (it.Is<keys::step::Wait>() && it.Note.empty() && prev.Note == "let vim write the file") {
            EXPECT_EQ(it.Delay, 400ms);
            ++betweenFiles;
        }
        if (it.Note == "restore and check the file") {
            EXPECT_EQ(textOf(it), p.PostCommand);
            ++restores;
        }
    }
    EXPECT_EQ(betweenFiles, 2);
    EXPECT_EQ(restores, 1);
}

// Slices typed again: only those, in order, each in its own vim run, then
// the same restore command that checks and joins every slice.
TEST(Build, OnlyTypesTheNamedSlicesAgain) {
    std::string text;
    for (int i = 0; i < 6; ++i) text += fmt::format("line {}\n", i);
    // Each line is exactly seven bytes, so every slice holds one line and slice n is the file
    // R.p0n.
    const payload::Result p = prepared(text, opts("R", {}, payload::CompressAuto, 7));
    ASSERT_EQ(p.Files.size(), 6u);
    struct Case {
        std::string only;
        std::vector<std::string> vims;  // empty: refused
    } cases[] = {
        {"5,2", {"vim R.p02", "vim R.p05"}},
        {"3-4,4", {"vim R.p03", "vim R.p04"}},
        {"6", {"vim R.p06"}},
        {"7", {}},
        {"0", {}},
    };
    for (const auto& c : cases) {
        Request r = requestFor(p, false, true);
        r.Only = ParseSliceList(c.only).value();
        auto plan = Build(r);
        if (c.vims.empty()) {
            ASSERT_FALSE(plan) << c.only;
            EXPECT_EQ(plan.error().message(),
                      fmt::format("-only names slice {}, but the payload has "
                                  "slices 1 to 6",
                                  c.only));
            continue;
        }
        ASSERT_TRUE(plan) << plan.error().message();
        EXPECT_EQ(vimCommands(*plan), c.vims);
        EXPECT_TRUE(plan->back().Is<keys::step::Press>());
        // The last step is Enter and the one before it is the restore command, unchanged, since it
        // works on the slices typed earlier as well.
        EXPECT_EQ(textOf((*plan)[plan->size() - 2]), p.PostCommand);
    }
    for (const char* bad : {"", "x", "3-", "5-3", "1,,2", "-2"})
        EXPECT_FALSE(ParseSliceList(bad)) << bad;
    // What is written back reads as the same slices.
    EXPECT_EQ(SliceListText({9, 3, 4, 5, 12, 4}), "3-5,9,12");
    EXPECT_EQ(SliceListText({7}), "7");
    EXPECT_EQ(ParseSliceList(SliceListText({1, 2, 3, 8, 10, 11})).value(),
              (std::vector<int64_t>{1, 2, 3, 8, 10, 11}));
    const payload::Result one = prepared("one\n", opts("u.txt"));
    Request unsliced = requestFor(one, false, true);
    // A payload that was not sliced refuses even slice 1, though it does have one file.
    unsliced.Only = {1};
    EXPECT_FALSE(Build(unsliced));
}

// A request's own command is trimmed and replaces the payload's. One made of spaces counts as not
// given, so the payload's command is typed. With neither there are no command steps, which gives
// 14 steps instead of 16 and leaves ":wq" as the last text typed.
TEST(Build, CommandChoiceAndEmptyFile) {
    const payload::Result empty = prepared("", opts("e.txt"));
    struct Case {
        std::string command;
        std::string postCommand;
        std::string lastText;  // the text of the last type step
        size_t steps;
    };
    const Case cases[] = {
        {"   ", "md5sum e.txt", "md5sum e.txt", 16},
        {"  ls -l  ", "md5sum e.txt", "ls -l", 16},
        {"", "", ":wq", 14},
    };
    for (const Case& c : cases) {
        payload::Result p = empty;
        p.PostCommand = c.postCommand;
        Request r = requestFor(p, false, false);
        r.Command = c.command;
        auto plan = Build(r);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->size(), c.steps) << c.command;
        const Item* lastType = nullptr;
        for (const Item& it : *plan)
            if (it.Is<keys::step::Type>()) lastType = &it;
        EXPECT_EQ(textOf(*lastType), c.lastText);
    }
    // No payload steps: "i", then Esc, ":wq" and Enter at once.
    auto plan = Build(requestFor(empty, false, false));
    ASSERT_TRUE(plan);
    const auto& s = *plan;
    // With both switches off, "i" is step 9, after three steps at the start and six for opening
    // vim, clearing the buffer and Esc. The next step is already the closing Esc.
    EXPECT_EQ(textOf(s[9]), "i");
    EXPECT_EQ(s[10].As<keys::step::Press>()->Pressed, keys::Esc);
    EXPECT_EQ(textOf(s[11]), ":wq");
    EXPECT_EQ(s[12].As<keys::step::Press>()->Pressed, keys::Enter);
    EXPECT_EQ(std::prev(s.end(), 3)->Note, "let vim write the file");
}

// What vim is given, and what it is asked to type, so the saved file is
// exactly the payload file whatever its name and whatever it held before.
TEST(Build, VimGetsTheNameAsOneWordAndAnEmptyBuffer) {
    // A leading minus would be read as an option and a leading plus as a vim command, so both
    // names get ./ in front. Characters that the shell may treat specially, such as # and !, put
    // the name in quotes.
    struct Case {
        std::string remote, vim;
    } cases[] = {
        {"f.txt", "vim f.txt"},     {"-x.txt", "vim ./-x.txt"},   {"+1.txt", "vim './+1.txt'"},
        {"#x.txt", "vim '#x.txt'"}, {"a!b.txt", "vim 'a!b.txt'"}, {"50%.txt", "vim '50%.txt'"},
    };
    for (const auto& c : cases) {
        auto plan = Build(requestFor(prepared("a\n", opts(c.remote)), false, false));
        ASSERT_TRUE(plan);
        EXPECT_EQ(vimCommands(*plan), std::vector<std::string>{c.vim});
        const auto up = std::ranges::find_if(
            *plan, [](const Item& it) { return it.Note == "let vim come up"; });
        ASSERT_NE(up, plan->end());
        // The buffer has to be emptied before insert mode: vim opens a file that exists with its
        // old text, and the payload would be added to it.
        EXPECT_EQ(textOf(*std::next(up)), ":%d|set ff=unix nobomb") << "before anything is typed";
    }
}

// vim writes a buffer that nothing was typed into as an empty file: a file of
// one line feed touches it with a character it takes back.
TEST(Build, OneLineFeedIsTypedAsATouchedEmptyLine) {
    // With the last line feed left to vim, "\n" has nothing to type and needs the touch, while
    // "\n\n" still has one line feed that changes the buffer. An empty file needs no touch, as it
    // is meant to be empty.
    struct Case {
        std::string text;
        std::vector<std::string> typed;  // type steps and keys between "i" and the final Esc
    } cases[] = {
        {"\n", {"x", "backspace"}},
        {"\n\n", {"\n"}},
        {"", {}},
        {"a\n", {"a"}},
    };
    for (const auto& c : cases) {
        auto plan = Build(requestFor(prepared(c.text, opts("f.txt")), false, false));
        ASSERT_TRUE(plan);
        std::vector<std::string> typed;
        bool inside = false;
        for (const Item& it : *plan) {
            // Collecting starts after the "i" step and stops at the next Esc; the Esc before "i"
            // is passed over. A payload line that is just "i" would be mistaken for the command,
            // so no case may use one.
            if (textOf(it) == "i") {
                inside = true;
                continue;
            }
            if (!inside) continue;
            const auto* press = it.As<keys::step::Press>();
            if (press && press->Pressed == keys::Esc) break;
            typed.push_back(press ? keys::NameOf(press->Pressed) : textOf(it));
        }
        EXPECT_EQ(typed, c.typed) << quote(c.text);
    }
}

// Each row breaks one condition, and Build has to return an error and no partial plan. A missing
// payload and one without files have messages of their own, and a file name that can't be typed is
// reported together with the whole command.
TEST(Build, Failures) {
    const payload::Result ok = prepared("x\n", opts("x.txt"));
    const payload::Result none;
    payload::Result accented = ok;
    accented.Files[0].Name = "caf\xc3\xa9.txt";
    struct Case {
        const payload::Result* payload;
        Delays delays;
        std::string message;
    };
    // The delays lie just past their limits: 999us against 1ms and 99ms against 100ms. The bounds
    // at the end of the test are the limits themselves and have to pass.
    Delays slow = DefaultDelays(), early = DefaultDelays(), tiny = DefaultDelays();
    slow.CharGap = 999us;
    tiny.CharGap = 500us;
    early.VimStart = 99ms;
    const Case cases[] = {
        {nullptr, DefaultDelays(), "no payload was prepared"},
        {&none, DefaultDelays(), "the payload is empty"},
        {&ok, slow,
         "the delay between characters is 999\xc2\xb5s; anything below 1ms is not reliable over "
         "VNC"},
        {&ok, tiny,
         "the delay between characters is 500\xc2\xb5s; anything below 1ms is not reliable over "
         "VNC"},
        {&ok, early, "the wait for vim to start is 99ms; give it at least 100ms"},
        {&accented, DefaultDelays(),
         "the command \"vim 'caf\xc3\xa9.txt'\" cannot be typed: byte 0xc3 cannot be typed on a US "
         "keyboard (transport it base64 encoded instead)"},
    };
    for (const Case& c : cases) {
        Request r;
        r.Payload = c.payload;
        r.Delays = c.delays;
        auto plan = Build(r);
        ASSERT_FALSE(plan) << c.message;
        EXPECT_EQ(plan.error().message(), c.message);
    }
    Delays bounds = DefaultDelays();
    bounds.CharGap = 1ms;
    bounds.VimStart = 100ms;
    bounds.AfterWrite = -1s;  // not bounded: no wait
    EXPECT_TRUE(bounds.Validate());
}

TEST(Steps, TextItemsTypeLineByLine) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a\n", {"a\n"}},
        {"a\nb\n\n", {"a\n", "b\n", "\n"}},
        {"a\nrest", {"a\n", "rest"}},
        {"rest", {"rest"}},
    };
    for (const Case& c : cases) {
        const auto steps = textItems(c.text, 12ms, 15ms, "payload of f").value();
        ASSERT_EQ(steps.size(), c.lines.size()) << c.text;
        for (size_t i = 0; i < steps.size(); ++i) {
            // The first step carries the note and no delay, but only if the text has a line feed.
            // A text without one, such as "rest", counts as a remainder: it gets the line gap and
            // no note. In "a\nrest" the note is on "a\n" and the 15ms on "rest".
            const bool first = i == 0 && c.text.find('\n') != std::string::npos;
            ASSERT_TRUE(steps[i].Is<keys::step::Type>());
            EXPECT_EQ(textOf(steps[i]), c.lines[i]);
            EXPECT_EQ(steps[i].As<keys::step::Type>()->Gap, 12ms);
            EXPECT_EQ(steps[i].Delay, first ? 0ms : 15ms);
            EXPECT_EQ(steps[i].Note, first ? "payload of f" : "");
        }
    }
}

TEST(Steps, CommandLine) {
    // An empty command is no error; it gives no steps at all, not one step with empty text.
    EXPECT_TRUE(commandLine("", 20ms, "n").value().empty());
    const auto one = commandLine("md5sum 'a b'", 20ms, "n").value();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(std::tie(one[0].As<keys::step::Type>()->Text, one[0].As<keys::step::Type>()->Gap,
                       one[0].Note),
              std::tuple("md5sum 'a b'", kf::Duration(20ms), "n"));
    // The error quotes the command with escapes, so the carriage return shows up as \r in the
    // message.
    EXPECT_EQ(commandLine("echo\r", 20ms, "n").error().message(),
              "the command \"echo\\r\" cannot be typed: carriage return is not typeable; normalise "
              "line endings first");
    // A command is typed in the shell on US positions: no character beyond them.
    EXPECT_EQ(commandLine("caf\xc3\xa9", 20ms, "n").error().message(),
              "the command \"caf\xc3\xa9\" cannot be typed: byte 0xc3 cannot be typed on a US "
              "keyboard (transport it base64 encoded instead)");
}

}  // namespace
}  // namespace kf::job

namespace kf::job {
namespace {

// Every line end is one Enter, whichever way the file ends its lines.
TEST(Raw, LineEndsBecomeOneLineFeedEach) {
    // A carriage return followed by a line feed counts as one line end, and either one alone
    // counts as one too. "a\n\r\n\rb" therefore splits into \n, \r\n and \r and gives three line
    // feeds. A leading byte order mark is dropped, and a text without a final line end does not
    // gain one.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ls\n", "ls\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\nb\n"},
        {"a\r\r\nb", "a\n\nb"},
        {"a\n\r\n\rb", "a\n\n\nb"},
        {"\r\n", "\n"},
        {"no line end", "no line end"},
        {"\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
         "e\r\n",
         "Gr\xC3\xBC\xC3\x9F"
         "e\n"},
        {"tab\there\x1b", "tab\there\x1b"},  // refused later, by the layout, naming it
    };
    for (const auto& c : cases) {
        auto text = RawText(c.bytes);
        ASSERT_TRUE(text) << quote(c.bytes) << ": " << text.error().message();
        EXPECT_EQ(*text, c.text) << quote(c.bytes);
    }
}

TEST(Raw, TextThatIsNotUtf8OrEmptyIsRefused) {
    // A byte order mark alone is empty once it is removed. Offsets count bytes from 0, so the byte
    // after "ok\n" is at 3. In the last case the zero byte is accepted, and the lead byte 0xc3 is
    // refused because the text ends before its second byte.
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {"", "there is nothing to type"},
        {"\xEF\xBB\xBF", "there is nothing to type"},
        {"ok\n\xE9t\xE9\n", "the text is not UTF-8: byte 0xe9 at offset 3"},
        {std::string("a\0b", 3) + "\xC3", "the text is not UTF-8: byte 0xc3 at offset 3"},
    };
    for (const auto& c : cases) {
        auto text = RawText(c.bytes);
        ASSERT_FALSE(text) << quote(c.bytes);
        EXPECT_EQ(text.error().message(), c.error);
    }
}

// The countdown, the window to the front, a moment, then the lines; the
// counts are of characters, not bytes.
TEST(Raw, PlanTypesTheTextAndNothingElse) {
    const std::string text = "echo \"caf\xC3\xA9\" | tr a-z A-Z\n{ ls; } && pwd\n";
    // The three values are the countdown, the gap between characters and the gap between lines.
    auto plan = BuildRaw(text, {2s, 3ms, 5ms});
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->size(), 5u);
    EXPECT_TRUE((*plan)[0].Is<keys::step::Wait>());
    EXPECT_EQ((*plan)[0].Delay, 2s);
    EXPECT_TRUE((*plan)[1].Is<keys::step::Focus>());
    EXPECT_TRUE((*plan)[2].Is<keys::step::Wait>());
    EXPECT_EQ(textOf((*plan)[3]), "echo \"caf\xC3\xA9\" | tr a-z A-Z\n");
    EXPECT_EQ(textOf((*plan)[4]), "{ ls; } && pwd\n");
    EXPECT_EQ((*plan)[4].Delay, 5ms);
    std::string typed;
    for (const auto& it : *plan) typed += textOf(it);
    EXPECT_EQ(typed, text);
    // The first line has 25 characters and the second 15. The accented letter takes two bytes but
    // counts once, so the total is 40 and not 41. Both line feeds are typed here, the last one
    // included, because no vim is there to add it.
    EXPECT_EQ(keys::Keystrokes(*plan), 40);
    // Two lines have one line gap between them, so 5ms is added once to the countdown, the pause
    // after the focus step and 120ms of typing.
    EXPECT_EQ(keys::Timeline(*plan), 2s + DefaultDelays().AfterClick + 5ms + 40 * 3ms);

    EXPECT_FALSE(BuildRaw("", {2s, 3ms, 5ms}));
    // A countdown and a line gap of zero are not what is refused here; the message names the gap
    // between characters, which has to be at least 1ms as in Build.
    auto tooFast = BuildRaw("x", {0s, 0ms, 0ms});
    ASSERT_FALSE(tooFast);
    EXPECT_EQ(tooFast.error().message(),
              "the delay between characters is 0s; anything below 1ms is not reliable over VNC");
}

}  // namespace
}  // namespace kf::job

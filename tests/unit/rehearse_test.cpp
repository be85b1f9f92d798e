#include "rehearse/sim.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "job/job.h"
#include "runner/runner.h"

namespace kf::rehearse {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Types text the way a keyboard driver would: Shift held for the characters
// that need it, nothing done about Caps Lock.
void press(Sim& sim, std::string_view text) {
    const keys::Key shift = *keys::Named("shift");
    for (char c : text) {
        auto k = c == '\b' ? keys::Named("backspace") : keys::Char(c);
        ASSERT_TRUE(k) << k.error().message();
        if (k->Shift) (void)sim.Key(shift, true);
        (void)sim.Key(*k, true);
        (void)sim.Key(*k, false);
        if (k->Shift) (void)sim.Key(shift, false);
    }
}

void pressNamed(Sim& sim, std::string_view name) {
    auto k = keys::Lookup(name);
    ASSERT_TRUE(k) << name;
    (void)sim.Key(*k, true);
    (void)sim.Key(*k, false);
}

void ctrlC(Sim& sim) {
    (void)sim.Key(*keys::Named("ctrl"), true);
    pressNamed(sim, "c");
    (void)sim.Key(*keys::Named("ctrl"), false);
}

std::vector<std::string> logsOf(Sim& sim, std::string_view kind) {
    std::vector<std::string> out;
    for (const auto& l : sim.Logs()) {
        if (l.Kind == kind) out.push_back(l.Text);
    }
    return out;
}

struct Folder {
    std::string path = *makeTempDir("keyferry-simtest-*");
    ~Folder() { removeAll(path); }
};

std::string binary(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char((i * 7919 + i / 5) % 256);
    return s;
}

payload::Options opts(std::string remote, payload::Compression c = payload::CompressAuto,
                      int64_t slice = 0, bool selfExtract = false) {
    payload::Options o;
    o.RemoteName = std::move(remote);
    o.OutputName = "out.bin";
    o.Compress = c;
    o.SliceBytes = slice;
    o.SelfExtract = selfExtract;
    return o;
}

// The plan performed against the simulated terminal saves exactly what the
// payload says, for every route, with and without slices.
TEST(Sim, SavesEveryPayloadFileOfAPastePlan) {
    struct Case {
        const char* name;
        std::string content;
        payload::Options opts;
    } cases[] = {
        {"text", "one\n\ttwo\n    three\n\n", opts("t.txt")},
        {"no final newline", "last line", opts("t.txt")},
        {"empty", "", opts("e.txt")},
        {"self-restoring", binary(3000), opts("p.sh", payload::CompressAuto, 0, true)},
        {"sliced", binary(3000), opts("s.b64", payload::CompressNever, 700, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = payload::Prepare(c.content, c.opts);
        ASSERT_TRUE(res);
        job::Request req;
        req.Payload = &*res;
        req.SendCtrlC = req.VimPaste = true;
        auto plan = job::Build(req);
        ASSERT_TRUE(plan);
        Folder dir;
        FakeClock clock;
        auto sim = New(dir.path, clock);
        auto st = runner::New(*sim, {}, clock).Run(*plan);
        ASSERT_TRUE(st) << st.error().message();
        EXPECT_EQ(sim->Clicks(), 1);
        EXPECT_TRUE(sim->Errors().empty());
        ASSERT_EQ(sim->Files().size(), res->Files.size());
        for (const auto& f : res->Files) {
            EXPECT_EQ(sim->File(f.Name), f.Text) << f.Name;
            EXPECT_EQ(readFile(joinPath(dir.path, f.Name)).value_or("<none>"), f.Text);
        }
        // The restore command reaches the shell, which does not run it.
        ASSERT_FALSE(logsOf(*sim, "shell-output").empty());
        EXPECT_THAT(logsOf(*sim, "shell-output").back(),
                    HasSubstr("(the simulated shell does not run "));
    }
}

// What vim keeps for what is typed in insert mode, paste mode on and off.
TEST(Sim, VimBufferIsSavedAsVimWouldSaveIt) {
    struct Case {
        const char* name;
        bool paste;
        std::string typed;
        std::string saved;
    } cases[] = {
        {"three letters", true, "abc", "abc\n"},
        {"nothing typed", true, "", ""},
        {"an Enter after the last line keeps the empty line", true, "abc\n", "abc\n\n"},
        {"a single Enter", true, "\n", "\n\n"},
        {"paste keeps tabs and indents", true, "\ta\n  b\nc", "\ta\n  b\nc\n"},
        {"no paste expands tabs", false, "\tx", "        x\n"},
        {"no paste re-indents from the last finished line", false, "  a\nb\nc", "  a\nb\n  c\n"},
        {"backspace never joins lines", true, "ab\n\bc\b\bd", "ab\nd\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = New("");
        press(*sim, "vim f\n");
        if (c.paste) press(*sim, ":set paste\n");
        press(*sim, "i");
        press(*sim, c.typed);
        pressNamed(*sim, "esc");
        press(*sim, ":wq\n");
        EXPECT_EQ(sim->File("f"), c.saved);
        EXPECT_THAT(logsOf(*sim, "vim").back(), ":wq\n");
    }
}

TEST(Sim, ShellRunsOnlyVimWithOneName) {
    auto sim = New("");
    press(*sim, "vim\n");
    press(*sim, "vim a b\n");
    press(*sim, "sh x.sh\n");
    press(*sim, "   \n");
    EXPECT_THAT(logsOf(*sim, "shell"), ElementsAre("vim\n", "vim a b\n", "sh x.sh\n", "   \n"));
    EXPECT_THAT(logsOf(*sim, "shell-output"), ElementsAre("(the simulated shell does not run vim)",
                                                          "(the simulated shell does not run vim)",
                                                          "(the simulated shell does not run sh)"));
    // Still at the prompt: "i" and ":wq" are a command line, not vim keys.
    press(*sim, "i\n");
    EXPECT_TRUE(sim->Files().empty());
}

TEST(Sim, CtrlCClearsTheCommandLineAndEndsVim) {
    auto sim = New("");
    press(*sim, "vim x");
    ctrlC(*sim);
    press(*sim, "vim f\ni");
    press(*sim, "text");
    ctrlC(*sim);
    press(*sim, "\n");  // back at the shell: an empty command line
    EXPECT_THAT(logsOf(*sim, "shell"), ElementsAre("^C\n", "vim f\n", "^C\n", "\n"));
    EXPECT_TRUE(sim->Files().empty());
}

TEST(Sim, ColonCommandsAndDiscarding) {
    auto sim = New("");
    press(*sim, "vim f\n:set paste\n:set nopaste\n:help\n");
    press(*sim, ":x\bq!\n");  // edited before running it
    EXPECT_THAT(logsOf(*sim, "vim"),
                ElementsAre(":set paste\n", ":help\n", ":q! (file discarded)\n"));
    EXPECT_FALSE(sim->File("f"));

    // An earlier save survives a later discard; ":" erased ends the command;
    // Esc drops one.
    press(*sim, "vim f\nisaved");
    pressNamed(*sim, "esc");
    press(*sim, ":w\n");
    press(*sim, "vim f\n:\bix");
    pressNamed(*sim, "esc");
    press(*sim, ":wq");
    pressNamed(*sim, "esc");
    press(*sim, ":q!\n");
    EXPECT_EQ(sim->File("f"), "saved\n");
}

// What a real vim saves when the file exists already, when nothing was typed,
// and when a character was typed and taken back.
TEST(Sim, SavesWhatVimWouldFromTheBufferItOpened) {
    struct Case {
        const char* name;
        std::string old;   // the file's content before vim opens it; "-" for none
        std::string keys;  // typed after "vim f\n"
        std::string saved;
    } cases[] = {
        {"new file, nothing typed", "-", "i\x1b:wq\n", ""},
        {"new file, touched and emptied", "-", "ix\b\x1b:wq\n", "\n"},
        {"typed before the old lines", "old1\nold2\n", "inew\nfirst\x1b:wq\n",
         "new\nfirstold1\nold2\n"},
        {"old lines dropped", "old1\nold2\n", ":%d|set ff=unix nobomb\ninew\x1b:wq\n", "new\n"},
        {"old lines dropped, one empty line typed", "old\n", ":%d\nix\b\x1b:wq\n", "\n"},
        {"an empty old file", "", "i\x1b:wq\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        if (c.old != "-") {
            ASSERT_TRUE(writeFile(dir.path + "/f", c.old));
        }
        auto sim = New(dir.path);
        press(*sim, "vim f\n");
        for (char k : c.keys) {
            if (k == '\x1b')
                pressNamed(*sim, "esc");
            else
                press(*sim, std::string(1, k));
        }
        EXPECT_EQ(sim->File("f"), c.saved);
        EXPECT_EQ(readFile(dir.path + "/f").value_or("?"), c.saved);
    }
}

// The plan types names as one shell word; the simulated shell reads them so.
TEST(Sim, ReadsQuotedAndPrefixedNamesAsTheShellDoes) {
    struct Case {
        std::string typed, file;
    } cases[] = {
        {"vim ./-x", "-x"},     {"vim './+1'", "+1"}, {"vim 'a#b'", "a#b"},
        {"vim \"50%\"", "50%"}, {"vim 'a!b'", "a!b"}, {"vim a\\ b", "a b"},
    };
    for (const auto& c : cases) {
        Folder dir;
        auto sim = New(dir.path);
        press(*sim, c.typed + "\nidata");
        pressNamed(*sim, "esc");
        press(*sim, ":wq\n");
        EXPECT_THAT(sim->Files(), ElementsAre(c.file)) << c.typed;
        EXPECT_EQ(sim->File(c.file), "data\n");
        EXPECT_EQ(sim->File("./" + c.file), "data\n");
        EXPECT_EQ(readFile(dir.path + "/" + c.file).value_or("?"), "data\n") << c.typed;
    }
}

// A name that leaves the folder is the remote side's business: locally the
// file stays in the folder, under its last element.
TEST(Sim, NeverWritesOutsideItsFolder) {
    Folder dir, outside;
    // Forward slashes: the simulated shell reads a backslash as an escape.
    const std::string victim = std::filesystem::path(outside.path + "/victim").generic_string();
    ASSERT_TRUE(writeFile(victim, "precious\n"));
    for (const std::string& name : {victim, std::string("../victim")}) {
        removeAll(dir.path + "/inner");
        ASSERT_TRUE(mkdirAll(dir.path + "/inner"));
        auto sim = New(dir.path + "/inner");
        press(*sim, "vim " + name + "\nidata");
        pressNamed(*sim, "esc");
        press(*sim, ":wq\n");
        EXPECT_EQ(sim->File(name), "data\n");
        EXPECT_EQ(readFile(dir.path + "/inner/victim").value_or("?"), "data\n");
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/victim"));
    }
    EXPECT_EQ(readFile(victim).value_or("?"), "precious\n");
}

TEST(Sim, CapsLockInvertsLettersThatAreNotCompensated) {
    auto sim = New("");
    sim->CapsLock = true;
    EXPECT_TRUE(sim->CapsLockOn());
    press(*sim, "vim f\n");  // comes out as "VIM F": not run
    EXPECT_THAT(logsOf(*sim, "shell"), ElementsAre("VIM F\n"));
}

TEST(Sim, StopAfterCountsKeyPressesOnly) {
    auto sim = New("");
    sim->StopAfter = 10;
    press(*sim, "ABCDEFGHI");  // nine presses, each with Shift, which does not count
    EXPECT_FALSE(sim->StopKeyDown());
    press(*sim, "J");
    EXPECT_TRUE(sim->StopKeyDown());
}

TEST(Sim, FocusDriftsOnceAndComesBackAtTheGivenQuery) {
    struct Case {
        int64_t returnAfter;
        std::vector<runner::Handle> answers;
    } cases[] = {{3, {1001, 7007, 7007, 1001, 1001}}, {0, {1001, 7007, 7007, 7007, 7007}}};
    for (const auto& c : cases) {
        auto sim = New("");
        sim->FocusDriftAt = 50;
        sim->FocusReturnAfter = c.returnAfter;
        press(*sim, std::string(49, 'x'));
        std::vector<runner::Handle> got{sim->Foreground().handle};
        press(*sim, "x");
        (void)sim->SetForeground(1001);  // does not end a drift
        for (int i = 0; i < 4; ++i) {
            const auto w = sim->Foreground();
            got.push_back(w.handle);
            EXPECT_EQ(w.title, w.handle == 7007 ? "some other window" : "VNC Viewer - remote");
        }
        EXPECT_EQ(got, c.answers);
    }
}

TEST(Sim, ClickMovesTheFocusToTheWindowThere) {
    auto sim = New("");
    sim->ClickHandle = 42;
    sim->ClickTitle = "PuTTY";
    (void)sim->MouseClick(3, 4);
    EXPECT_EQ(sim->Foreground().handle, 42u);
    EXPECT_EQ(sim->Foreground().title, "PuTTY");
    EXPECT_EQ(sim->Clicks(), 1);
    EXPECT_THAT(logsOf(*sim, "click"), ElementsAre("3,4"));
}

TEST(Sim, ProblemsBecomeErrorLogs) {
    auto sim = New("/nonexistent-keyferry-folder");
    pressNamed(*sim, "f9");
    press(*sim, "vim f\nidata");
    pressNamed(*sim, "esc");
    press(*sim, ":wq\n");
    const auto errors = sim->Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "key 0x78 cannot be produced on a US keyboard");
    EXPECT_THAT(errors[1], HasSubstr("cannot write f: "));
    EXPECT_EQ(sim->File("f"), "data\n");  // kept in memory all the same
}

TEST(Sim, KeyDelayIsWaitedBeforeEachCharacter) {
    FakeClock clock;
    auto sim = New("", clock);
    sim->KeyDelay = 30ms;
    press(*sim, "Ab");
    pressNamed(*sim, "f9");  // no character, no wait
    EXPECT_EQ(clock.elapsed(), 60ms);
}

TEST(Sim, FilesAreSortedInByteOrder) {
    auto sim = New("");
    for (const char* name : {"b", "a.p10", "B", "a.p02"}) {
        press(*sim, std::string("vim ") + name + "\n");
        press(*sim, ":wq\n");
    }
    EXPECT_THAT(sim->Files(), ElementsAre("B", "a.p02", "a.p10", "b"));
}

}  // namespace
}  // namespace kf::rehearse

namespace kf::rehearse {
namespace {

// Sending and receiving layouts: the same layout on both ends arrives exact
// for every character; US positions on a German console arrive garbled as a
// real one garbles them, dead keys included.
TEST(Sim, RemoteLayoutDecidesWhatKeyPositionsMake) {
    std::string all;
    for (int c = 0x20; c < 0x7F; ++c) all += char(c);
    struct Case {
        const char* sender;
        const char* receiver;
        std::string typed;
        std::string arrives;
    } cases[] = {
        {"de", "de", all, all + "\n"},
        {"fr", "fr", all, all + "\n"},
        {"ch", "ch", all, all + "\n"},
        {"jp", "jp", all, all + "\n"},
        {"us", "de", "yz@[]", "zy\"ü+\n"},
        {"us", "de", "`a", "\xc3\xa2\n"},  // the dead circumflex meets the a
        {"de", "us", "z", "y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " -> " + c.receiver + ": " + c.typed);
        FakeClock clock;
        auto sim = New("", clock);
        sim->RemoteLayout = layouts::Find(c.receiver);
        const std::vector<keys::Item> plan = {
            keys::TypeStep("vim f\n", {}).value(), keys::TypeStep("i", {}).value(),
            keys::TypeStep(c.typed, {}).value(), keys::PressStep(keys::Esc)};
        runner::RunOptions ro;
        ro.Layout = layouts::Find(c.sender);
        ASSERT_TRUE(runner::New(*sim, ro, clock).Run(plan));
        // vim ends the file with a line feed; saved through its own command,
        // typed on the receiver's positions.
        runner::RunOptions save;
        save.Layout = layouts::Find(c.receiver);
        const std::vector<keys::Item> wq = {keys::TypeStep(":wq\n", {}).value()};
        ASSERT_TRUE(runner::New(*sim, save, clock).Run(wq));
        EXPECT_EQ(sim->File("f").value_or("<none>"), c.arrives);
        EXPECT_TRUE(sim->Errors().empty());
    }
}

}  // namespace
}  // namespace kf::rehearse

// Plans typed into the real vim: what vim saves must be exactly the text of
// each typed file, and the restore command must then succeed on it.
#include <gtest/gtest.h>

#include "base/files.h"
#include "job/job.h"
#include "support/run.h"

namespace kf::job {
namespace {

using keys::Item;

// The keys a terminal sends for the steps that run inside vim.
std::string keysFor(const std::vector<Item>& steps) {
    // Steps that are neither typing nor a key press add nothing, as vim reads the keys from a file
    // and needs no waiting. A key not listed becomes "?", which would show up as a wrong text.
    std::string out;
    for (const Item& it : steps) {
        if (const auto* t = it.As<keys::step::Type>()) {
            // The Enter key sends a carriage return, not a line feed.
            for (char c : t->Text) out += c == '\n' ? '\r' : c;
        } else if (const auto* p = it.As<keys::step::Press>()) {
            out += p->Pressed == keys::Esc         ? "\x1b"
                   : p->Pressed == keys::Enter     ? "\r"
                   : p->Pressed == keys::Backspace ? "\x08"
                                                   : "?";
        }
    }
    return out;
}

// Splits a plan into the steps inside each vim session: from after the wait
// for vim to start up to and including the Enter of ":wq".
std::vector<std::vector<Item>> vimSessions(const std::vector<Item>& plan) {
    std::vector<std::vector<Item>> sessions;
    bool inside = false;
    for (size_t i = 0; i < plan.size(); ++i) {
        const Item& it = plan[i];
        // The session start is known by the wording of this note alone. If the planner words it
        // differently, no session is found and the count check in the test fails.
        if (it.Note == "let vim come up") {
            inside = true;
            sessions.emplace_back();
            continue;
        }
        if (!inside) continue;
        sessions.back().push_back(it);
        if (it.Mark == keys::MarkVimSaved) {
            // The marked step is followed by the Enter that carries out the command, and it
            // belongs to the session. at() throws if the plan ends too early.
            sessions.back().push_back(plan.at(i + 1));
            inside = false;
        }
    }
    return sessions;
}

test::RunResult runIn(const std::string& dir, std::vector<std::string> argv,
                      std::vector<std::string> env = {}) {
    test::RunSpec spec;
    spec.argv = std::move(argv);
    spec.cwd = dir;
    spec.env = std::move(env);
    return test::run(spec);
}

// The destructor deletes the folder, so keep to one object per path and pass the path, not a copy.
class Folder {
  public:
    Folder() : path_(makeTempDir("keyferry-vim-*").value()) {}
    ~Folder() { removeAll(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(PlanInRealVim, SavedFilesEqualTheTypedTexts) {
    struct Case {
        const char* name;
        std::string content;
        payload::Options opts;
    };
    std::string binary;
    // Mixes all sorts of byte values, starting with a NUL for i = 0; i = 7 gives (917 + 1) % 256 =
    // 150. This is not plain text, so it has to go through base64.
    for (int i = 0; i < 3000; ++i) binary += char((i * 131 + i / 7) % 256);
    const auto opts = [](std::string remote, int64_t slice = 0, bool self = false) {
        payload::Options o;
        o.RemoteName = std::move(remote);
        o.OutputName = "restored.bin";
        o.SliceBytes = slice;
        o.SelfExtract = self;
        return o;
    };
    const Case cases[] = {
        {"text", "first line\n    indented\n\ttabbed {\n}\n", opts("t.txt")},
        {"text ending in an empty line", "a\n\n", opts("e.txt")},
        {"text without a final line feed", "no newline", opts("n.txt")},
        {"self-restoring", binary, opts("s.sh", 0, true)},
        {"sliced text", "aaaa\nbbbb\ncccc\ndddd\n", opts("p.txt", 10)},
        {"sliced base64", binary, opts("b.b64", 1500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = payload::Prepare(c.content, c.opts);
        ASSERT_TRUE(p) << p.error().message();
        Request req;
        // The request holds a pointer to the payload, so p has to outlive the call to Build.
        req.Payload = &*p;
        req.VimPaste = true;
        auto plan = Build(req);
        ASSERT_TRUE(plan) << plan.error().message();
        const auto sessions = vimSessions(*plan);
        // One vim session per typed file, in the same order; the loop below pairs them by index.
        ASSERT_EQ(sessions.size(), p->Files.size());
        Folder dir;
        for (size_t i = 0; i < sessions.size(); ++i) {
            const payload::File& f = p->Files[i];
            const std::string script = dir.path() + "/keys.in";
            // vim's -s reads these as if typed, so each session must end in ":wq" and Enter or vim
            // would wait for more. -i NONE and -n keep viminfo and swap files out of the run.
            ASSERT_TRUE(writeFile(script, keysFor(sessions[i])));
            // A fresh home: the system's vim defaults, no user settings.
            const auto r =
                runIn(dir.path(), {"vim", "-N", "-i", "NONE", "-n", "-s", script, f.Name},
                      {"HOME=" + dir.path(), "TERM=xterm"});
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(readFile(dir.path() + "/" + f.Name).value_or("?"), f.Text) << f.Name;
        }
        const auto restore = runIn(dir.path(), {"sh", "-c", p->PostCommand});
        EXPECT_EQ(restore.code, 0) << restore.err;
        // Plain commands print the hash first, and an md5 has 32 hex digits. The self-restoring
        // script prints its own ok line instead.
        if (p->Mode == payload::Mode::Text || !p->SelfExtract) {
            EXPECT_EQ(restore.out.substr(0, 32), p->RemoteMD5) << restore.out;
        } else {
            EXPECT_NE(restore.out.find("keyferry: ok"), std::string::npos) << restore.out;
        }
    }
}

}  // namespace
}  // namespace kf::job

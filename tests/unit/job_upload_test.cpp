#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/files.h"
#include "base/process.h"
#include "job/upload.h"
#include "support/licence.h"

namespace kf::job {
namespace {

using namespace std::chrono_literals;
using payload::Mode;

using test::licence;

// Keeps the typed files it is given, as the encode command's folder does.
class Kept final : public payload::TypedSink {
  public:
    std::vector<std::string> files;
    int restarts = 0;
    Status begin() override {
        files.emplace_back();
        return {};
    }
    Status write(std::string_view text) override {
        files.back().append(text);
        return {};
    }
    Status end() override { return {}; }
    void restart() override {
        files.clear();
        ++restarts;
    }
};

class UploadCore : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = *makeTempDir("keyferry-upload-*"); }
    void TearDown() override { removeAll(dir_); }
    std::string file(const std::string& name, const std::string& data) {
        const std::string p = joinPath(dir_, name);
        EXPECT_TRUE(writeFile(p, data));
        return p;
    }
    // A request as the front ends make it; every call of NamesFor is counted.
    UploadRequest request(const std::string& path, Route route = Route::Auto) {
        UploadRequest r;
        r.Path = path;
        r.Ask.Route = route;
        r.Options.SelfExtract = true;
        r.NamesFor = [this](Mode m) -> Expected<RouteNames> {
            ++named_[m];
            return RouteNames{m == Mode::Text ? "f.txt" : "f.sh", ""};
        };
        r.Plan.Ready = 3s;
        r.Plan.SendCtrlC = true;
        r.Plan.VimPaste = true;
        return r;
    }
    std::string dir_;
    std::map<Mode, int> named_;
};

// The plan handed back is the one a fresh build of the request gives, and
// the one the route taken was counted with; no route is prepared twice.
TEST_F(UploadCore, EachRouteIsPreparedOnceAndThePlanCountedIsTheOneToType) {
    const std::string text = file("licence.txt", licence());
    const std::string bin = file("a.bin", std::string("\x01\x02\xff", 3) + licence());
    const struct {
        const char* name;
        const std::string& path;
        Route route;
        bool hold;
        Mode mode;
        int timesNamed;  // per route weighed
    } cases[] = {
        {"text, auto, held", text, Route::Auto, true, Mode::Text, 1},
        {"text, auto, streamed", text, Route::Auto, false, Mode::Text, 1},
        {"text, fewest, held", text, Route::Fewest, true, Mode::Base64, 1},
        {"text, fewest, streamed", text, Route::Fewest, false, Mode::Base64, 1},
        {"binary, auto", bin, Route::Auto, true, Mode::Base64, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        named_.clear();
        UploadRequest req = request(c.path, c.route);
        req.Hold = c.hold;
        auto up = PrepareUpload(req);
        ASSERT_TRUE(up) << up.error().message();
        EXPECT_EQ(up->Payload.Mode, c.mode);
        for (const auto& [mode, times] : named_) EXPECT_EQ(times, c.timesNamed);
        EXPECT_EQ(up->PlanRequest.Payload, nullptr);
        Request again = up->PlanRequest;
        again.Payload = &up->Payload;
        auto fresh = Build(again);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(keys::Transcript(up->Plan, true), keys::Transcript(*fresh, true));
        ASSERT_TRUE(up->Taken);
        EXPECT_EQ(up->Taken->Keystrokes, keys::Keystrokes(up->Plan));
        EXPECT_EQ(up->Taken->Time, keys::Estimate(up->Plan));
        EXPECT_EQ(up->Other.has_value(), c.path == text);
        EXPECT_EQ(up->Payload.Files.front().Held, c.hold);
        EXPECT_EQ(up->Payload.SourcePath, c.path);
        EXPECT_EQ(up->Payload.SourceName, baseName(c.path));
    }
}

// Streamed, both routes of fewest are made in full before one is chosen:
// each goes to a sink of its own, and the one taken holds exactly the text
// the held preparation types.
TEST_F(UploadCore, StreamedRoutesKeepTheirTypedFilesApart) {
    const std::string path = file("licence.txt", licence());
    for (const Route route : {Route::Fewest, Route::Auto}) {
        SCOPED_TRACE(RouteName(route));
        Kept sinks[2];
        UploadRequest req = request(path, route);
        req.Hold = false;
        req.Options.SliceBytes = 4096;
        req.SinkFor = [&sinks](Mode m) { return &sinks[int(m)]; };
        auto streamed = PrepareUpload(req);
        ASSERT_TRUE(streamed) << streamed.error().message();
        req.Hold = true;
        req.SinkFor = nullptr;
        auto held = PrepareUpload(req);
        ASSERT_TRUE(held) << held.error().message();
        const Mode taken = held->Payload.Mode;
        ASSERT_EQ(streamed->Payload.Mode, taken);
        const Kept& kept = sinks[int(taken)];
        ASSERT_EQ(kept.files.size(), held->Payload.Files.size());
        for (size_t i = 0; i < kept.files.size(); ++i)
            EXPECT_EQ(kept.files[i], held->Payload.Files[i].Text) << i;
        // The route only counted sends nothing anywhere.
        const Kept& other = sinks[1 - int(taken)];
        EXPECT_EQ(other.files.empty(), route != Route::Fewest);
    }
}

TEST_F(UploadCore, NamesByRoute) {
    const std::string text = file("notes.txt", "hello\n");
    const std::string odd = file("r\xc3\xa9sum\xc3\xa9.pdf", std::string("\x01\xff", 2));
    const struct {
        const char* name;
        const std::string& path;
        std::string output;  // asked
        std::string wantOutput;
        std::string wantRenamed;
    } cases[] = {
        // On the text route the typed file is the remote file.
        {"text", text, "", "f.txt", ""},
        {"text, output asked", text, "x.txt", "f.txt", ""},
        {"base64, own name made typeable", odd, "", "r_sum_.pdf", "r_sum_.pdf"},
        {"base64, output asked", odd, "r_sum_.pdf", "r_sum_.pdf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRequest req = request(c.path);
        req.NamesFor = [&c](Mode m) -> Expected<RouteNames> {
            return RouteNames{m == Mode::Text ? "f.txt" : "f.sh", c.output};
        };
        auto up = PrepareUpload(req);
        ASSERT_TRUE(up) << up.error().message();
        EXPECT_EQ(up->Payload.OutputName, c.wantOutput);
        EXPECT_EQ(up->Renamed, c.wantRenamed);
        EXPECT_EQ(up->Options.RemoteName, up->Payload.Mode == Mode::Text ? "f.txt" : "f.sh");
    }
}

TEST_F(UploadCore, CrlfTextIsToldApartFromBinaryData) {
    const struct {
        std::string data;
        bool crlf;
    } cases[] = {
        {"a\r\nb\r\n", true},
        {"a\r\nb\rc\n", false},
        {std::string("a\r\n\x01\r\n", 6), false},
        {"plain\n", false},
    };
    for (const auto& c : cases) {
        auto up = PrepareUpload(request(file("f", c.data)));
        ASSERT_TRUE(up) << up.error().message();
        EXPECT_EQ(up->CrlfText, c.crlf) << quote(c.data);
    }
}

// Each kind of refusal carries the mark its front end words it by.
TEST_F(UploadCore, RefusalsAreMarkedByWhatWasRefused) {
    const std::string text = file("t.txt", "hello\n");
    const std::string sliced = file("s.txt", licence());
    const struct {
        const char* name;
        std::function<void(UploadRequest&)> change;
        const Error* mark;  // null: passed on unmarked
        std::string start;  // of the message
    } cases[] = {
        {"missing file", [&](UploadRequest& r) { r.Path = joinPath(dir_, "none.txt"); }, &ErrSource,
         "open "},
        {"folder", [&](UploadRequest& r) { r.Path = dir_; }, &ErrSource,
         dir_ + " is not a regular file"},
        {"remote name a shell cannot take",
         [](UploadRequest& r) {
             r.NamesFor = [](Mode) -> Expected<RouteNames> { return RouteNames{"a b", ""}; };
         },
         &ErrPayload, "the remote file name \"a b\" contains characters"},
        {"slice the payload lacks",
         [&](UploadRequest& r) {
             r.Path = sliced;
             r.Options.SliceBytes = 4096;
             r.Plan.Only = {99};
         },
         &ErrSlices, "-only names slice 99"},
        {"delay out of bounds", [](UploadRequest& r) { r.Plan.Delays.CharGap = 500us; }, &ErrPlan,
         "the delay between characters is 500"},
        {"names refused",
         [](UploadRequest& r) {
             r.NamesFor = [](Mode) -> Expected<RouteNames> { return failf("no names today"); };
         },
         nullptr, "no names today"},
        {"route contradiction",
         [](UploadRequest& r) {
             r.Ask = {Route::Text, payload::CompressAlways};
         },
         nullptr, "compress \"always\" and route \"text\" contradict"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadRequest req = request(text);
        c.change(req);
        auto up = PrepareUpload(req);
        ASSERT_FALSE(up);
        EXPECT_EQ(up.error().message().rfind(c.start, 0), 0u) << up.error().message();
        for (const Error* mark : {&ErrSource, &ErrPayload, &ErrSlices, &ErrPlan})
            EXPECT_EQ(is(up.error(), *mark), mark == c.mark) << mark->message();
    }
}

// Without a plan to type, nothing about the plan can fail: the routes are
// still counted.
TEST_F(UploadCore, OnlyCountedWhenNothingIsTyped) {
    UploadRequest req = request(file("t.txt", licence()));
    req.Plan.Delays.CharGap = 500us;
    req.Typed = false;
    auto up = PrepareUpload(req);
    ASSERT_TRUE(up) << up.error().message();
    EXPECT_TRUE(up->Plan.empty());
    EXPECT_TRUE(up->Taken);
    EXPECT_TRUE(up->Other);
}

// A caller that no longer wants the preparation (the desktop program's user
// chose another file) ends it between pieces of the file or between routes.
TEST_F(UploadCore, StoppedEndsThePreparationAsCancelled) {
    // Three pieces of the file, asked for each piece while it is read, scanned
    // and prepared, and once before the route: stopped while it is read,
    // scanned, before its route, or while the route is prepared.
    const std::string path = file("big.bin", std::string((size_t(5) << 20) / 2, '\x01'));
    for (int after : {1, 3, 6, 8}) {
        UploadRequest req = request(path);
        int asked = 0;
        req.Stopped = [&] { return ++asked > after; };
        auto up = PrepareUpload(req);
        ASSERT_FALSE(up) << after;
        EXPECT_TRUE(is(up.error(), ErrCancelled)) << after << ": " << up.error().message();
    }
    UploadRequest req = request(path);
    req.Stopped = [] { return false; };
    EXPECT_TRUE(PrepareUpload(req));
}

#ifndef _WIN32
// A device or a pipe would be read without end.
TEST_F(UploadCore, DevicesAndPipesAreRefused) {
    const std::string fifo = joinPath(dir_, "pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo}) {
        auto up = PrepareUpload(request(path));
        ASSERT_FALSE(up) << path;
        EXPECT_TRUE(is(up.error(), ErrSource));
        EXPECT_NE(up.error().message().find("is not a regular file"), std::string::npos)
            << up.error().message();
    }
}
#endif

}  // namespace
}  // namespace kf::job

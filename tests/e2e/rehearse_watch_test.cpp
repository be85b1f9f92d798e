// `ferrycon rehearse -watch` as a user runs it: the simulated console loses
// keys, the simulated screen paints each check's verdict, and the loop reads
// it back through the same reader a real viewer window goes through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/files.h"
#include "support/run.h"

namespace {

using kf::test::Program;
using kf::test::RunResult;
using nlohmann::json;
using ::testing::HasSubstr;

std::string noise(size_t n, uint32_t seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s += char(seed >> 24);
    }
    return s;
}

class RehearseWatch : public ::testing::TestWithParam<Program> {
  protected:
    void SetUp() override { dir_ = kf::makeTempDir("kf-watch-*").value(); }
    void TearDown() override { kf::removeAll(dir_); }

    RunResult rehearse(std::vector<std::string> args) {
        std::vector<std::string> argv = GetParam().command;
        argv.push_back("rehearse");
        argv.insert(argv.end(), args.begin(), args.end());
        return kf::test::run({argv, "", dir_, {"LANG=C.UTF-8"}});
    }
    json report(const RunResult& r) {
        json j = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
        return j;
    }

    std::string dir_;
};

// Every 2000th key is lost; each damaged slice is typed again until its
// verdict reads ok, and the restored file is the source byte for byte.
TEST_P(RehearseWatch, LostKeysAreRepairedAndTheWholeFileVerified) {
    const std::string bin = noise(5000, 11);
    ASSERT_TRUE(kf::writeFile(dir_ + "/data.bin", bin));
    const RunResult r = rehearse({"-file", "data.bin", "-fast", "-json", "-watch", "-lose", "2000",
                                  "-slice", "600", "-dir", "out", "-remote", "data.sh"});
    const json j = report(r);
    EXPECT_EQ(r.code, 0) << j["problems"].dump() << r.err;
    const json& w = j["rehearsal"]["watch"];
    EXPECT_EQ(w["verified"], true);
    int retried = 0;
    for (const json& f : w["files"]) {
        EXPECT_EQ(f["verdict"], "ok");
        EXPECT_EQ(f["tries"].back()["verdict"], "ok");
        retried += f["tries"].size() > 1;
    }
    EXPECT_GT(retried, 0);
    EXPECT_EQ(w["final"].back()["verdict"], "ok");
    EXPECT_GT(w["lostPer10000"].get<double>(), 0);
    const std::string out = j["plan"]["outputName"];
    EXPECT_EQ(kf::md5Hex(kf::readFile(dir_ + "/out/" + out).value()), kf::md5Hex(bin));
}

// A text file of one slice needs no shell: the whole file is the file typed.
TEST_P(RehearseWatch, TextFileThatLosesAKeyIsTypedAgain) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "line " + std::to_string(i) + " of some notes\n";
    ASSERT_TRUE(kf::writeFile(dir_ + "/notes.txt", text));
    const RunResult r = rehearse({"-file", "notes.txt", "-fast", "-watch", "-lose", "500", "-dir",
                                  "out", "-remote", "notes.txt"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("verified on the remote screen"));
    EXPECT_THAT(r.out, HasSubstr("characters a second"));
    EXPECT_THAT(r.err, HasSubstr(": damaged (try 1"));
}

// Nothing arrives: no verdict is ever seen, none is claimed, and the report
// names every slice and the command that goes on.
TEST_P(RehearseWatch, DeadConsoleEndsUnverifiedWithTheCommandThatGoesOn) {
    ASSERT_TRUE(kf::writeFile(dir_ + "/data.bin", noise(3000, 5)));
    const RunResult r = rehearse({"-file", "data.bin", "-fast", "-json", "-watch", "-lose", "1",
                                  "-slice", "1000", "-remote", "d.sh"});
    const json j = report(r);
    EXPECT_EQ(r.code, 1);
    const json& w = j["rehearsal"]["watch"];
    EXPECT_EQ(w["verified"], false);
    EXPECT_EQ(w["final"], json::array());
    ASSERT_TRUE(w["unconfirmed"].is_array());
    EXPECT_EQ(w["unconfirmed"].front(), 1);
    const std::string goOn = w["goOn"];
    EXPECT_THAT(goOn, HasSubstr("ferrycon rehearse -file data.bin"));
    EXPECT_THAT(goOn, HasSubstr("-remote d.sh -only 1-"));
    for (const json& f : w["files"]) {
        if (!f["tries"].empty()) {
            EXPECT_EQ(f["tries"].back()["verdict"], "none");
        }
    }
}

TEST_P(RehearseWatch, RefusesTheRealTerminal) {
    ASSERT_TRUE(kf::writeFile(dir_ + "/a.txt", "a\n"));
    const RunResult r = rehearse({"-file", "a.txt", "-watch", "-real"});
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, HasSubstr("-watch reads the remote screen's pixels"));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RehearseWatch,
    ::testing::ValuesIn(kf::test::consolePrograms(KF_BUILD_DIR, KF_WINDOWS_BUILD_DIR, KF_SOURCE_DIR,
                                                  "apps/ferrycon/ferrycon")),
    [](const auto& info) { return info.param.label; });

}  // namespace

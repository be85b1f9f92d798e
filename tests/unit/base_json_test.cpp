// The report writer's exact output rules.
#include <gtest/gtest.h>

#include "base/json.h"

namespace kf {
namespace {

TEST(Json, LayoutEscapesAndOrder) {
    Json v;
    v["schema"] = "ferrycon/1";
    v["cmd"] = "base64 -d a > b && md5sum b <x>";
    v["exitCode"] = 0;
    v["artifacts"] = Json::array();
    v["notes"] = nullptr;
    v["nested"] = Json{{"z", 1}, {"a", true}};
    v["list"] = stringList({"a\"b", "tab\t", std::string("\x01", 1)});
    EXPECT_EQ(toJson(v),
              "{\n"
              "  \"schema\": \"ferrycon/1\",\n"
              "  \"cmd\": \"base64 -d a \\u003e b \\u0026\\u0026 md5sum b \\u003cx\\u003e\",\n"
              "  \"exitCode\": 0,\n"
              "  \"artifacts\": [],\n"
              "  \"notes\": null,\n"
              "  \"nested\": {\n"
              "    \"z\": 1,\n"
              "    \"a\": true\n"
              "  },\n"
              "  \"list\": [\n"
              "    \"a\\\"b\",\n"
              "    \"tab\\t\",\n"
              "    \"\\u0001\"\n"
              "  ]\n"
              "}");
}

TEST(Json, MapsInKeyOrder) {
    // A plain nlohmann::json keeps its objects in a std::map, so the same writer gives sorted keys
    // here: verify was set first and comes out last.
    nlohmann::json m;
    m["verify"] = 1;
    m["encode"] = 2;
    m["help"] = 3;
    EXPECT_EQ(toJson(m), "{\n  \"encode\": 2,\n  \"help\": 3,\n  \"verify\": 1\n}");
}

TEST(Json, FloatsShortestWithoutPointWhenWhole) {
    // The product is not exact in binary and lands just under 450. The shortest text that reads
    // back as the same double then needs seventeen digits, while a true 450.0 is written without a
    // point.
    const double pause = 0.015 * 30 * 1000;
    const std::pair<double, std::string> cases[] = {
        {pause, "449.99999999999994"},
        {450.0, "450"},
        {0.0, "0"},
        {3.9, "3.9"},
        {-2.5, "-2.5"},
        {1e-7, "1e-7"},
        {1e21, "1e+21"},
        {123456789.0, "123456789"},
        {0.000001, "0.000001"},
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(formatFloat(d), want);
    Json v;
    v["s"] = 3.0;
    EXPECT_EQ(toJson(v), "{\n  \"s\": 3\n}");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
    Json v;
    // By default nlohmann's dump throws on a byte like this; the writer has to put U+FFFD (ef bf
    // bd) in its place and keep the rest of the path.
    v["path"] = std::string("bad\xff.txt");
    EXPECT_EQ(toJson(v), "{\n  \"path\": \"bad\xef\xbf\xbd.txt\"\n}");
}

}  // namespace
}  // namespace kf

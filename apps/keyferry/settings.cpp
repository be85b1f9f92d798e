/*
 * Converts the settings record to and from JSON and decides where its file lives. One table,
 * kFields, ties each JSON key to a member of Settings, and both directions run over it. Loading
 * goes from the file text through a SAX reader that gathers the top-level members, then assign()
 * writes them over the defaults, and clamp() repairs the values last. A failure on the way yields
 * the plain defaults, not a half-filled record. Saving runs the table the other way and replaces
 * the file in one step. The path is chosen once and shared by loading and saving.
 */
#include "settings.h"

#include <limits>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/sys.h"
#include "base/text.h"
#include "layouts/layouts.h"

namespace kf::keyferry {
namespace {

using Member = std::variant<int64_t Settings::*, bool Settings::*, std::string Settings::*>;

// The alternative held by member fixes the JSON type that is written and accepted. A setting
// without a row in kFields is neither saved nor loaded, and renaming a key drops the value stored
// under the old one.
struct Field {
    const char* key;
    Member member;
};

// The members of the file, in the order they are written.
const Field kFields[] = {
    {"x", &Settings::X},
    {"y", &Settings::Y},
    {"readySeconds", &Settings::ReadySeconds},
    {"charGapMs", &Settings::CharGapMs},
    {"lineGapMs", &Settings::LineGapMs},
    {"afterClickMs", &Settings::AfterClickMs},
    {"afterCommandMs", &Settings::AfterCmdMs},
    {"vimStartMs", &Settings::VimStartMs},
    {"afterWriteMs", &Settings::AfterWriteMs},
    {"commandGapMs", &Settings::CmdGapMs},
    {"sendCtrlC", &Settings::SendCtrlC},
    {"vimPaste", &Settings::VimPaste},
    {"titleCheck", &Settings::TitleCheck},
    {"titlePattern", &Settings::TitlePattern},
    {"stopKey", &Settings::StopKey},
    {"compress", &Settings::Compress},
    {"route", &Settings::Route},
    {"layout", &Settings::Layout},
    {"selfExtract", &Settings::SelfExtract},
    {"slices", &Settings::Slices},
    {"sliceBytes", &Settings::SliceBytes},
    {"watchScreen", &Settings::WatchScreen},
    {"verdictWaitSeconds", &Settings::VerdictWaitSeconds},
    {"showOverlay", &Settings::ShowOverlay},
    {"minimizeMain", &Settings::MinimizeMain},
    {"clipboardHotkey", &Settings::ClipboardHotkey},
    {"lastFile", &Settings::LastFile},
    {"lastDir", &Settings::LastDir},
    {"remoteFile", &Settings::RemoteFile},
    {"outputName", &Settings::OutputName},
    {"lastTab", &Settings::LastTab},
    {"opensshDir", &Settings::OpenSSHDir},
    {"sftpHost", &Settings::SFTPHost},
    {"sftpPort", &Settings::SFTPPort},
    {"sftpUser", &Settings::SFTPUser},
    {"sftpKey", &Settings::SFTPKey},
    {"sftpRemoteDir", &Settings::SFTPRemoteDir},
    {"sftpRemoteName", &Settings::SFTPRemoteName},
    {"sftpVerifyHostKey", &Settings::SFTPVerifyHostKey},
    {"sftpLegacy", &Settings::SFTPLegacy},
    {"sftpExtra", &Settings::SFTPExtra},
    {"sftpFile", &Settings::SFTPFile},
    {"overlayX", &Settings::OverlayX},
    {"overlayY", &Settings::OverlayY},
    {"windowWidth", &Settings::WindowWidth},
    {"windowHeight", &Settings::WindowHeight},
};

// An exact match wins over one that differs in letter case, hence the two passes: "LASTFILE" finds
// lastFile only in the second. Returns nullptr for an unknown key, which decodeSettings() skips.
const Field* findField(const std::string& key) {
    for (const auto& f : kFields)
        if (key == f.key) return &f;
    for (const auto& f : kFields)
        if (equalFold(key, f.key)) return &f;
    return nullptr;
}

// A member's value as the reader saw it; Nested stands for an object or array.
struct Nested {};
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Nested>;

// Collects the top-level members in the order they appear, so that a key
// given twice (in any letter case) takes its later value.
class MemberReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::vector<std::pair<std::string, Value>> members;
    // Set when the document is refused, with the message to report; decodeSettings() looks at it
    // before the parser's own result.
    std::optional<std::string> error;

    bool null() override { return scalar(std::monostate{}, "null"); }
    bool boolean(bool v) override { return scalar(v, "bool"); }
    // The parser reports negative integers here and the others through number_unsigned: -1 arrives
    // as int64_t, 20 as uint64_t. That is why assign() has to accept both.
    bool number_integer(number_integer_t v) override { return scalar(int64_t(v), "number"); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(uint64_t(v), "number"); }
    // A number written with a fraction or exponent, such as 20.0, lands here and is refused by
    // assign() for an integer member.
    bool number_float(number_float_t v, const string_t&) override { return scalar(v, "number"); }
    bool string(string_t& v) override { return scalar(v, "string"); }
    bool binary(binary_t&) override { return scalar(Nested{}, "binary"); }
    bool start_object(std::size_t) override { return open("object"); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open("array"); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        // Keys inside nested values are passed over, so a nested "x" cannot set the real one.
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

  private:
    // Takes one plain value. At depth 0 it is the whole document, at depth 1 a member of the
    // record, and deeper it belongs to a nested value and is dropped.
    bool scalar(Value v, const char* kind) {
        if (depth_ == 0) {
            // Only an object (or null, which changes nothing) fills the record.
            if (!std::holds_alternative<std::monostate>(v))
                error = std::string("cannot decode a ") + kind + " into the settings";
            return !error;
        }
        if (depth_ == 1) members.emplace_back(key_, std::move(v));
        return true;
    }
    bool open(const char* kind) {
        if (depth_ == 0 && std::string_view(kind) != "object") {
            error = std::string("cannot decode an ") + kind + " into the settings";
            return false;
        }
        // The nested value is noted before the depth grows, so its contents are not taken for
        // members. For {"x": [1]} this records x as Nested and scalar() drops the 1; assign() then
        // refuses x, while an unknown key with such a value does no harm.
        if (depth_ == 1) members.emplace_back(key_, Nested{});
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    std::string key_;
};

// Writes one decoded value into its member without converting between types: "5" is not a number
// and 1 is not true.
Status assign(Settings& s, const Field& f, const Value& v) {
    // Null leaves what s holds at this point: the default, or the value of an earlier duplicate,
    // so {"x":5,"x":null} gives 5.
    if (std::holds_alternative<std::monostate>(v)) return {};
    const auto wrongType = [&] { return failf("wrong type for the member {}", quote(f.key)); };
    if (auto p = std::get_if<int64_t Settings::*>(&f.member)) {
        if (auto i = std::get_if<int64_t>(&v)) {
            s.** p = *i;
        } else if (auto u = std::get_if<uint64_t>(&v);
                   u && *u <= uint64_t(std::numeric_limits<int64_t>::max())) {
            // The check above keeps the cast in range; a number over 9223372036854775807 is
            // refused instead of wrapping to a negative one.
            s.** p = int64_t(*u);
        } else {
            return wrongType();
        }
    } else if (auto p = std::get_if<bool Settings::*>(&f.member)) {
        auto b = std::get_if<bool>(&v);
        if (!b) return wrongType();
        s.** p = *b;
    } else if (auto p = std::get_if<std::string Settings::*>(&f.member)) {
        auto t = std::get_if<std::string>(&v);
        if (!t) return wrongType();
        s.** p = *t;
    }
    return {};
}

// Both limits are inclusive. A value outside goes to the default and not to the nearer limit: a
// ReadySeconds of 700 becomes the default, not 600.
void bound(int64_t& v, int64_t lo, int64_t hi, int64_t def) {
    if (v < lo || v > hi) v = def;
}

// Empty for a bare file name; the callers test for that.
std::string parentDir(const std::string& path) {
    return pathText(u8path(path).parent_path());
}

}  // namespace

Settings defaultSettings() {
    return Settings{};
}

void Settings::clamp() {
    constexpr int64_t kNoTop = std::numeric_limits<int64_t>::max();
    const Settings d;
    // The lower bound for both key gaps comes from the job code, so a hand-edited file cannot ask
    // for faster typing than that allows.
    const int64_t minGap = msOf(job::kMinCharGap);
    bound(ReadySeconds, 0, 600, d.ReadySeconds);
    bound(CharGapMs, minGap, kMaxGapMs, d.CharGapMs);
    bound(LineGapMs, 0, kMaxGapMs, d.LineGapMs);
    bound(CmdGapMs, minGap, kMaxGapMs, d.CmdGapMs);
    bound(VimStartMs, msOf(job::kMinVimStart), kNoTop, d.VimStartMs);
    bound(SliceBytes, 256, kNoTop, d.SliceBytes);
    bound(VerdictWaitSeconds, 1, kMaxVerdictWaitSeconds, d.VerdictWaitSeconds);
    if (Compress != "auto" && Compress != "never" && Compress != "always") Compress = "auto";
    if (Route != "auto" && Route != "text" && Route != "base64" && Route != "fewest")
        Route = "auto";
    if (Layout != "auto" && !layouts::Find(Layout)) Layout = "auto";
    // Esc leaves vim's insert mode inside every plan, so it cannot stop one.
    if (StopKey.empty() || StopKey == "esc") StopKey = "f9";
    // The last argument in these four calls repeats the initial value in Settings; change the two
    // together.
    bound(WindowWidth, 760, 1000, 880);
    bound(WindowHeight, 440, 900, 560);
    bound(SFTPPort, 1, 65535, 22);
    bound(LastTab, 0, 1, 0);
}

std::string encodeSettings(const Settings& s) {
    Json j = Json::object();
    // The member's C++ type picks the JSON type, so a new type in Member needs a branch in
    // assign() as well.
    for (const auto& f : kFields) std::visit([&](auto member) { j[f.key] = s.*member; }, f.member);
    return toJson(j);
}

Expected<Settings> decodeSettings(std::string_view text) {
    // The file has no byte-order mark; one is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return failf("the settings begin with a byte-order mark");
    MemberReader reader;
    // Invalid UTF-8 inside strings is replaced, not refused.
    const std::string clean = validUtf8(text);
    // Also false when the reader stopped the parse itself, so the reader's more exact message is
    // checked first.
    const bool ok = nlohmann::json::sax_parse(clean, &reader);
    if (reader.error) return fail(Error(*reader.error));
    if (!ok) return failf("the settings are not JSON");
    Settings s = defaultSettings();
    for (const auto& [key, value] : reader.members) {
        if (const Field* f = findField(key)) {
            // One bad member discards the whole record, including members already assigned.
            if (auto st = assign(s, *f, value); !st) return fail(st.error());
        }
    }
    return s;
}

Settings loadSettingsFrom(const std::string& path) {
    auto text = readFile(path);
    if (!text) return defaultSettings();
    auto s = decodeSettings(*text);
    if (!s) return defaultSettings();
    // Only this path applies the bounds; decodeSettings() returns the values as written, so other
    // callers must call clamp() themselves.
    s->clamp();
    return *s;
}

Settings LoadSettings() {
    return loadSettingsFrom(settingsFilePath());
}

Status saveSettingsTo(const std::string& path, const Settings& s) {
    const std::string dir = parentDir(path);
    // The last-resort path "settings.json" has no folder to create.
    if (!dir.empty()) {
        if (auto st = mkdirAll(dir, 0755); !st) return st;
    }
    // A crash during the write leaves the old file, never a truncated one.
    return writeFileAtomic(path, encodeSettings(s), 0644);
}

Status Settings::Save() const {
    return saveSettingsTo(settingsFilePath(), *this);
}

// Only the program's folder is tested with writable; the per-user folder is taken as it is and
// created on saving. For /opt/kf/keyferry the result is /opt/kf/settings.json if /opt/kf is
// writable, else for example /home/alice/.config/keyferry/settings.json.
std::string chooseSettingsPath(const std::string& exePath, const std::string& configDir,
                               const std::function<bool(const std::string&)>& writable) {
    if (!exePath.empty()) {
        const std::string dir = parentDir(exePath);
        if (!dir.empty() && writable(dir)) return joinPath(dir, "settings.json");
    }
    if (!configDir.empty()) return joinPath(joinPath(configDir, "keyferry"), "settings.json");
    return "settings.json";
}

std::string settingsFilePath() {
    static std::once_flag once;
    static std::string path;
    // The write test runs once, so a folder whose rights change later cannot make loading and
    // saving use different files.
    std::call_once(
        once, [] { path = chooseSettingsPath(executablePath(), userConfigDir(), dirIsWritable); });
    return path;
}

std::string programDir() {
    const std::string exe = executablePath();
    if (exe.empty()) return ".";
    const std::string dir = parentDir(exe);
    return dir.empty() ? "." : dir;
}

}  // namespace kf::keyferry

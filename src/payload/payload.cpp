// Route decision, normalisation, encoding and the assembly of a Result.
#include "payload/payload.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/text.h"
#include "payload/local_time.h"

namespace kf::payload {

namespace {

constexpr int64_t kDefaultLineWidth = 76;
constexpr std::string_view kAwkwardChars = " \t\n\"'\\$`|&;<>()*?[]";

// How a character that the validation refuses is named to the user.
std::string characterName(unsigned char c) {
    switch (c) {
        case ' ':
            return "a blank";
        case '\t':
            return "a tab";
        case '\n':
            return "a line feed";
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F) return fmt::format("the control byte 0x{:02x}", c);
    if (c >= 0x80) return "a character outside ASCII, which the keyboard cannot type";
    return quote(std::string(1, char(c)));
}

// The last element of a name; a name ending in a slash has none.
std::string_view lastElement(std::string_view name) {
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

Status validate(const Options& o) {
    if (trimSpace(o.RemoteName).empty()) return failf("no remote file name was given");
    for (const unsigned char c : o.RemoteName) {
        if (kAwkwardChars.find(char(c)) == std::string_view::npos && c >= 0x20 && c < 0x7F)
            continue;
        return failf(
            "the remote file name {} contains characters that are awkward in a shell; use "
            "letters, digits, dot, dash and underscore (found: {})",
            quote(o.RemoteName), characterName(c));
    }
    if (const auto last = lastElement(o.RemoteName); last.empty() || last == "." || last == "..")
        return failf("the remote file name {} names a folder, not a file", quote(o.RemoteName));
    if (o.LineWidth < 0) return failf("the base64 line width cannot be negative");
    if (o.SliceBytes < 0) return failf("the slice size cannot be negative");
    return {};
}

int64_t countLineFeeds(std::string_view s) {
    return std::ranges::count(s, '\n');
}

// The typed text as one file or as slices; one file takes the text over
// without a copy.
void setFiles(Result& r, std::string&& typed, const Options& o) {
    if (o.SliceBytes <= 0 || o.SliceBytes >= int64_t(typed.size())) {
        r.Files.push_back(newFile(o.RemoteName, std::move(typed)));
        r.Sliced = false;
        return;
    }
    Sliced s = sliceText(typed, o.SliceBytes, o.RemoteName);
    r.Files = std::move(s.files);
    r.Sliced = s.sliced;
}

void prepareText(Result& r, std::string_view content, const Options& o) {
    Normalized n = NormalizeText(content);
    r.Mode = Mode::Text;
    r.Codec = "text";
    for (auto& note : n.notes) r.Notes.push_back(std::move(note));
    setFiles(r, std::move(n.text), o);
    // The files hold the normalised text; hash it once more only when cut.
    if (r.Files.size() == 1) {
        r.RemoteMD5 = r.Files[0].MD5;
    } else {
        Md5 whole;
        for (const auto& f : r.Files) whole.update(f.Text);
        r.RemoteMD5 = whole.hex();
    }
    const std::string q = shellArg(o.RemoteName);
    r.PostCommand =
        r.Sliced ? checkedJoin(r.Files, o.RemoteName) + " && md5sum " + q : "md5sum " + q;
}

// The bytes to encode and whether they are a gzip stream, with the note that
// explains the choice.
struct Chosen {
    std::string bytes;
    bool gzipped = false;
};

Chosen compress(std::string_view content, Compression c, std::vector<std::string>& notes) {
    const auto n = int64_t(content.size());
    if (c == CompressNever) return {std::string(content), false};
    Expected<std::string> gz = gzipBytes(content);
    if (!gz) {
        // Never claim gzip for bytes that are not gzipped.
        notes.push_back(
            fmt::format("gzip failed ({}), so the {} bytes are sent base64 encoded as they are",
                        gz.error().message(), n));
        return {std::string(content), false};
    }
    const auto g = int64_t(gz->size());
    if (c == CompressAuto && g >= n) {
        notes.push_back(fmt::format(
            "gzip does not help here, the {} bytes are sent base64 encoded as they are", n));
        return {std::string(content), false};
    }
    notes.push_back(fmt::format(
        "gzip turned {} bytes into {} ({:.0f}% of the original), so the typed payload is {} "
        "characters instead of {}",
        n, g, 100.0 * double(g) / double(n), base64Length(g), base64Length(n)));
    return {std::move(*gz), true};
}

void prepareBase64(Result& r, std::string_view content, const Options& o) {
    r.Mode = Mode::Base64;
    r.RemoteMD5 = r.SourceMD5;
    Chosen chosen = compress(content, o.Compress, r.Notes);
    r.Codec = chosen.gzipped ? "base64+gzip" : "base64";
    std::string typed;
    if (o.SelfExtract) {
        typed =
            SelfExtractHeader(o.OutputName, r.SourceBytes, r.SourceMD5, r.Codec, chosen.gzipped);
        typed.append(kPayloadMarker).push_back('\n');
    }
    typed += EncodeBase64(chosen.bytes, o.LineWidth);
    setFiles(r, std::move(typed), o);
    // A sliced payload is checked slice by slice and joined into R, which is
    // then restored as an unsliced one.
    r.PostCommand = restoreCommand(o.RemoteName, o.OutputName, o.Compress, o.LineWidth,
                                   o.SliceBytes, o.SelfExtract, false, chosen.gzipped);
    if (r.Sliced) r.PostCommand = checkedJoin(r.Files, o.RemoteName) + " && " + r.PostCommand;
    r.Notes.push_back(fmt::format("the restored file has to have md5 {}", r.SourceMD5));
}

}  // namespace

std::string String(Mode m) {
    return m == Mode::Text ? "text" : "base64";
}

File newFile(std::string name, std::string text) {
    std::string md5 = MD5Hex(text);
    return File{std::move(name), std::move(text), std::move(md5)};
}

int64_t Result::TypedChars() const {
    int64_t n = 0;
    for (const auto& f : Files) n += int64_t(f.Text.size());
    return n;
}

int64_t Result::TypedLines() const {
    int64_t n = 0;
    for (const auto& f : Files) n += countLineFeeds(f.Text);
    return n;
}

int64_t Result::LinePauses() const {
    return std::max<int64_t>(0, TypedLines() - int64_t(Files.size()));
}

Expected<Result> Prepare(std::string_view content, const Options& opts) {
    if (auto ok = validate(opts); !ok) return fail(ok.error());
    Result r;
    r.SourceBytes = int64_t(content.size());
    r.SourceMD5 = MD5Hex(content);
    r.OutputName = opts.OutputName;
    const Mode route = Classify(content);
    r.SelfExtract = opts.SelfExtract && route == Mode::Base64;
    if (route == Mode::Text)
        prepareText(r, content, opts);
    else
        prepareBase64(r, content, opts);
    return r;
}

Mode Classify(std::string_view content) {
    for (unsigned char c : content)
        if (c != '\t' && c != '\n' && (c < 0x20 || c > 0x7E)) return Mode::Base64;
    return Mode::Text;
}

Normalized NormalizeText(std::string_view content) {
    Normalized n;
    if (content.find('\r') != std::string_view::npos) {
        n.text.reserve(content.size());
        for (size_t i = 0; i < content.size(); ++i) {
            if (content[i] != '\r') {
                n.text.push_back(content[i]);
            } else if (i + 1 < content.size() && content[i + 1] == '\n') {
                continue;  // the LF of the pair follows
            } else {
                n.text.push_back('\n');
            }
        }
        n.notes.emplace_back(
            "carriage returns were dropped: vim stores line feeds, so the remote file is a unix "
            "text file");
    } else {
        n.text.assign(content);
    }
    if (!n.text.empty() && n.text.back() != '\n') {
        n.text.push_back('\n');
        n.notes.emplace_back(
            "the file did not end with a newline; vim adds one, so the remote file is one byte "
            "longer than the source");
    }
    return n;
}

std::string EncodeBase64(std::string_view data, int64_t lineWidth) {
    const std::string enc = base64Encode(data);
    const auto width = size_t(lineWidth < 1 ? kDefaultLineWidth : lineWidth);
    if (enc.empty()) return "\n";
    std::string out;
    out.reserve(enc.size() + enc.size() / width + 1);
    for (size_t i = 0; i < enc.size(); i += width) {
        out.append(enc, i, width);
        out.push_back('\n');
    }
    return out;
}

std::string MD5Hex(std::string_view data) {
    return md5Hex(data);
}

std::string remoteNameAt(Mode m, bool selfExtract, const std::tm& t) {
    const char* suffix = m == Mode::Text ? ".txt" : selfExtract ? ".sh" : ".b64";
    return fmt::format("tmp_kf_{:04}{:02}{:02}_{:02}{:02}{:02}{}", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, suffix);
}

std::string SuggestRemoteName(Mode m, bool selfExtract) {
    return remoteNameAt(m, selfExtract, localTimeNow());
}

Status ValidateOutputName(std::string_view name) {
    std::string why;
    if (name == "." || name == "..")
        why = "it names a folder";
    else if (name.find('/') != std::string_view::npos)
        why = "it holds a \"/\"; the file is restored in the folder where the command runs";
    else if (name.size() > 255)
        why = fmt::format("it is {} bytes long, and a file name has at most 255", name.size());
    if (why.empty()) return {};
    return failf("the output name {} cannot be a file name on the remote side: {}", quote(name),
                 why);
}

std::string TypeableName(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(char(c));
            continue;
        }
        out.push_back('_');
        // One "_" for a whole UTF-8 sequence: skip its continuation bytes.
        while (c >= 0xC0 && i + 1 < name.size() &&
               (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
            ++i;
    }
    const size_t dot = out.rfind('.');
    const std::string_view stem = std::string_view(out).substr(0, dot == 0 ? out.size() : dot);
    const bool named = std::ranges::any_of(
        stem, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (named) return out;
    return dot == std::string::npos || dot == 0 ? "file" : "file" + out.substr(dot);
}

int64_t base64Length(int64_t n) {
    return (n + 2) / 3 * 4;
}

}  // namespace kf::payload

// Route decision, normalisation, encoding and the assembly of a Result.
#include "payload/payload.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/text.h"
#include "payload/local_time.h"
#include "payload/stream.h"

namespace kf::payload {

namespace {

// The slash is not among them, so a remote name may hold a path such as "/tmp/x".
constexpr std::string_view kAwkwardChars = " \t\n\"'\\$`|&;<>()*?[]";

// How a character that the validation refuses is named to the user.
std::string characterName(unsigned char c) {
    // Tab and line feed get their own words here, before the control byte test below would name
    // them by number; a carriage return becomes "the control byte 0x0d".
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

// Checks RemoteName, LineWidth and SliceBytes only; OutputName has its own check in
// ValidateOutputName. Zero is accepted for both numbers.
Status validate(const Options& o) {
    if (trimSpace(o.RemoteName).empty()) return failf("no remote file name was given");
    // The unsigned type matters: as a negative char, a byte from 0x80 up would fail the c >= 0x20
    // test for the wrong reason and be named as a control byte.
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

// Keeps the typed files' text: the payload of Prepare is held whole.
class Holder final : public TypedSink {
  public:
    std::vector<std::string> texts;
    Status begin() override {
        texts.emplace_back();
        return {};
    }
    // Appends to the text that the latest begin opened, so a begin has to come before the first
    // write.
    Status write(std::string_view text) override {
        texts.back().append(text);
        return {};
    }
    Status end() override { return {}; }
    // Drops the texts of the abandoned round; otherwise the files of the second round would no
    // longer line up with texts by index.
    void restart() override { texts.clear(); }
};

// Reads the content once more, checking that it is still the one scanned:
// what is typed must be what the md5s describe.
Status readAgain(const Source& src, const Scan& scan,
                 const std::function<Status(std::string_view)>& take) {
    // The comparison can only come after the last piece, when take has already passed the content
    // on. A caller must therefore treat what it has written as void when this fails.
    Md5 md5;
    int64_t n = 0;
    auto st = src([&](std::string_view piece) {
        md5.update(piece);
        n += int64_t(piece.size());
        return take(piece);
    });
    if (!st) return st;
    if (n != scan.Bytes || md5.hex() != scan.MD5)
        return failf("the file changed while it was read; try again once nothing writes to it");
    return {};
}

Status streamText(Result& r, const Source& src, const Scan& scan, const Options& o,
                  TypedSink* sink) {
    r.Mode = Mode::Text;
    r.Codec = "text";
    Slicer s(o.SliceBytes, sink);
    if (auto st = readAgain(src, scan, [&s](std::string_view c) { return s.feed(c); }); !st)
        return st;
    // No carriage returns come this way: they make a file binary.
    if (scan.Bytes > 0 && !scan.EndsWithLineFeed) {
        // An empty file gets no line feed and stays empty. The added one goes through the Slicer
        // like the content, so it is part of the typed files.
        if (auto st = s.feed("\n"); !st) return st;
        r.Notes.emplace_back(
            "the file did not end with a newline; vim adds one, so the remote file is one byte "
            "longer than the source");
    }
    if (auto st = s.finish(); !st) return st;
    r.Files = std::move(s.files());
    r.Sliced = s.sliced();
    // Taken from the text that was fed, not from the scan: with an added line feed the remote
    // file's md5 differs from SourceMD5.
    r.RemoteMD5 = s.wholeMD5();
    return {};
}

// One round of the base64 route: the typed files with or without gzip.
// gzipOff is set when gzip itself failed, as opposed to reading or writing.
Status base64Round(Slicer& s, const Source& src, const Scan& scan, const Options& o, bool gzipped,
                   int64_t& gzBytes, std::optional<Error>& gzipOff) {
    const std::string codec = gzipped ? "base64+gzip" : "base64";
    if (o.SelfExtract) {
        // The header and the marker line go through the same Slicer ahead of the data, so they
        // count as typed text and may be sliced like the rest. The header carries the size and md5
        // of the source, not of the encoded text.
        std::string head = SelfExtractHeader(o.OutputName, scan.Bytes, scan.MD5, codec, gzipped);
        head.append(kPayloadMarker).push_back('\n');
        if (auto st = s.feed(head); !st) return st;
    }
    Base64Lines lines(o.LineWidth, [&](std::string_view t) { return s.feed(t); });
    if (!gzipped) {
        if (auto st = readAgain(src, scan, [&](std::string_view c) { return lines.update(c); });
            !st)
            return st;
        return lines.finish();
    }
    // Gzip hands its output to lines from inside update and finish, so an error from the sink
    // comes back looking like one from gzip. This flag tells the two apart.
    bool below = false;  // an error came from the lines or the sink, not from gzip
    Gzip gz([&](std::string_view z) {
        auto st = lines.update(z);
        below = !st;
        return st;
    });
    bool fromGzip = false;
    auto st = readAgain(src, scan, [&](std::string_view c) {
        auto st = gz.update(c);
        // A failed read or a changed file leaves fromGzip false, because then gz.update itself did
        // not fail; such errors must end the preparation and not lead to a second round.
        fromGzip = !st && !below;
        return st;
    });
    if (st) {
        // Finishing can still push compressed bytes through the callback, so the same test for the
        // error's origin is needed again.
        st = gz.finish();
        fromGzip = !st && !below;
    }
    if (!st) {
        if (fromGzip) gzipOff = st.error();
        return st;
    }
    // Read only after gz.finish, since the total has to include the last bytes gzip gives out; the
    // caller compares it with the source size.
    gzBytes = gz.total();
    return lines.finish();
}

Status streamBase64(Result& r, const Source& src, const Scan& scan, const Options& o,
                    TypedSink* sink) {
    r.Mode = Mode::Base64;
    // The restore undoes the encoding, so the remote file must match the source byte for byte,
    // unlike on the text route.
    r.RemoteMD5 = r.SourceMD5;
    const int64_t n = scan.Bytes;
    // gzip is tried first unless refused; the payload is made again without
    // it when it fails or, left to us, does not shrink the data.
    bool gzipped = o.Compress != CompressNever;
    // Runs at most twice: a new round needs gzipped to be true, and it is cleared before the loop
    // continues.
    for (;;) {
        // A new Slicer for each round, so that no text, counts or md5 of an abandoned attempt
        // remain in the result.
        Slicer s(o.SliceBytes, sink);
        int64_t g = 0;
        std::optional<Error> gzipOff;
        auto st = base64Round(s, src, scan, o, gzipped, g, gzipOff);
        // Errors from reading or writing end here. A gzip failure goes on to the fallback below,
        // even under CompressAlways.
        if (!st && !gzipOff) return st;
        // Equal size counts as no gain: 1000 bytes that gzip to 1000 are sent plain. An empty file
        // also ends up plain under CompressAuto, as gzip output is never empty.
        if (gzipped && (gzipOff || (o.Compress == CompressAuto && g >= n))) {
            // Never claim gzip for bytes that are not gzipped.
            r.Notes.push_back(
                gzipOff ? fmt::format(
                              "gzip failed ({}), so the {} bytes are sent base64 encoded as they "
                              "are",
                              gzipOff->message(), n)
                        : fmt::format("gzip does not help here, the {} bytes are sent base64 "
                                      "encoded as they are",
                                      n));
            gzipped = false;
            // The sink has already received files from the failed or useless round and must forget
            // them before the next one writes.
            if (sink != nullptr) sink->restart();
            continue;
        }
        if (auto fin = s.finish(); !fin) return fin;
        if (gzipped)
            r.Notes.push_back(fmt::format(
                "gzip turned {} bytes into {} ({:.0f}% of the original), so the typed payload is "
                "{} characters instead of {}",
                n, g, 100.0 * double(g) / double(n), base64Length(g), base64Length(n)));
        r.Codec = gzipped ? "base64+gzip" : "base64";
        r.Files = std::move(s.files());
        r.Sliced = s.sliced();
        break;
    }
    r.Notes.push_back(fmt::format("the restored file has to have md5 {}", r.SourceMD5));
    return {};
}

}  // namespace

std::string String(Mode m) {
    return m == Mode::Text ? "text" : "base64";
}

// For "a\n\n" this gives 3 bytes, 2 lines, EndsInEmptyLine true and the Charset "\na", since the
// line feed (10) sorts before "a" (97).
File newFile(std::string name, std::string text) {
    File f;
    f.Name = std::move(name);
    f.MD5 = MD5Hex(text);
    f.Bytes = int64_t(text.size());
    f.Lines = countLineFeeds(text);
    // A lone line feed is tested by itself because it is too short to end with two.
    f.EndsInEmptyLine = text == "\n" || text.ends_with("\n\n");
    f.Head = text.substr(0, 64);
    std::array<bool, 256> seen{};
    for (const char c : text) seen[static_cast<unsigned char>(c)] = true;
    for (size_t b = 0; b < seen.size(); ++b)
        if (seen[b]) f.Charset.push_back(char(b));
    // The move comes last, because the md5, the counts and the head are all taken from text before
    // it is emptied.
    f.Text = std::move(text);
    return f;
}

int64_t Result::TypedChars() const {
    int64_t n = 0;
    for (const auto& f : Files) n += f.Bytes;
    return n;
}

int64_t Result::TypedLines() const {
    int64_t n = 0;
    for (const auto& f : Files) n += f.Lines;
    return n;
}

// One line feed per file is left out: two files of 10 lines each give 18. The floor of 0 covers
// files without a line feed, where the difference would be negative.
int64_t Result::LinePauses() const {
    return std::max<int64_t>(0, TypedLines() - int64_t(Files.size()));
}

// Only the view is captured, and the position starts at 0 in each call, so the source can be read
// repeatedly. With piece 4, ten bytes arrive as 4, 4 and 2.
Source sourceOf(std::string_view content, size_t piece) {
    return [content, piece](const std::function<Status(std::string_view)>& take) -> Status {
        if (piece == 0) return take(content);
        size_t at = 0;
        // The body runs before the test, so empty content is still handed over once, as an empty
        // piece.
        do {
            if (auto st = take(content.substr(at, piece)); !st) return st;
            at += piece;
        } while (at < content.size());
        return {};
    };
}

Expected<Scan> ScanSource(const Source& src) {
    Scan scan;
    Md5 md5;
    bool text = true;
    auto st = src([&](std::string_view piece) {
        md5.update(piece);
        scan.Bytes += int64_t(piece.size());
        // Judging piece by piece gives the same answer as judging the whole, because Classify
        // looks at single bytes. Once a piece is not text, the rest is no longer classified.
        if (text) text = Classify(piece) == Mode::Text;
        // An empty piece must not reset the flag, and back() on an empty view is undefined.
        if (!piece.empty()) scan.EndsWithLineFeed = piece.back() == '\n';
        return Status{};
    });
    if (!st) return fail(st.error());
    scan.MD5 = md5.hex();
    scan.Route = text ? Mode::Text : Mode::Base64;
    return scan;
}

// Relies on Files, Sliced, Mode and Codec being filled in, and replaces the names and PostCommand
// outright, so it can be called again with another remote name. The files are named first because
// the check commands are built from them.
void Rename(Result& r, const Options& o) {
    const std::string& remote = o.RemoteName;
    if (r.Sliced) {
        // Every number has as many digits as the largest, so the shell's name
        // order of R.p* is the slice order (p001 before p100).
        const size_t width = std::max<size_t>(2, fmt::formatted_size("{}", r.Files.size()));
        for (size_t i = 0; i < r.Files.size(); ++i)
            r.Files[i].Name = fmt::format("{}.p{:0{}}", remote, i + 1, width);
    } else {
        for (auto& f : r.Files) f.Name = remote;
    }
    if (r.Mode == Mode::Text) {
        const std::string q = shellArg(remote);
        r.PostCommand = r.Sliced ? checkedJoin(r.Files, remote) + " && md5sum " + q : "md5sum " + q;
        return;
    }
    // A sliced payload is checked slice by slice and joined into R, which is
    // then restored as an unsliced one. A whole script is checked before it
    // runs: a damaged header would fail before its own check, or do harm.
    r.PostCommand = restoreCommand(remote, o.OutputName, o.Compress, o.LineWidth, o.SliceBytes,
                                   o.SelfExtract, false, r.Codec == "base64+gzip");
    if (r.Sliced)
        r.PostCommand = checkedJoin(r.Files, remote) + " && " + r.PostCommand;
    else if (r.SelfExtract)
        r.PostCommand = checkedFile(r.Files.front(), remote) + " && " + r.PostCommand;
}

Expected<Result> PrepareStream(const Source& src, const Scan& scan, const Options& opts,
                               TypedSink* sink) {
    // Options are checked before src is read or the sink sees anything.
    if (auto ok = validate(opts); !ok) return fail(ok.error());
    const Mode route = opts.Route.value_or(scan.Route);
    // Typed as it stands, such a file would lose its carriage returns or
    // hold bytes that no key gives.
    if (route == Mode::Text && scan.Route != Mode::Text)
        return failf(
            "the text route cannot carry this file: it holds carriage returns, control bytes or "
            "bytes above 126, which only the base64 route keeps byte for byte");
    Result r;
    r.SourceBytes = scan.Bytes;
    r.SourceMD5 = scan.MD5;
    r.OutputName = opts.OutputName;
    // A text file is typed as it is and has no script to run, so SelfExtract is dropped on that
    // route.
    r.SelfExtract = opts.SelfExtract && route == Mode::Base64;
    const Status st = route == Mode::Text ? streamText(r, src, scan, opts, sink)
                                          : streamBase64(r, src, scan, opts, sink);
    if (!st) return fail(st.error());
    Rename(r, opts);
    return r;
}

Expected<Result> Prepare(std::string_view content, const Options& opts) {
    // PrepareStream checks the options again; doing it here first saves scanning the content for
    // options that would be refused.
    if (auto ok = validate(opts); !ok) return fail(ok.error());
    auto scan = ScanSource(sourceOf(content));
    if (!scan) return fail(scan.error());
    return Prepare(content, *scan, opts);
}

Expected<Result> Prepare(std::string_view content, const Scan& scan, const Options& opts) {
    return Prepare(sourceOf(content), scan, opts);
}

Expected<Result> Prepare(const Source& src, const Scan& scan, const Options& opts) {
    Holder held;
    auto r = PrepareStream(src, scan, opts, &held);
    if (!r) return r;
    // Holder opened one text per file in the order of Files, so the index pairs them; Held then
    // tells readers that Text is filled.
    for (size_t i = 0; i < r->Files.size(); ++i) {
        r->Files[i].Text = std::move(held.texts[i]);
        r->Files[i].Held = true;
    }
    return r;
}

// Tab, line feed and 0x20 to 0x7E are text. A carriage return or a single byte of a UTF-8 letter
// means base64, while empty content is text.
Mode Classify(std::string_view content) {
    for (unsigned char c : content)
        if (c != '\t' && c != '\n' && (c < 0x20 || c > 0x7E)) return Mode::Base64;
    return Mode::Text;
}

std::string MD5Hex(std::string_view data) {
    return md5Hex(data);
}

std::string remoteNameAt(Mode m, bool selfExtract, const std::tm& t) {
    const char* suffix = m == Mode::Text ? ".txt" : selfExtract ? ".sh" : ".b64";
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "202401".
    return fmt::format("tmp_kf_{:04}{:02}{:02}_{:02}{:02}{:02}{}", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, suffix);
}

std::string SuggestRemoteName(Mode m, bool selfExtract) {
    return remoteNameAt(m, selfExtract, localTimeNow());
}

// Tests the name as it will stand on the remote side; an empty name passes. The length is in
// bytes, so letters outside ASCII count more than once in UTF-8.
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
        // A continuation byte without a lead byte before it gets its own "_", as only bytes from
        // 0xC0 up start the skipping below.
        out.push_back('_');
        // One "_" for a whole UTF-8 sequence: skip its continuation bytes.
        while (c >= 0xC0 && i + 1 < name.size() &&
               (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80)
            ++i;
    }
    const size_t dot = out.rfind('.');
    // A dot in first place starts a hidden name, not an extension, so ".bashrc" is all stem and is
    // kept. Of "a.tar.gz" the stem is "a.tar".
    const std::string_view stem = std::string_view(out).substr(0, dot == 0 ? out.size() : dot);
    const bool named = std::ranges::any_of(
        stem, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (named) return out;
    // A name of one accented letter with ".txt" has become "_.txt" by now and turns into
    // "file.txt"; an empty name turns into "file".
    return dot == std::string::npos || dot == 0 ? "file" : "file" + out.substr(dot);
}

// Each started group of 3 bytes takes 4 characters, so 4 bytes give (4 + 2) / 3 * 4 = 8. Line
// feeds between typed lines are not counted.
int64_t base64Length(int64_t n) {
    return (n + 2) / 3 * 4;
}

std::string RestoredName(const Result& r) {
    if (r.Mode == Mode::Base64 || r.Files.empty()) return r.OutputName;
    std::string name = r.Files.front().Name;
    // Cuts the slice number Rename added, so Rename must have run: without a ".p" the erase would
    // throw. Searching from the end keeps the name's own ".p", so "a.py.p01" gives "a.py".
    if (r.Sliced) name.erase(name.rfind(".p"));
    return name;
}

}  // namespace kf::payload

#pragma once
// Turns a file's bytes into the text typed into vim on the remote machine,
// and describes what the remote side ends up with. Pure computation.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kf::payload {

// The route: 0 text, 1 base64.
enum class Mode : int { Text = 0, Base64 = 1 };
std::string String(Mode m);  // "text" or "base64"

enum class Compression : int { CompressAuto = 0, CompressAlways = 1, CompressNever = 2 };
inline constexpr Compression CompressAuto = Compression::CompressAuto;
inline constexpr Compression CompressAlways = Compression::CompressAlways;
inline constexpr Compression CompressNever = Compression::CompressNever;

// Base64 characters per typed line when Options::LineWidth is below 1.
inline constexpr int64_t kDefaultLineWidth = 76;

struct Options {
    std::string RemoteName;
    std::string OutputName;
    Compression Compress = CompressAuto;
    int64_t LineWidth = 0;
    int64_t SliceBytes = 0;
    bool SelfExtract = false;
    // The route to take; none: the one Classify gives. The text route is
    // refused for a file that Classify sends down the base64 route.
    std::optional<payload::Mode> Route;
};

// One typed file. A streamed payload keeps only what describes the text:
// its size, md5, counts and first bytes.
struct File {
    std::string Name;
    std::string Text;  // empty unless Held
    std::string MD5;
    int64_t Bytes = 0;
    int64_t Lines = 0;             // line feeds
    bool EndsInEmptyLine = false;  // the text is "\n" or ends with "\n\n"
    std::string Head;              // the first 64 bytes
    std::string Charset;           // every byte it holds, once, in byte order
    bool Held = true;
};
File newFile(std::string name, std::string text);

struct Result {
    payload::Mode Mode = payload::Mode::Text;
    std::string Codec;
    std::string SourcePath;
    std::string SourceName;
    int64_t SourceBytes = 0;
    std::string SourceMD5;
    std::string OutputName;
    bool SelfExtract = false;
    std::string RemoteMD5;
    std::vector<File> Files;
    bool Sliced = false;
    std::string PostCommand;
    std::vector<std::string> Notes;

    int64_t TypedChars() const;
    int64_t TypedLines() const;
    int64_t LinePauses() const;
};

inline constexpr std::string_view kPayloadMarker = "#--PAYLOAD--";

Expected<Result> Prepare(std::string_view content, const Options& opts);

// Content read piece by piece from its start, as often as it is called.
using Source = std::function<Status(const std::function<Status(std::string_view)>&)>;
// content must outlive the source; piece 0 hands it on whole.
Source sourceOf(std::string_view content, size_t piece = 0);

// What one pass over the content tells, enough to choose the route.
struct Scan {
    int64_t Bytes = 0;
    std::string MD5;
    Mode Route = Mode::Text;
    bool EndsWithLineFeed = false;
};
Expected<Scan> ScanSource(const Source& src);

// Takes the typed files of a streamed payload in order, piece by piece.
class TypedSink {
  public:
    virtual ~TypedSink() = default;
    virtual Status begin() = 0;  // the next file starts
    virtual Status write(std::string_view text) = 0;
    virtual Status end() = 0;
    // Forgets every file so far: the payload is made once more.
    virtual void restart() = 0;
};

// Prepare for content that is read again from src (scanned before by
// ScanSource) and never held: the typed files go to sink (may be null) as
// they are made, and the result's files are not Held. Fails if the content
// is not what the scan saw.
Expected<Result> PrepareStream(const Source& src, const Scan& scan, const Options& opts,
                               TypedSink* sink);
// Prepare for content scanned before by ScanSource: it is not read again
// just to be scanned.
Expected<Result> Prepare(std::string_view content, const Scan& scan, const Options& opts);
// The same for content given by src in pieces (a source that fails stops
// the preparation: a caller that no longer wants it); the typed files are held.
Expected<Result> Prepare(const Source& src, const Scan& scan, const Options& opts);
// Gives the result's files and restore command the names of opts.RemoteName.
void Rename(Result& r, const Options& opts);
Mode Classify(std::string_view content);
// The one md5 function: 32 lower-case hexadecimal digits.
std::string MD5Hex(std::string_view data);
// "tmp_kf_YYYYMMDD_HHMMSS" from the local time of the call, with ".txt",
// ".sh" or ".b64".
std::string SuggestRemoteName(Mode m, bool selfExtract);
// The same name for a given local time.
std::string remoteNameAt(Mode m, bool selfExtract, const std::tm& localTime);
int64_t base64Length(int64_t n);
// Refuses an output name that cannot be a file name on the remote side: ".",
// "..", a name with "/", or one longer than 255 bytes.
Status ValidateOutputName(std::string_view name);
// A name the remote keyboard can type: every character outside printable
// ASCII becomes "_"; a name left without a letter or digit before its
// extension becomes "file" with that extension.
std::string TypeableName(std::string_view name);

// Restore commands and the self-restoring script.
std::string shellName(std::string_view name);
// The name as one shell word that no command reads as an option: shellName,
// with "./" before a leading dash or plus (vim, sh, cat and md5sum would take
// those as options).
std::string shellArg(std::string_view name);
// The file the restore leaves on the remote side: the joined text file on
// the text route, the output name on the base64 route.
std::string RestoredName(const Result& r);
std::string restoreCommand(std::string_view remote, std::string_view output, Compression c,
                           int64_t lineWidth, int64_t sliceBytes, bool selfExtract, bool sliced,
                           bool gzipped);
// The shell command that checks every slice against its md5 and joins them
// into the remote name; it names the damaged or missing slices ("damaged
// slices: 7 12 - type them again") and then joins nothing and fails.
std::string checkedJoin(const std::vector<File>& slices, std::string_view remote);
// The shell command that checks one typed file against its md5 before it is
// used; when it does not match it says so in the words of checkedJoin
// ("damaged file: R - type it again") and fails.
std::string checkedFile(const File& file, std::string_view remote);
std::string SelfExtractHeader(std::string_view output, int64_t bytes, std::string_view md5,
                              std::string_view codec, bool gzipped);

}  // namespace kf::payload

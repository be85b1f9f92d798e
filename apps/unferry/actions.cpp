/*
 * Carries out three jobs: decoding a payload file, encoding a file as text and checking a sum,
 * each in one function that returns an exit code. Reports go to io.out, failures and notes to
 * io.err. Each job reads its whole input into memory. Decoding keeps a fixed order: find the
 * payload, decode it, gunzip it if asked, compare the MD5, and only then write, so a failed step
 * leaves the output file unwritten.
 */
#include <algorithm>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/files.h"
#include "base/text.h"
#include "unferry.h"

namespace kf::unferry {
namespace {

int complain(Io io, int code, std::string_view message) {
    io.err << "unferry: " << message << '\n';
    return code;
}

// An empty expected means that no sum was asked for and passes, so callers need no special case.
bool matches(std::string_view md5, std::string_view expected) {
    return expected.empty() || equalFold(trimSpace(expected), md5);
}

// Reads the input and decodes its base64 within the same buffer.
Expected<std::string> readPayload(const std::string& input, bool script) {
    auto text = readFile(input);
    if (!text) return failf("cannot read {}: {}", input, text.error().message());
    std::string_view body = *text;
    if (script) {
        // The last marker counts, since a script may name the marker in its own text ahead of the
        // payload.
        const size_t at = body.rfind(kMarker);
        if (at == std::string_view::npos)
            return failf("{} does not contain the payload marker {}", input, kMarker);
        body.remove_prefix(at + kMarker.size());
        // Whatever follows the marker on its own line is not payload.
        if (const size_t nl = body.find('\n'); nl != std::string_view::npos)
            body.remove_prefix(nl + 1);
    }
    // The view must become an offset before the text is moved away, because body points into the
    // buffer that decodeBase64 takes over.
    const size_t from = size_t(body.data() - std::as_const(*text).data());
    const size_t firstLine = 1 + size_t(std::count(body.data() - from, body.data(), '\n'));
    auto data = decodeBase64(std::move(*text), from, firstLine);
    if (!data)
        return failf("cannot decode the base64 data in {}: {}", input, data.error().message());
    return data;
}

}  // namespace

int decodeFile(Io io, const std::string& input, const std::string& out, const std::string& expected,
               bool gunzip, bool script) {
    auto data = readPayload(input, script);
    if (!data) return complain(io, kUnusable, data.error().message());
    if (gunzip) {
        auto plain = gunzipBytes(*data);
        if (!plain)
            return complain(
                io, kUnusable,
                fmt::format("cannot gunzip the decoded data: {}", plain.error().message()));
        *data = std::move(*plain);
    }
    // Taken after gunzipping, so expected has to be the sum of the final data, not of the
    // compressed bytes.
    const std::string md5 = md5Hex(*data);
    if (!matches(md5, expected))
        return complain(io, kCheckFailed,
                        fmt::format("md5 mismatch: the decoded data has {}, expected {} ({} bytes)",
                                    md5, trimSpace(expected), data->size()));
    // Without an output name this is a trial run: the data has been decoded and checked, and only
    // its size and sum are reported.
    if (out.empty()) {
        io.out << fmt::format("{}  {} bytes, md5 {}\n", input, data->size(), md5);
        return kOk;
    }
    if (Status st = writeFile(out, *data, 0755); !st)
        return complain(io, kUnusable,
                        fmt::format("cannot write {}: {}", out, st.error().message()));
    io.out << fmt::format("wrote {} ({} bytes, md5 {})\n", out, data->size(), md5);
    return kOk;
}

int encodeFile(Io io, const std::string& input, const std::string& out, bool gzip, int64_t width) {
    const auto data = readFile(input);
    if (!data)
        return complain(io, kUnusable,
                        fmt::format("cannot read {}: {}", input, data.error().message()));
    std::string packed;
    bool zipped = false;
    if (gzip) {
        // Gzip has to be strictly smaller to be used; at equal size the plain bytes are sent.
        if (auto gz = gzipBytes(*data); gz && gz->size() < data->size()) {
            packed = std::move(*gz);
            zipped = true;
        } else if (gz) {
            io.err << fmt::format("note: gzip would not shrink {}, sending it as it is\n", input);
        }
    }
    std::string text;
    // The decoder skips lines that start with '#', so this hint can stay in the text.
    if (zipped) text = "# unferry: gzip + base64, decode with:  unferry -d NAME -o OUT -z\n";
    text += wrapBase64(zipped ? std::string_view(packed) : std::string_view(*data), width);
    if (out.empty()) {
        io.out << text;
        return kOk;
    }
    if (Status st = writeFile(out, text, 0644); !st)
        return complain(io, kUnusable,
                        fmt::format("cannot write {}: {}", out, st.error().message()));
    // The first sum suits checkFile on the text as it arrived, the second is what decodeFile
    // compares after decoding.
    io.out << fmt::format("wrote {} ({} bytes, md5 of the file {}, md5 of the data {})\n", out,
                          text.size(), md5Hex(text), md5Hex(*data));
    return kOk;
}

int checkFile(Io io, const std::string& input, const std::string& expected) {
    const auto data = readFile(input);
    if (!data)
        return complain(io, kUnusable,
                        fmt::format("cannot read {}: {}", input, data.error().message()));
    const std::string md5 = md5Hex(*data);
    // Printed before the comparison, so the actual sum is shown on a mismatch too.
    io.out << md5 << "  " << input << '\n';
    if (matches(md5, expected)) return kOk;
    return complain(
        io, kCheckFailed,
        fmt::format("md5 mismatch: {} has {}, expected {}", input, md5, trimSpace(expected)));
}

}  // namespace kf::unferry

/*
 * Turns a command line into one action. run binds each option to a local variable, parses, and
 * passes the values to decodeFile, encodeFile or checkFile, whose result becomes its own. Messages
 * and the version go through the Io it is given, and main hands run to kf::runMain as a callback.
 */
#include <ostream>

#include "base/flags.h"
#include "unferry.h"

namespace kf::unferry {
namespace {

// The version is spelled out here while -v prints kVersion, so a new version means a change in
// both places.
constexpr std::string_view kUsageText =
    "unferry 0.1.0 - decode, encode and check files that were typed through a keyboard\n"
    "\n"
    "usage:\n"
    "  unferry -d FILE [-o OUT] [-m MD5] [-z] [-s]   decode base64 (optionally gunzip) and verify\n"
    "  unferry -e FILE [-o OUT] [-z] [-w WIDTH]      encode a file to base64 for typing it back\n"
    "  unferry -c FILE [-m MD5]                      print (and check) the md5 of a file\n"
    "  unferry -v                                    print the version\n"
    "\n"
    "  -z  decode: gunzip after base64     encode: gzip before base64\n"
    "  -s  the input is a self extracting script; everything before the payload marker is "
    "skipped\n"
    "\n"
    "exit codes: 0 ok, 1 the check failed, 2 wrong command line, 3 a file or the environment is "
    "unusable\n";

}  // namespace

int run(const std::vector<std::string>& args, Io io) {
    std::string decode, encode, check, out, md5;
    bool zip = false, script = false, version = false;
    int64_t width = 76;
    FlagSet flags("unferry", io.err);
    flags.stringVar(&decode, "d", "", "decode this base64 file");
    flags.stringVar(&encode, "e", "", "encode this file to base64");
    flags.stringVar(&check, "c", "", "check this file against -m");
    flags.stringVar(&out, "o", "", "where to write the result");
    flags.stringVar(&md5, "m", "", "md5 the result must have");
    flags.boolVar(&zip, "z", false, "gzip while encoding / gunzip while decoding");
    flags.boolVar(&script, "s", false,
                  "the input is a self extracting script: skip everything before the payload "
                  "marker");
    flags.intVar(&width, "w", 76, "base64 characters per line when encoding");
    flags.boolVar(&version, "v", false, "print the version and exit");
    flags.setUsage([io] { io.err << kUsageText; });
    // The variables hold what was typed only after this call, so nothing may read them earlier.
    if (!flags.parse(args)) return kUsage;

    if (version) {
        io.out << "unferry " << kVersion << '\n';
        return kOk;
    }
    // An empty name stands for an option not given. The first one set wins: with both -d and -e,
    // only the decoding is done and -e is ignored.
    if (!decode.empty()) return decodeFile(io, decode, out, md5, zip, script);
    if (!encode.empty()) return encodeFile(io, encode, out, zip, width);
    if (!check.empty()) return checkFile(io, check, md5);
    io.err << kUsageText;
    return kUsage;
}

}  // namespace kf::unferry

int main(int argc, char** argv) {
    return kf::runMain(argc, argv, kf::unferry::run);
}

#include <fmt/format.h>

#include "watch/watch.h"

namespace kf::watch {

int PhaseOf(int64_t seq) {
    return int(((seq % kPhases) + kPhases) % kPhases);
}

int VerdictRows(int phase) {
    return 2 * (1 + phase);
}

std::string CheckFunction() {
    // _h: the md5 with whichever tool the machine has ("HASH  -", "HASH" or
    // "MD5(stdin)= HASH" cut to the hash); a missing file hashes to nothing,
    // which never matches, so a call that lost an argument paints red, never
    // green. The picture is built first and written by one printf, so the
    // terminal gets it in one piece.
    return fmt::format(
        "{}(){{ _h=$( (md5sum||md5||openssl md5) 2>/dev/null <\"$3\"|sed 's/.*= //;s/ .*//');"
        "_c=41;[ \"${{_h:-x}}\" = \"$2\" ]&&_c=42;_n=$((2+$1%3*2));_r=;"
        "while [ $_n -gt 0 ];do _r=$_r'\\033['$_c'm\\033[K\\n';_n=$((_n-1));done;"
        "printf "
        "\"\\033[H\\033[2J\\033[44m\\033[K\\n$_r\\033[44m\\033[K\\n\\033[K\\n\\033[0m\";}}\n",
        kCheckName);
}

std::string CheckCall(int64_t seq, std::string_view md5, std::string_view shellWord) {
    return fmt::format("{} {} {} {}\n", kCheckName, PhaseOf(seq), md5, shellWord);
}

}  // namespace kf::watch

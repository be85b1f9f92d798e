// Restore commands and the self-restoring shell script.
#include <fmt/format.h>

#include "payload/payload.h"

namespace kf::payload {

namespace {

// _m: the md5 of a file with whichever tool the machine has ("HASH  -",
// "HASH" or "MD5(stdin)= HASH" cut to the hash); a missing file hashes to
// nothing and so counts as damaged.
constexpr std::string_view kMd5Of =
    "_m(){ (md5sum||md5||openssl md5) 2>/dev/null <\"$1\"|sed 's/.*= //;s/ .*//';};";

bool plainNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == '_';
}

bool hasControlByte(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The name inside a double-quoted shell string; in a comment line, line
// breaks become blanks so the name stays on its line.
std::string doubleQuotedBody(std::string_view name, bool comment) {
    std::string out;
    for (char c : name) {
        if (comment && (c == '\n' || c == '\r')) {
            out.push_back(' ');
            continue;
        }
        if (c == '"' || c == '$' || c == '`' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Sets OUT to the default target unless the first argument names one. A
// name with control bytes is rebuilt by printf from octal escapes, so no
// line break (and never the marker line) enters the header; the trailing _
// keeps command substitution from eating final line feeds.
std::string outLine(std::string_view name) {
    std::string line = "OUT=${1:-}; [ -n \"$OUT\" ] || ";
    if (!hasControlByte(name)) return line + "OUT=" + shellName(name);
    std::string fmtText;
    for (unsigned char c : name) {
        if (plainNameChar(c) && c != '-')
            fmtText.push_back(char(c));
        else
            fmtText += fmt::format("\\{:03o}", c);
    }
    return line + "{ OUT=$(printf '" + fmtText + "_'); OUT=${OUT%_}; }";
}

}  // namespace

std::string shellName(std::string_view name) {
    bool plain = true;
    for (unsigned char c : name) plain = plain && plainNameChar(c);
    if (plain) return std::string(name);
    std::string out = "'";
    for (char c : name) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string shellArg(std::string_view name) {
    if (name.starts_with('-') || name.starts_with('+')) return shellName(fmt::format("./{}", name));
    return shellName(name);
}

std::string restoreCommand(std::string_view remote, std::string_view output, Compression, int64_t,
                           int64_t, bool selfExtract, bool sliced, bool gzipped) {
    const std::string r = shellArg(remote);
    const std::string o = shellArg(output);
    // The slices are joined into R first: a pipeline would hide a failing
    // cat (no slices at all) behind the status of its last stage.
    const std::string join = sliced ? fmt::format("cat {}.p* > {} && ", r, r) : "";
    if (selfExtract) return fmt::format("{}sh {}", join, r);
    const std::string_view gunzip = gzipped ? " | gunzip" : "";
    return fmt::format("{}base64 -d {}{} > {} && md5sum {}", join, r, gunzip, o, o);
}

std::string checkedFile(const File& file, std::string_view remote) {
    const std::string r = shellArg(remote);
    return fmt::format("{}[ \"$(_m {})\" = {} ]||{{ echo damaged file: {} - type it again;false;}}",
                       kMd5Of, r, file.MD5, r);
}

std::string checkedJoin(const std::vector<File>& slices, std::string_view remote) {
    // The list of slices and md5s goes into _l over several short lines: a
    // shell reading its input line by line (dash on a terminal) takes at
    // most 4095 characters a line.
    constexpr size_t kLineLimit = 2000;
    std::string lines = "_l=";
    size_t lineStart = 0;
    bool first = true;
    for (size_t i = 0; i < slices.size(); ++i) {
        const std::string entry = fmt::format("{}:{}", i + 1, slices[i].MD5);
        if (!first && lines.size() - lineStart + entry.size() > kLineLimit) {
            lines += "'\n";
            lineStart = lines.size();
            lines += "_l=\"$_l\"'";
            first = true;
        }
        lines += first ? (lineStart == 0 ? "'" : " ") : " ";
        lines += entry;
        first = false;
    }
    lines += "'\n";
    const std::string r = shellArg(remote);
    // The width of the slice numbers in the names (p01, p001).
    const size_t width = slices.empty() ? 2 : slices.front().Name.size() - remote.size() - 2;
    return lines + std::string(kMd5Of) +
           fmt::format(
               "_b=;_f=;for _p in $_l;do _s={}.p$(printf %0{}d ${{_p%:*}});"
               "[ \"$(_m $_s)\" = ${{_p#*:}} ]||_b=\"$_b ${{_p%:*}}\";_f=\"$_f $_s\";done;"
               "[ -z \"$_b\" ]||{{ echo \"damaged slices:$_b - type them "
               "again\";false;}}&&cat $_f >{}",
               r, width, r);
}

std::string SelfExtractHeader(std::string_view output, int64_t bytes, std::string_view md5,
                              std::string_view codec, bool gzipped) {
    std::string h;
    auto line = [&h](std::string_view s) {
        h.append(s);
        h.push_back('\n');
    };
    line("#!/bin/sh");
    line("# keyferry: self extracting payload. Restore it with:  sh NAME");
    line(fmt::format("# target : {}", doubleQuotedBody(output, true)));
    line(fmt::format("# bytes  : {}", bytes));
    line(fmt::format("# md5    : {}", md5));
    line(fmt::format("# codec  : {}", codec));
    line("set -eu");
    line(outLine(output));
    line("TMP=\"$OUT.keyferry.$$\"");
    line("decode() {");
    line("  if command -v base64 >/dev/null 2>&1; then base64 -d");
    line("  elif command -v openssl >/dev/null 2>&1; then openssl base64 -d");
    line(
        "  elif command -v python3 >/dev/null 2>&1; then python3 -c 'import "
        "sys,base64;sys.stdout.buffer.write(base64.b64decode(sys.stdin.buffer.read()))'");
    line(
        "  elif command -v perl >/dev/null 2>&1; then perl -MMIME::Base64 -e 'local $/; print "
        "decode_base64(<STDIN>)'");
    line(
        "  else echo 'keyferry: no base64 decoder found (need base64, openssl, python3 or perl)' "
        ">&2; exit 3");
    line("  fi");
    line("}");
    if (gzipped) {
        line("unpack() {");
        line("  if command -v gzip >/dev/null 2>&1; then gzip -dc");
        line("  elif command -v zcat >/dev/null 2>&1; then zcat");
        line("  else echo 'keyferry: gzip is missing, re-upload with compression off' >&2; exit 3");
        line("  fi");
        line("}");
    }
    // The file goes in on standard input: md5sum escapes some names in its
    // output, and a name may start with a dash. Called in $(...), so set -e
    // turns its exit 3 into the script's.
    line("md5of() {");
    line("  if command -v md5sum >/dev/null 2>&1; then md5sum < \"$1\" | cut -d' ' -f1");
    line("  elif command -v md5 >/dev/null 2>&1; then md5 -q < \"$1\"");
    line("  elif command -v openssl >/dev/null 2>&1; then openssl md5 < \"$1\" | sed 's/^.*= *//'");
    line(
        "  else echo \"keyferry: no md5 tool found (need md5sum, md5 or openssl); $1 is not "
        "checked\" >&2; exit 3");
    line("  fi");
    line("}");
    line("fail() { printf 'keyferry: %s\\n' \"$*\" >&2; exit 3; }");
    // A write that cannot succeed is said as such up front, never found out
    // later as a damaged payload; mv would put the file inside a folder.
    line("[ ! -d \"$OUT\" ] || fail \"$OUT is a folder; restore under another name: sh $0 NAME\"");
    line(
        "(: > \"$TMP\") 2>/dev/null || fail \"cannot create $TMP: no such folder or no "
        "permission\"");
    line("trap 'rm -f -- \"$TMP.b64\" \"$TMP.gz\"' EXIT");
    // One stage at a time, no pipeline: each stage's status is seen. A stage
    // that fails although its input decodes could not write; one whose input
    // does not decode leaves the verdict to the md5 check.
    line(
        fmt::format("awk '/^{}$/ {{ p=1; next }} p' < \"$0\" > \"$TMP.b64\" || fail \"cannot write "
                    "$TMP.b64: is the disk full?\"",
                    kPayloadMarker));
    auto stage = [&line](std::string_view fn, std::string_view in, std::string_view out) {
        line(
            fmt::format("{0} < \"{1}\" > \"{2}\" || ! {0} < \"{1}\" > /dev/null 2>&1 || fail "
                        "\"cannot write {2}: is the disk full?\"",
                        fn, in, out));
    };
    if (gzipped) {
        stage("decode", "$TMP.b64", "$TMP.gz");
        stage("unpack", "$TMP.gz", "$TMP");
    } else {
        stage("decode", "$TMP.b64", "$TMP");
    }
    line("GOT=$(md5of \"$TMP\")");
    line(fmt::format("if [ \"$GOT\" != \"{}\" ]; then", md5));
    line("  echo 'keyferry: CHECK FAILED - the upload lost or changed characters' >&2");
    line(fmt::format("  echo '  expected {}' >&2", md5));
    line("  echo \"  got      $GOT\" >&2");
    // printf, not echo: some shells' echo expands backslashes in the name.
    line("  printf '%s\\n' \"  the incomplete file is left in $TMP\" >&2");
    line("  exit 1");
    line("fi");
    line("mv -- \"$TMP\" \"$OUT\" || fail \"cannot rename $TMP to $OUT\"");
    line("chmod -- +x \"$OUT\" 2>/dev/null || true");
    line("printf '%s\\n' \"keyferry: ok $OUT ($(wc -c < \"$OUT\") bytes, md5 $GOT)\"");
    line("# The shell reads this file line by line, so it has to stop before the");
    line("# payload; without this exit the base64 lines would be run as commands.");
    line("exit 0");
    return h;
}

}  // namespace kf::payload

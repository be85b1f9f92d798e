// ferrycon: the console twin of keyferry. One command per start, a human
// report or one JSON report on standard output, errors on standard error.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <ostream>

#include "askpass/askpass.h"
#include "base/bytes.h"
#include "base/files.h"
#include "device.h"
#include "ferrycon.h"
#include "loop/loop.h"

namespace kf::ferrycon {
namespace {

using CommandFn = CommandResult (*)(envelope&, const std::vector<std::string>&, Io);

// One row of the command table: the word on the command line and the function that serves it. run
// looks the word up, gives the function the envelope and the remaining arguments, and turns the
// returned result into an error line, a problem in the report and the exit code. A new command
// needs a row here, its lines in usageText and printHelp, and a decision in reportsEveryFailure.
struct Command {
    const char* word;
    CommandFn fn;
};

// Command words are compared exactly, letter case included.
constexpr Command kCommands[] = {
    {"plan", cmdPlan},     {"sftp", cmdSFTP},         {"encode", cmdEncode},
    {"verify", cmdVerify}, {"rehearse", cmdRehearse}, {"type", cmdType},
};

// Stamps the exit code and the duration on the envelope and, if asked, writes it as the JSON
// report. It must come after the command has recorded its artifacts, problems and messages, since
// the report shows the envelope as it stands at this moment.
void finish(envelope& env, int code, std::chrono::steady_clock::time_point start, bool json,
            Io io) {
    env.ExitCode = code;
    // The integer division drops the fraction: 1,999,999 ns are reported as 1 ms.
    env.DurationMs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count() /
                     1000000;
    if (!json) return;
    // A report that cannot be built becomes a line on standard error. The exit code that run
    // returns stays the one the command gave.
    try {
        io.out << kf::toJson(env.toJson()) << "\n";
    } catch (const std::exception& e) {
        io.err << "cannot build the JSON report: " << e.what() << "\n";
    }
}

}  // namespace

// Builds the report object from the envelope. The revision, an artifact's md5 and the four records
// (plan, rehearsal, sftp, typing) are left out when they are not set, so a reader has to test for
// them; the other members are written on each run.
Json envelope::toJson() const {
    Json j;
    j["schema"] = Schema;
    j["tool"] = Tool;
    j["version"] = Version;
    if (!Revision.empty()) j["revision"] = Revision;
    j["command"] = Command;
    j["exitCode"] = ExitCode;
    j["durationMs"] = DurationMs;
    // Started as an array, so that a run without artifacts writes an empty list and not null. The
    // problems below are treated the same way.
    Json arts = Json::array();
    for (const auto& a : Artifacts) {
        Json o;
        o["path"] = a.Path;
        o["bytes"] = a.Bytes;
        if (!a.MD5.empty()) o["md5"] = a.MD5;
        arts.push_back(std::move(o));
    }
    j["artifacts"] = std::move(arts);
    Json probs = Json::array();
    for (const auto& p : Problems)
        probs.push_back(Json{{"severity", p.Severity}, {"message", p.Message}});
    j["problems"] = std::move(probs);
    j["messages"] = stringList(Messages);
    if (Plan) j["plan"] = *Plan;
    if (Rehearsal) j["rehearsal"] = *Rehearsal;
    if (SFTP) j["sftp"] = *SFTP;
    if (Typing) j["typing"] = *Typing;
    return j;
}

// Puts the help together from fixed text and a few formatted lines, which take defaults and layout
// names from the constants and functions the program itself uses. The option descriptions are
// plain text apart from the option sets, so a changed option has to be changed here by hand too.
// Adjacent literals join without a separator: each printed line needs its own line feed, and a
// sentence split over two literals needs its space.
std::string usageText() {
    std::string u = fmt::format("{} {} - the console twin of keyferry\n\n", kTool, kVersion);
    u +=
        "usage:\n"
        "  ferrycon sftp     -local FILE -host H [options]   upload over SFTP (the fast route) and "
        "check the md5\n"
        "  ferrycon plan     -file FILE [options]   prepare everything and print the keystroke "
        "plan (nothing is typed)\n"
        "  ferrycon encode   -file FILE [options]   write the payload file(s) that would be typed\n"
        "  ferrycon rehearse -file FILE [options]   perform the plan in a simulated terminal and "
        "compare the result\n"
        "  ferrycon type     -file FILE -title TEXT [options]   type the plan into a real window "
        "(its title contains TEXT)\n"
        "  ferrycon type -raw -file FILE -title TEXT [options]   type the text of FILE (- for "
        "standard input) as it is\n"
        "  ferrycon verify   -file FILE [-md5 HEX]  print (and optionally check) the md5 of a "
        "file\n"
        "  ferrycon help [--json] | version\n"
        "\n"
        "payload options:\n"
        "  -remote NAME     name created in the terminal (default tmp_kf_<timestamp><suffix>)\n"
        "  -out NAME        name the restored file gets on the remote side\n"
        "  -compress MODE   auto | always | never      (default auto: gzip when it saves "
        "characters)\n"
        "  -route ROUTE     auto | text | base64 | fewest   (default auto: text files typed as "
        "they\n"
        "                   stand; fewest: whichever route types fewer keys)\n"
        "  -slice N         split the typed text into files of at most N bytes (0 = one file)\n"
        "  -self-extract    wrap the base64 payload in a self restoring shell script (default "
        "true)\n"
        "  -plain           the opposite: a bare .b64 file plus a decode command\n";
    // This is the constant addPayloadFlags gives to -line-width, so the help and the option cannot
    // drift apart.
    u += fmt::format("  -line-width N    base64 characters per line (default {})\n",
                     kDefaultLineWidth);
    u += "\n"
         "sftp options:\n"
         "  -host H -user U -port N     where to connect (port 22 by default)\n"
         "  -key FILE                   the private key (empty lets ssh use its defaults)\n"
         "  -known-hosts FILE           the known_hosts file to use\n"
         "  -strict-hostkey             check the host key (default: accept it, which is\n"
         "                              the only thing an old client can do)\n"
         "  -remote-dir DIR             the folder on the remote side (default: the login folder)\n"
         "  -remote-name NAME           the name the file gets (default: the local name)\n"
         "  -openssh-dir DIR            where the OpenSSH lives (default: next to this\n"
         "                              program, then PATH, then %SystemRoot%\\System32\\OpenSSH)\n"
         "  -legacy                     also offer the old algorithms (pre-2015 servers;\n"
         "                              only clients from 7.0 on understand the option)\n"
         "  -extra \"Opt=Val ...\"        more -o options, space separated\n"
         "  -then \"COMMAND\"             a command to run on the remote side afterwards\n"
         "  -no-verify                  do not ask the remote side for the md5\n"
         "  -find                       only report which OpenSSH would be used\n"
         "  -test                       only test the connection and print the negotiated "
         "algorithms\n"
         "  -json                       one JSON report on stdout\n"
         "\n"
         "plan options:\n"
         "  -x N -y N        coordinates of the remote terminal          (default 0 0)\n";
    // The three placeholders are filled in the order of the arguments: countdown, character gap,
    // line gap. Keep both orders alike when adding a line.
    u += fmt::format(
        "  -ready DUR       countdown before the first click             (default {})\n"
        "  -char-gap DUR    delay between two typed characters           (default {})\n"
        "  -line-gap DUR    extra delay at the end of every line         (default {})\n",
        durationText(job::kDefaultReady), durationText(job::kDefaultDelays.CharGap),
        durationText(job::kDefaultDelays.LineGap));
    u += "  -paste           type \":set paste\" first                      (default true)\n"
         "  -ctrl-c          send Ctrl+C before the first command         (default true)\n"
         "  -full            print the complete payload in the transcript\n"
         "  -json            print one JSON report on stdout\n"
         "  -only LIST       type only these slices again (7,12 or 3-5), with the -remote of the "
         "first run\n"
         "  -layout NAME     keyboard layout of the typed key positions   (default auto)\n"
         "                   auto: the local layout, right for VNC viewers that send characters;\n"
         "                   a name: the remote machine's layout, for consoles that pass physical\n"
         "                   keys (KVM, IPMI, hypervisor consoles, raw-keyboard VNC)\n";
    // The list comes from the layouts themselves, so a new layout appears here without an edit.
    u += fmt::format("                   names: {}\n", join(layouts::Names(), " "));
    // Asks the system the program runs on, so the help can differ from one machine to the next.
    // Where the layout is unknown the line is left out.
    if (const std::string local = localLayoutName(); !local.empty())
        u += fmt::format("                   in use with auto here: {}\n", local);
    u +=
        "\n"
        "type options:\n"
        "  -title TEXT      the window to type into (required): the one whose title contains "
        "TEXT (several\n"
        "                   are refused, naming them); -x/-y are then inside it (0 0: its middle)\n"
        "  -stop-key NAME   the function key that stops the typing while held   (default f9)\n"
        "  -raw             type the text of -file (- reads standard input) as it is: no vim, no "
        "click, no\n"
        "                   restore command; each line end (LF, CRLF or CR) is one Enter, so a "
        "shell runs\n"
        "                   every line; characters beyond ASCII where the layout has them (AltGr "
        "and dead\n"
        "                   keys too), anything else refused before typing; takes -title, -ready,\n"
        "                   -char-gap, -line-gap, -layout, -stop-key, -json and -x/-y: a click "
        "there\n"
        "                   first, which a web console in a browser needs before it takes keys\n";
    // Unlike the blocks around it, this text is a format string: a literal brace added here would
    // have to be doubled.
    u += fmt::format(
        "  -watch           after each file, read its md5 verdict from the window's pixels and "
        "type a\n"
        "                   damaged file again; the pace follows what the console takes (files "
        "of {} bytes\n"
        "                   unless -slice says otherwise); exit 0 only when the whole file was "
        "verified on\n"
        "                   the remote screen, else the report names the command that goes on\n",
        loop::kSliceBytes);
    // The exit codes near the end of this block repeat the ExitCode values, and printHelp repeats
    // them once more for its JSON form, so the three places change together.
    u += "\n"
         "rehearse options:\n"
         "  -title TEXT      title of the simulated window (default vnc; another one trips the "
         "title check)\n"
         "  -fast            a virtual clock: the same plan, events and report, no waiting\n"
         "  -real            a real sh and vim in a pseudo-terminal, then the restore command and "
         "its md5\n"
         "  -remote-layout NAME  the simulated remote keyboard layout, as a console that passes "
         "physical\n"
         "                   keys meets it: -layout us -remote-layout de shows what such a console "
         "garbles\n"
         "  -watch           read each file's verdict from the simulated screen and type a damaged "
         "file again\n"
         "  -lose N          the simulated console loses every Nth key press (0: none), for -watch "
         "to repair\n"
         "  -damage NAME     the saved file NAME loses a character: the restore names the broken "
         "slice\n"
         "  -dir DIR         where the simulated terminal writes its files (default: a temporary "
         "folder)\n"
         "\n"
         "exit codes: 0 ok, 1 a check found a problem, 2 wrong command line, 3 the file or the "
         "environment is unusable\n"
         "\n"
         "notes:\n"
         "  - plan, type and rehearse type printable ASCII into vim: a text of printable ASCII, "
         "tabs and line\n"
         "    feeds as it stands; Chinese text, CRLF files and binaries base64 encoded (gzip first "
         "when that\n"
         "    helps), which preserves them byte for byte; -route chooses how a text file travels\n"
         "  - -layout decides which keys make those characters: auto, those of the layout of the "
         "window typed\n"
         "    into (VNC viewers send characters); a layout name, the key positions of a remote "
         "keyboard with\n"
         "    that layout (consoles that pass physical keys)\n"
         "  - type -raw types characters beyond ASCII too, where the layout has them (AltGr and "
         "dead keys);\n"
         "    a text with a character the layout cannot make is refused before a key is typed\n"
         "  - the payload is typed into vim, so a file always ends with a newline; for text files "
         "the md5 that is\n"
         "    printed is the one of the text with that newline, not of the original bytes\n"
         "  - rehearse is the way to test everything without a VNC viewer: the plan is performed "
         "against a simulated\n"
         "    terminal that writes the files to -dir, and the result is compared with the payload\n"
         "  - a virtual machine's console (its hypervisor's own VNC server) takes about 80 key "
         "events a second\n"
         "    and drops the rest without a word: type there with -layout console-NAME (its keymap) "
         "and -char-gap\n"
         "    35ms, or with -watch, which finds the pace the console takes and types again what it "
         "lost\n";
    return u;
}

// Writes the help object only when the destination is standard output and JSON was asked for; any
// other combination gets the usage text.
void printHelp(std::ostream& dest, bool toStdout, bool json) {
    if (!(toStdout && json)) {
        dest << usageText();
        return;
    }
    // nlohmann::json keeps its keys sorted, so the order of the assignments below does not show in
    // the output.
    nlohmann::json h;
    // Each inner pair starts with a string, which makes the library read the list as an object
    // from command word to description. An entry that is not such a pair would turn the whole list
    // into an array.
    h["commands"] = {
        {"sftp",
         "upload the file over SFTP with the OpenSSH next to this program, and check the md5 on "
         "the remote side"},
        {"plan",
         "prepare the payload (dry run) and print the keystroke plan, the md5s and the time "
         "estimate"},
        {"encode",
         "prepare the payload and write the files that would be typed, so they can be inspected or "
         "copied by hand"},
        {"rehearse",
         "run the whole plan against a simulated terminal and compare the file it produces with "
         "the payload"},
        {"type",
         "type the plan into a real window chosen by its title, with the title check, focus watch "
         "and stop key; with -raw, type the text of a file or of standard input as it is"},
        {"verify", "print the md5 of a file, optionally comparing it with an expected one"},
        {"help", "this text (--json for the machine readable form)"},
        {"version", "print the version"},
    };
    h["exitCodes"] = {{"ok", 0}, {"findings", 1}, {"usage", 2}, {"tool", 3}};
    h["purpose"] = "prepare and rehearse the keystrokes that upload a file into a VNC terminal";
    h["schema"] = kSchema;
    h["tool"] = kTool;
    h["version"] = kVersion;
    // These are single strings and not pairs, so the library makes an array of them, in the order
    // given.
    h["typingRules"] = {
        "plan, type and rehearse type printable ASCII into vim: a text of printable ASCII, tabs "
        "and line feeds as it stands (-route text)",
        "anything else (CJK, emoji, CRLF, binary) travels base64 encoded, gzipped first when that "
        "helps (-route base64; -route fewest takes the route with fewer keystrokes)",
        "-layout auto types the characters with the keys of the layout of the window typed into "
        "(VNC viewers send characters); -layout NAME types the key positions of a remote keyboard "
        "with that layout (consoles that pass physical keys)",
        "type -raw types a text as it is, characters beyond ASCII included where the layout has "
        "them (AltGr and dead keys); a character the layout cannot make is refused before a key "
        "is typed",
        "type -watch reads each file's md5 verdict from the window's pixels, types a damaged file "
        "again and follows the pace the console takes; a virtual machine's console served by its "
        "hypervisor's VNC server takes about 80 key events a second: -char-gap 35ms, or -watch"};
    dest << kf::toJson(h) << "\n";
}

namespace {

// Takes digits of either letter case. The cast matters because isxdigit is undefined for negative
// values, which bytes above 127 can be where char is signed.
bool isHex32(std::string_view s) {
    return s.size() == 32 && std::ranges::all_of(s, [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

// A file name as the tools print it: not empty and on one line; escaped
// (md5sum's leading backslash) it writes \\, \n and \r and no other escape.
bool nameOk(std::string_view s, bool escaped) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // A raw line break is refused whether the name is escaped or not, so a value of several
        // lines does not pass as one name.
        if (s[i] == '\n' || s[i] == '\r') return false;
        // The increment steps over the character behind the backslash, so an escape is consumed as
        // a pair. In the name a\\n the two backslashes belong together and the n is an ordinary
        // letter; a backslash at the very end has no partner and is refused.
        if (escaped && s[i] == '\\' &&
            (++i == s.size() || !std::string_view("\\nr").contains(s[i])))
            return false;
    }
    return true;
}

// The md5 in an -md5 value, as the tools print it, with white space around:
// the bare hash, a line of md5sum (text, binary, escaped, --tag), of md5 and
// md5 -r, or of openssl md5 (tests/data/md5_args.txt holds the cases, which
// unferry -m reads alike). Its 32 digits as given.
std::optional<std::string> md5Of(std::string_view value) {
    std::string_view s = trimSpace(value);
    // The mark is taken off before the hash is looked for, but remembered, because it narrows the
    // forms accepted below and turns on the escape check for the name.
    const bool escaped = s.starts_with('\\');
    if (escaped) s.remove_prefix(1);
    // Too short for any hash, blank values included. This also keeps the subtraction of 32 further
    // down from wrapping around.
    if (s.size() < 32) return std::nullopt;
    bool ok = false;
    std::string_view hash = s.substr(0, 32);
    // Once the first 32 characters are hexadecimal the value is judged as hash first, and the end
    // is not tried any more. A run of 40 hexadecimal digits is therefore refused: the 8 left over
    // are neither empty nor start with a space.
    if (isHex32(hash)) {
        // HASH, "HASH NAME" (md5 -r), "HASH  NAME" and "HASH *NAME" (md5sum).
        const std::string_view rest = s.substr(32);
        // Without the escape mark one space is enough, and what follows counts as the name, so a
        // second space or a star simply becomes its first character. With the mark, the
        // two-character separator of md5sum and a well-formed name are both required, and a bare
        // hash is refused.
        ok = escaped ? (rest.starts_with("  ") || rest.starts_with(" *")) &&
                           nameOk(rest.substr(2), true)
                     : rest.empty() || (rest.starts_with(' ') && nameOk(rest.substr(1), false));
    } else if (hash = s.substr(s.size() - 32); isHex32(hash)) {
        // The hash last: "MD5 (NAME) = HASH", "MD5(NAME)= HASH", "(stdin)= HASH".
        const std::string_view head = s.substr(0, s.size() - 32);
        // The 9 is the 5 characters before the name plus the 4 after it: for a.txt the head has 14
        // characters, which leaves 5 for the name. The form without spaces takes 4 and 3 in the
        // same way, hence its 7. An empty name fails in nameOk, and of the hash-last forms only
        // the first may carry the escape mark.
        if (head.size() >= 9 && head.starts_with("MD5 (") && head.ends_with(") = "))
            ok = nameOk(head.substr(5, head.size() - 9), escaped);
        else if (!escaped && head.size() >= 7 && head.starts_with("MD5(") && head.ends_with(")= "))
            ok = nameOk(head.substr(4, head.size() - 7), false);
        else
            ok = !escaped && head == "(stdin)= ";
    }
    if (!ok) return std::nullopt;
    return std::string(hash);
}

}  // namespace

// Hashes one file and compares the result with -md5 if that was given. The command line is settled
// before the file is touched, so a bad -md5 gives exit 2 even when the file is missing as well; a
// file that cannot be read gives 3 and a mismatch gives 1.
CommandResult cmdVerify(envelope& env, const std::vector<std::string>& args, Io io) {
    FlagSet fs("verify", io.err);
    std::string file, md5;
    bool json = false;
    fs.stringVar(&file, "file", "", "the file to hash (required)");
    fs.stringVar(&md5, "md5", "", "the md5 the file is expected to have");
    fs.boolVar(&json, "json", false, "print one JSON report on stdout");
    fs.refuseArguments();
    if (auto st = fs.parse(args); !st) return failed(ExitUsage, st.error());
    // From here on, run writes the report for the failures below too.
    env.JSON = json;
    if (trimSpace(file).empty()) {
        fs.printDefaults();
        return failed(ExitUsage, Error("missing -file"));
    }
    // Empty means there is nothing to compare. A parsed value has 32 digits, so the two cases
    // cannot be confused.
    std::string want;
    // Given but blank is no md5 either: a script's empty variable must not
    // pass as "nothing to check".
    if (fs.isSet("md5")) {
        const auto parsed = md5Of(md5);
        if (!parsed)
            return failed(ExitUsage,
                          Error(fmt::format("-md5 {} is not an md5 (32 hexadecimal digits, or a "
                                            "line of md5sum, md5 or openssl md5)",
                                            quote(md5))));
        want = *parsed;
    }
    if (auto st = requireRegularFile(file); !st)
        return failed(ExitTool, wrapf(st.error(), "cannot read {}: {}", file, st.error()));
    // Hashed as it is read: the file is never held whole.
    Md5 digest;
    // Counted from the pieces that were hashed and not asked of the file system, so size and md5
    // in the report describe the same bytes.
    int64_t size = 0;
    const Status read = readChunks(file, [&](std::string_view piece) -> Status {
        digest.update(piece);
        size += int64_t(piece.size());
        return {};
    });
    // A read that breaks off ends here, before the digest is taken, so the hash of half a file is
    // not reported.
    if (!read)
        return failed(ExitTool, wrapf(read.error(), "cannot read {}: {}", file, read.error()));
    const std::string sum = digest.hex();
    // Recorded before the comparison, so a report about a mismatch still carries the md5 the file
    // really has.
    env.Artifacts.push_back({absolutePath(file), size, sum});
    // The hash, two spaces and the name are the form md5sum prints, which -md5 reads back for a
    // plain name.
    if (!json) io.out << sum << "  " << file << "\n";
    // md5Of keeps the letter case it was given, so the comparison has to ignore it.
    if (want.empty() || equalFold(want, sum)) return ok();
    const std::string msg = fmt::format("md5 mismatch: {} has {}, expected {}", file, sum, want);
    env.addError(msg);
    if (!json) io.err << msg << "\n";
    // A mismatch is a finding and not a failure of the command. The message has been recorded and
    // printed above; returning it as an error as well would make run do both a second time.
    return ok(ExitFindings);
}

namespace {

// Whether the arguments ask for a JSON report, read without the command's
// option set: a command line that failed to parse still gets its report.
bool wantsJson(const std::vector<std::string>& args) {
    // The last mention decides: -json followed by --json=false gives false. Case does not matter
    // in the value, so -json=TRUE counts as true, while a value other than 1, t or true counts as
    // false.
    bool json = false;
    for (const auto& a : args) {
        if (a == "--") break;
        for (const std::string_view name : {"-json", "--json"}) {
            if (a == name) json = true;
            if (a.starts_with(std::string(name) + "=")) {
                const std::string v = toLowerAscii(a.substr(name.size() + 1));
                json = v == "1" || v == "t" || v == "true";
            }
        }
    }
    return json;
}

// The commands whose every failure still writes the JSON report asked for.
bool reportsEveryFailure(std::string_view word) {
    return word == "plan" || word == "encode" || word == "rehearse" || word == "verify" ||
           word == "type";
}

}  // namespace

// Takes the arguments from the command word on and returns the exit code of the process. Help and
// version are answered here and other words go through the command table. Commands hand their
// error back instead of printing it, so printing, recording and reporting happen in one place and
// in a fixed order.
int run(const std::vector<std::string>& args, Io io) {
    // Started by an OpenSSH client as its askpass program: answer and end.
    if (askpass::IsAskpassRun(args)) return askpass::Run(args.size() >= 2 ? args[1] : "");
    const auto start = std::chrono::steady_clock::now();
    envelope env;
    // Without a command there is nothing to report on: the usage text goes to standard error, not
    // to standard output as with help.
    if (args.empty()) {
        io.err << usageText();
        return ExitUsage;
    }
    const std::string& word = args[0];
    // The word is kept as typed, so a JSON report asked for with -v names -v as its command.
    env.Command = word;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (word == "-h" || word == "help" || word == "--help") {
        // One document: the help object is the report.
        printHelp(io.out, true, wantsJson(rest));
        return ExitOK;
    }
    if (word == "-v" || word == "version" || word == "--version") {
        if (wantsJson(rest)) {
            // The version report is the ordinary envelope, with the version among its members and
            // nothing recorded in it.
            finish(env, ExitOK, start, true, io);
        } else {
            io.out << kTool << " " << kVersion << "\n";
        }
        return ExitOK;
    }
    for (const auto& c : kCommands) {
        if (word != c.word) continue;
        CommandResult r = c.fn(env, rest, io);
        // Printed with the command word in front but recorded without it, as the report has the
        // word in a member of its own. This has to come before finish, or the report would lack
        // the problem.
        if (r.err) {
            io.err << word << ": " << r.err->message() << "\n";
            env.addError(r.err->message());
        }
        // A command whose options did not parse returns before it has set env.JSON, so the
        // arguments are looked through again here. For example, verify -json with an option it
        // does not know still writes a report with exit code 2. The flag is only ever switched on
        // here, never off.
        if (r.code != ExitOK && reportsEveryFailure(word) && wantsJson(rest)) env.JSON = true;
        finish(env, r.code, start, env.JSON, io);
        return r.code;
    }
    // An unknown word gets its message and the usage text on standard error but no JSON report,
    // even with -json among the arguments, because finish is told false.
    io.err << kTool << ": unknown command " << quote(word) << "\n\n" << usageText();
    env.addError("unknown command " + word);
    finish(env, ExitUsage, start, false, io);
    return ExitUsage;
}

}  // namespace kf::ferrycon

// run expects the command word at index 0, so the program's own name must not be in the list it
// receives.
int main(int argc, char** argv) {
    return kf::runMain(argc, argv, kf::ferrycon::run);
}

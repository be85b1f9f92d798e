/*
 * Turns the output of a failed ssh, scp or sftp run into a kind, a one-line summary and lines of
 * advice. The output is first reduced to the lines that can carry an error, then compared in lower
 * case with an ordered table of known phrases, where the first rule that hits decides. Algorithm
 * mismatches and changed host keys get advice built from the output and the client's age; the
 * other rules carry fixed text. The overload that takes a Login runs the plain diagnosis first and
 * then rewords a refused login to fit the credentials that were used.
 */
#include "openssh/internal.h"
#include "openssh/openssh.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace kf::openssh {
namespace {

// One known failure. A single pattern found anywhere in the output is enough, and patterns must be
// written in lower case because Diagnose lowers the text before it searches.
struct Rule {
    std::vector<const char*> patterns;
    const char* kind;
    const char* summary;
    const char* family;  // algorithm families: the advice depends on the client
    // Used as it stands, except where family is set or the kind is hostkey-changed: there Diagnose
    // builds the advice and this stays empty.
    std::vector<std::string> fix;
};

// The order is part of the meaning, since the first hit wins and narrow phrases must stand before
// the wide ones they contain. "permission denied (" is a refused login, while a bare "permission
// denied" further down is a remote folder; "not accessible: no such file" must come before "no
// such file". A changed host key also makes ssh print "Host key verification failed", so its rule
// stands above that one. The table is built on the first call and kept.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> r = {
        {{"no matching key exchange method found"},
         "kex",
         "the client and the server have no key exchange algorithm in common",
         "KexAlgorithms",
         {}},
        {{"no matching host key type found"},
         "hostkey",
         "the client and the server have no host key algorithm in common",
         "HostKeyAlgorithms",
         {}},
        {{"no matching cipher found"},
         "cipher",
         "the client and the server have no cipher in common",
         "Ciphers",
         {}},
        {{"no matching mac found"},
         "mac",
         "the client and the server have no message authentication code in common",
         "MACs",
         {}},
        {{"bad configuration option", "unknown option"},
         "toolchain",
         "the client rejected an option that was passed to it",
         nullptr,
         {"This is a problem of the tool, not of the server: an option that this",
          "client does not know was passed. Clear the extra options, and report",
          "the version so the option lists can be corrected."}},
        {{"remote host identification has changed"},
         "hostkey-changed",
         "the host key of the server has CHANGED since it was recorded - this can mean an attack",
         nullptr,
         {}},
        {{"host key verification failed"},
         "hostkey-verify",
         "the host key of the server is not in the known_hosts file",
         nullptr,
         {"Either untick 'Verify the host key' (the host key is then accepted",
          "without a check) or add the server's key to the known_hosts file first."}},
        {{"not accessible: no such file"},
         "key-file",
         "key file not found",
         nullptr,
         {"Check the path of the key file: ssh found nothing there."}},
        {{"permission denied (", "permission denied, please try again",
          "too many authentication failures"},
         "auth",
         "the server did not accept the key",
         nullptr,
         {"Put the public key into the server's ~/.ssh/authorized_keys:", "",
          "    mkdir -p ~/.ssh && chmod 700 ~/.ssh",
          "    cat >> ~/.ssh/authorized_keys   # then paste the public key",
          "    chmod 600 ~/.ssh/authorized_keys", "",
          "The 'Install the key with the keyboard route' button does exactly this:",
          "it types the command into the VNC terminal, so the fast route can start."}},
        {{"permission denied"},
         "remote-path",
         "the login may not write there: the remote file system denied it",
         nullptr,
         {"The login worked; the remote folder (or the file already there) does not",
          "let this login write. Choose a folder it owns, or change the permissions on",
          "the remote side."}},
        {{"no space left on device", "disk quota exceeded"},
         "remote-disk",
         "the remote disk is full",
         nullptr,
         {"Free some space on the remote side, or choose a folder on another disk."}},
        {{"subsystem request failed"},
         "no-sftp",
         "the server has no SFTP subsystem",
         nullptr,
         {"The server runs no SFTP service (no Subsystem sftp line in its sshd_config).",
          "Add one on the server, or use a client that still speaks the old scp protocol."}},
        {{"connection refused"},
         "network",
         "nothing is listening on that port",
         nullptr,
         {"Check the host and the port, and that the ssh service is running on the remote "
          "machine."}},
        {{"connection timed out", "operation timed out"},
         "network",
         "the server did not answer",
         nullptr,
         {"Check that the remote machine is reachable from this one (a firewall may block the "
          "port)."}},
        {{"no route to host", "could not resolve hostname"},
         "network",
         "the address could not be reached or resolved",
         nullptr,
         {"Check the host name or IP address."}},
        {{"no such file", "not found"},
         "remote-path",
         "the remote side could not use the path",
         nullptr,
         {"Check the remote folder (it has to exist) and the file name."}},
    };
    return r;
}

// Gives the name from the first table entry of that family, or an empty string when the family is
// not in the table.
std::string oldAlgorithm(std::string_view family) {
    for (const auto& a : kLegacyAlgorithms)
        if (a.family == family) return std::string(a.name);
    return "";
}

}  // namespace

// Searches the raw output and matches the case as ssh prints it. The 12 is the length of "Their
// offer:", so a line ending in "Their offer: ssh-rsa,ssh-dss" yields "ssh-rsa,ssh-dss". Without
// such a line the result is empty.
std::string offerOf(std::string_view output) {
    for (const auto& line : split(output, '\n')) {
        const size_t at = line.find("Their offer:");
        if (at != std::string::npos)
            return std::string(trimSpace(std::string_view(line).substr(at + 12)));
    }
    return "";
}

// Matches at the start of the line and minds the case, so the caller has to strip leading blanks
// first, as errorLines does. Dropping these lines keeps the rules from hitting on noise: debug
// output can mention "No such file" for a key that was merely looked for, and an echoed sftp
// command repeats the user's own path.
bool harmlessLine(std::string_view line) {
    static const char* const kHarmless[] = {"debug1:",
                                            "debug2:",
                                            "debug3:",
                                            "OpenSSH_",
                                            "Warning: Permanently added",
                                            "sftp> ",
                                            "Authenticated to ",
                                            "Transferred: ",
                                            "Bytes per second: ",
                                            "Connection to "};
    for (const char* h : kHarmless)
        if (line.starts_with(h)) return true;
    return false;
}

// Keeps the original order and case: Diagnose falls back on the first line, and the label searches
// need the text as ssh wrote it. Blank lines are dropped, so the line after a label is one with
// text.
std::vector<std::string> errorLines(std::string_view output) {
    std::vector<std::string> out;
    for (const auto& raw : split(output, '\n')) {
        const auto line = trimSpace(raw);
        if (!line.empty() && !harmlessLine(line)) out.emplace_back(line);
    }
    return out;
}

namespace {

// The text after `label` on the first line holding it, or the line after it
// when nothing follows on the same line.
std::string afterLabel(const std::vector<std::string>& lines, std::string_view label) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t at = lines[i].find(label);
        if (at == std::string::npos) continue;
        std::string rest(trimSpace(std::string_view(lines[i]).substr(at + label.size())));
        // ssh puts the fingerprint on a line of its own below "sent by the remote host is", so an
        // empty rest means the value follows. On the last line there is nothing to follow and the
        // result stays empty.
        if (rest.empty() && i + 1 < lines.size()) rest = lines[i + 1];
        return rest;
    }
    return "";
}

// Builds the advice from what ssh printed about the key. Each of the three values may be missing,
// and its part is then left out or worded without it.
std::vector<std::string> changedKeyFix(const std::vector<std::string>& lines) {
    std::string fingerprint = afterLabel(lines, "sent by the remote host is");
    // ssh ends the fingerprint with a full stop, which would spoil a comparison by eye.
    if (fingerprint.ends_with(".")) fingerprint.pop_back();
    // From "Offending ECDSA key in /home/x/.ssh/known_hosts:3" this keeps "ECDSA key in
    // /home/x/.ssh/known_hosts:3", the file and line of the old record.
    const std::string offending = afterLabel(lines, "Offending ");
    // Some builds of ssh print a ready ssh-keygen command after this label; others do not, hence
    // the two endings below.
    const std::string remove = afterLabel(lines, "remove with:");
    std::vector<std::string> fix = {
        "The server shows another host key than the one recorded for it. Either",
        "someone is between this machine and the server (an attack), or the server",
        "was reinstalled or given a new key. Nothing was sent. Find out which before",
        "you go on; the check stays on.", ""};
    if (!fingerprint.empty()) fix.push_back("The server now shows:   " + fingerprint);
    if (!offending.empty()) fix.push_back("The recorded key is:    " + offending);
    fix.insert(
        fix.end(),
        {"", "Compare the fingerprint with the one the server's administrator reads on",
         "the server itself:", "", "    ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub", ""});
    if (!remove.empty()) {
        fix.push_back("Only when they match, remove the recorded line and connect again:");
        fix.push_back("");
        fix.push_back("    " + remove);
    } else {
        fix.push_back("Only when they match, remove the recorded line and connect again.");
    }
    return fix;
}

}  // namespace

// Sets Kind and Detail before the search, so that output no rule knows still comes back with its
// full text.
Diagnosis Client::Diagnose(std::string_view output) const {
    const auto lines = errorLines(output);
    // Joined with line breaks, so a pattern cannot match across the end of one line and the start
    // of the next.
    const std::string lower = toLowerAscii(join(lines, "\n"));
    Diagnosis d;
    d.Kind = "unknown";
    d.Detail = std::string(trimSpace(output));
    for (const auto& rule : rules()) {
        bool hit = false;
        for (const char* p : rule.patterns) hit = hit || lower.find(p) != std::string::npos;
        if (!hit) continue;
        d.Kind = rule.kind;
        d.Summary = rule.summary;
        if (rule.family != nullptr) {
            // The offer makes the summary specific, for example "... no cipher in common (the
            // server offers: aes128-cbc)". It is left out when the output does not name one.
            const std::string offer = offerOf(output);
            if (!offer.empty()) d.Summary += " (the server offers: " + offer + ")";
            d.Fix = algorithmFix(rule.family);
        } else if (d.Kind == "hostkey-changed") {
            // Takes the lines before lowering, since fingerprints and paths would be wrong in
            // lower case.
            d.Fix = changedKeyFix(lines);
        } else {
            d.Fix = rule.fix;
        }
        // "Warning: Identity file /k not accessible: No such file or directory." adds ": /k" to
        // the summary. If the line is worded differently the general summary stays.
        if (d.Kind == "key-file") {
            const std::string file = afterLabel(lines, "Identity file ");
            const size_t end = file.find(" not accessible");
            if (end != std::string::npos) d.Summary += ": " + file.substr(0, end);
        }
        return d;
    }
    // No rule matched: the first line that can carry an error serves as the summary. It is empty
    // only when filtering left no line at all.
    d.Summary = lines.empty() ? std::string() : lines.front();
    if (d.Summary.empty()) d.Summary = "the connection failed without a message";
    return d;
}

// Words a refused login by what was tried. Other kinds pass through unchanged, and so does a login
// with a key file and no password, for which the rule's own text already fits.
Diagnosis Client::Diagnose(std::string_view output, const Login& login) const {
    Diagnosis d = Diagnose(output);
    if (d.Kind != "auth") return d;
    if (login.password) {
        // When ssh never asked for the password, the password itself was not tested, and the
        // summary must not blame it.
        d.Summary = login.asked ? "the server did not accept the password"
                                : "the login was refused before the password could be given";
        // The key lines only help when a key took part.
        if (login.keyFile.empty()) d.Fix.clear();
    } else if (login.keyFile.empty()) {
        // With neither a key file nor a password, ssh tried its default or agent keys. The advice
        // about authorized_keys still applies and is kept.
        d.Summary =
            "the server accepted none of the keys ssh offered by itself (no key file "
            "was given)";
    }
    return d;
}

// In sshd_config a blank separates name and value, where the client's extra options use '='. The
// four blanks indent the lines as a block to copy into the file.
std::vector<std::string> SshdLegacyLines() {
    std::vector<std::string> lines;
    for (const auto& a : kLegacyAlgorithms)
        lines.push_back(fmt::format("    {} +{}", a.family, a.name));
    return lines;
}

// An old client cannot be given these options, so the advice moves to the server and lists the
// whole table, whichever family failed. For other clients it names just the failing family,
// written as Name=+algorithm, the form CommonArgs passes on after -o.
std::vector<std::string> Client::algorithmFix(std::string_view family) const {
    if (Old()) {
        std::vector<std::string> fix = {
            "This client (" + Version + ") is older than the option names, so this",
            "cannot be fixed on the client side: the remote sshd has to offer the",
            "old algorithms again. On the server, add this to /etc/ssh/sshd_config:", ""};
        std::ranges::copy(SshdLegacyLines(), std::back_inserter(fix));
        fix.insert(
            fix.end(),
            {"", "then reload it:  systemctl reload sshd", "",
             "Those algorithms are weak; do this on a lab machine you trust, and use a",
             "current OpenSSH (Windows 10 1809+ ships one in C:\\Windows\\System32\\OpenSSH)",
             "as the client instead when you can."});
        return fix;
    }
    return {"Either let the client offer the old algorithms - add this to the tool's",
            "extra options (Advanced... on the SFTP page):",
            "",
            "    " + std::string(family) + "=+" + oldAlgorithm(family),
            "",
            "or, if the server is the modern side, add the matching line to the",
            "server's /etc/ssh/sshd_config and reload sshd."};
}

// Puts each line of advice under the summary, indented by two blanks, with no line break at the
// end. Without advice the result is the summary alone.
std::string Diagnosis::Report() const {
    std::string s = Summary;
    for (const auto& f : Fix) s += "\n  " + f;
    return s;
}

}  // namespace kf::openssh

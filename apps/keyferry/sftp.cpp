/*
 * Supplies the texts and small decisions of the SFTP page: its help, the shell script that
 * installs a public key, the arguments for generating a key, and the wording of log lines. The
 * functions work on their arguments and keep no state apart from the help lines, which are built
 * once and then shared. Nothing here starts a client or opens a connection. The names and paths
 * shown follow one rule, remoteNameOr(), so a change there also reaches shownRemotePath().
 */
#include "sftp.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/files.h"
#include "base/text.h"
#include "transfer/transfer.h"

namespace kf::keyferry {

// The lines are built on the first call, which C++ makes safe across threads, and the reference
// stays valid for the rest of the run.
const std::vector<std::string>& sftpHelpLines() {
    static const std::vector<std::string> lines = [] {
        // Each entry is one displayed line, wrapped by hand, and an empty string is a blank line.
        // The text describes behaviour implemented elsewhere, such as the search order for the
        // client and the version limits, so a change there needs a change here.
        std::vector<std::string> text = {
            "When to use this page",
            "",
            "When the machine in the VNC window also answers ssh and sftp, this page sends",
            "the file over the network in seconds and compares the md5 on the remote side",
            "by itself. The typing page stays the fall-back: it only needs the keyboard of",
            "the VNC viewer, so it works where the network route does not.",
            "",
            "The page",
            "",
            "- File: the file to send. Browse... picks one; a file dropped onto the window",
            "  while this page is shown lands here too.",
            "- Host and Port: the address of the remote machine and its ssh port (22",
            "  unless its sshd was set up otherwise).",
            "- User and Password: the login on the remote machine. Leave the password",
            "  empty when you log in with a key (More settings...).",
            "- Upload over SFTP sends the file and checks it; Test connection only logs in",
            "  and runs one harmless command.",
            "- Stop ends a running upload.",
            "- More settings... holds what is set once: the OpenSSH folder, the key, the",
            "  folder and name on the remote side, host-key checking, the old algorithms",
            "  and extra options.",
            "",
            "The password goes to the OpenSSH client through the askpass program: keyferry",
            "starts itself again with the password in its environment and answers the",
            "client's prompt. The password is never put on a command line or into a file,",
            "and it is not saved: the field is empty each time the program starts. A",
            "client from 7.0 on is told to ask only once, so a typo costs one attempt, not",
            "three.",
            "",
            "The file goes into the folder set in More settings. When that is empty it",
            "goes into the login folder: /root for the user root, /home/ and the login for",
            "everybody else (/home/alice for alice). So an empty folder means the same as",
            "the login folder typed out, and an empty name means the local file name.",
            "The name is sent with letters, digits and . - _ + , only; any other",
            "character becomes _ (the log then shows the name that was used).",
            "",
            "Which OpenSSH is used depends on the Windows version. Windows 10 1809 and",
            "later, Windows 11 and Server 2019 and later bring their own client",
            "(C:\\Windows\\System32\\OpenSSH) and use it. Windows 7, Server 2008 R2 and the",
            "other older versions use the copy next to the program: an OpenSSH\\bin folder",
            "beside keyferry.exe, or ssh.exe, scp.exe and sftp.exe right beside it. When",
            "the first place has no client, the other one is tried, then the folders of",
            "PATH. An OpenSSH folder set in More settings wins over all of these: it is",
            "searched first (with its OpenSSH\\bin, ssh and bin subfolders), then the",
            "client Windows brings, then the folders of PATH.",
            "",
            "More settings contains",
            "",
            "- OpenSSH folder: where the client programs are. Find and Browse... only show",
            "  what a folder would give; nothing is stored before Save.",
            "- Key file: the private key to log in with. Generate key... writes",
            "  keyferry_rsa into the keys folder next to the program (in the PEM format",
            "  for an old client); a key already there is used as it is, never replaced.",
            "  \"Install the key with the keyboard route\" loads install_key.sh into the",
            "  typing page: upload it with the keyboard, then run  sh install_key.sh  in",
            "  the VNC terminal. Without a password the client runs in batch mode, so with",
            "  a key it never hangs on a prompt.",
            "- Folder and name on the remote side: see above.",
            "- Behaviour: host-key checking, the old algorithms and extra -o options.",
            "",
            "A password needs a server that allows password logins",
            "(PasswordAuthentication yes in its sshd_config) and a client that asks for",
            "it. Clients before 8.4 use the askpass program only when they run without a",
            "terminal; when the client never asked, the log says so.",
            "",
            "Options",
            "",
            "- Password: typed on the page, handed over by the askpass program, never",
            "  stored, tried once.",
            "- Key: chosen or generated in More settings; the remote login needs its",
            "  public key in ~/.ssh/authorized_keys. With neither a key nor a password,",
            "  ssh tries its own default keys.",
            "",
            "What the buttons do",
            "",
            "Test connection logs in with ssh, runs one harmless command (echo",
            "keyferry-ok) and logs the algorithms the two sides agreed on: key exchange,",
            "host key, ciphers and MACs. Nothing is written on the remote side.",
            "",
            "Upload over SFTP sends the file with scp when the client has it, otherwise",
            "with an sftp batch. Then it asks the remote side for the md5 with md5sum,",
            "md5 -q or openssl md5, whichever works first, and compares it with the md5",
            "of the local file. The log shows each client command that is run; the",
            "password is never part of one.",
            "",
            "Stop ends the client program that is running. The file on the remote side",
            "may then be incomplete; upload it again.",
            "",
            "In More settings, in more detail",
            "",
            "Check the host key: the server's key must be in the file known_hosts next to",
            "the program; an unknown or changed key stops the connection. The check is",
            "off by default, because a client before 7.6 cannot accept a new key once and",
            "check it from then on. With the check off a client from 7.6 on still records",
            "a key it sees for the first time and refuses one that has changed; an older",
            "client takes a key it has not seen before without asking.",
            "",
            "Also offer the old algorithms: for servers from before 2015. The client then",
            "also offers diffie-hellman-group14-sha1, ssh-rsa, aes128-cbc, hmac-sha1 and a",
            "few older ones. They are passed only to clients from 7.0 on, as older ones",
            "do not know the options that add them.",
            "",
            "Extra -o options: more client options as Option=Value, separated by spaces,",
            "for example Compression=yes. They are given to every client, old ones",
            "included. For an option the tool sets itself the tool's value wins, because",
            "ssh takes the first value it is given.",
            "",
            "An old client, and the one thing that really blocks it",
            "",
            "A very old client (before 7.0) may offer only algorithms that a current sshd",
            "has turned off. The connection then ends before the login with a message",
            "such as \"no matching host key type found\" or \"no matching key exchange",
            "method found\". This cannot be fixed on the client side, because the old",
            "client knows no newer algorithms. Either use a current client, or let the",
            "server offer the old algorithms again. On the server, add these lines to",
            "/etc/ssh/sshd_config:",
            "",
        };
        // The same lines as the client's diagnosis prints.
        std::ranges::copy(openssh::SshdLegacyLines(), std::back_inserter(text));
        // Appended after the server lines because the text reads on across them: the part before
        // ends with "add these lines" and this one resumes with "then reload sshd".
        text.insert(
            text.end(),
            {
                "",
                "then reload sshd (systemctl reload sshd). These algorithms are weak: do this",
                "only on a machine you trust. The program prints exactly these lines when it",
                "sees that failure, and warns when it finds an old client.",
                "",
                "What \"verified\" means",
                "",
                "\"Uploaded and verified.\" appears only when the md5 read on the remote side",
                "is the same as the md5 of the local file. Otherwise the log shows both values",
                "and the command that read the remote one, and the upload counts as failed. A",
                "file that arrived but whose md5 could not be read is reported as not checked.",
                "",
                "The same thing from a script",
                "",
                "The console program ferrycon uploads and checks the same way, without a",
                "window. In the program's folder (where the keys folder is), in cmd.exe:",
                "",
                "  ferrycon sftp -local report.tar.gz -host 192.168.1.20 -user root ^",
                "    -key keys\\keyferry_rsa -remote-dir /tmp -json",
                "",
                "(^ continues the command on the next line.) -json prints one JSON report.",
                "A password can come from an environment variable: -password-env NAME.",
                "-test only tries the connection; -find only shows which OpenSSH is used.",
                "Exit codes: 0 uploaded and verified, 1 the file arrived but its md5 differs,",
                "2 wrong command line, 3 the client, the file or the connection could not be",
                "used.",
            });
        return text;
    }();
    return lines;
}

// Joined with CR LF, the line break that Windows text boxes need; there is none after the last
// line.
std::string sftpHelpText() {
    return join(sftpHelpLines(), "\r\n");
}

// Returns the script as text with LF line ends, since a shell would take a CR as part of the
// command. The key goes inside single quotes in two places. It must be a single line without its
// line feed: grep reads a line feed in the pattern as a separator between patterns.
std::string installKeyScript(std::string_view publicKey) {
    // A single quote ends the quoted text, adds an escaped quote and reopens it.
    std::string k;
    // Inside single quotes the shell treats only the quote itself specially, so nothing else needs
    // escaping. A key comment of o'neil becomes o'\''neil, which the shell reads back as o'neil.
    for (char c : publicKey) {
        if (c == '\'')
            k += "'\\''";
        else
            k.push_back(c);
    }
    std::string s;
    s += "#!/bin/sh\n";
    s += "# keyferry: install the public key of the SFTP client on this machine.\n";
    s += "# Run it with:  sh install_key.sh\n";
    // Stops at the first command that fails, and treats an unset HOME as an error instead of
    // working on /.ssh at the root.
    s += "set -eu\n";
    s += "mkdir -p \"$HOME/.ssh\"\n";
    // With its usual strict checks sshd ignores the keys when others can write to this folder or
    // to authorized_keys, hence this line and the chmod 600 further down.
    s += "chmod 700 \"$HOME/.ssh\"\n";
    // Creates the file if it is missing and leaves existing keys alone, so the commands below have
    // a file to work on.
    s += "touch \"$HOME/.ssh/authorized_keys\"\n";
    // F compares literally, because a key may hold characters such as + and . that mean something
    // in a pattern; x demands the whole line, so a longer line that merely contains the key does
    // not count. Running the script twice therefore adds the key once.
    s += "if grep -qxF '" + k + "' \"$HOME/.ssh/authorized_keys\"; then\n";
    s += "  echo 'keyferry: the key is already installed'\n";
    s += "else\n";
    // A last line without its line feed would get the key glued onto it.
    s += "  if [ -s \"$HOME/.ssh/authorized_keys\" ] && "
         "[ -n \"$(tail -c 1 \"$HOME/.ssh/authorized_keys\")\" ]; then\n";
    // Command substitution strips trailing line feeds, so the test above finds text only when the
    // last byte is something else. The -s test leaves an empty file without a blank first line.
    s += "    echo >> \"$HOME/.ssh/authorized_keys\"\n";
    s += "  fi\n";
    // printf, not echo: dash's echo turns a backslash in the key's comment
    // (a Windows login such as CORP\nina) into a control character.
    s += "  printf '%s\\n' '" + k + "' >> \"$HOME/.ssh/authorized_keys\"\n";
    s += "  echo 'keyferry: key installed'\n";
    s += "fi\n";
    // Outside the if, so the mode is also set when the key was there already.
    s += "chmod 600 \"$HOME/.ssh/authorized_keys\"\n";
    // wc counts line feeds, so blank lines and comments are included in the number; it is not a
    // count of keys.
    s += "echo \"keyferry: authorized_keys now has $(wc -l < \"$HOME/.ssh/authorized_keys\") "
         "line(s)\"\n";
    return s;
}

// A name of blanks only counts as empty and gives way to the local file's base name; otherwise the
// name is used without its outer blanks. Nothing is replaced in it here.
std::string remoteNameOr(std::string_view localPath, std::string_view name) {
    const auto n = trimSpace(name);
    if (!n.empty()) return std::string(n);
    return baseName(std::string(localPath));
}

// Keeps the first line, for places with room for one: "login failed\ndetails" gives "login
// failed". A message that begins with a line feed is returned whole, since cutting it there would
// leave nothing. No error gives an empty string.
std::string shortError(const std::optional<Error>& err) {
    if (!err) return "";
    const std::string& text = err->message();
    const auto lf = text.find('\n');
    if (lf == std::string::npos || lf == 0) return text;
    return text.substr(0, lf);
}

// Each result starts with a space because it is appended to a sentence. The order matters: with
// both a password and a key file, only the password is mentioned.
std::string keyNote(const openssh::Target& t) {
    if (!trimSpace(t.Password).empty())
        return " - the password was handed over by the askpass program, so no key is needed";
    if (!t.KeyFile.empty()) return " with " + t.KeyFile;
    return " (no key file was given, so ssh used its own keys or the agent)";
}

// The arguments are a list, not a command line, so the empty string after -N has to reach
// ssh-keygen as an argument of its own. It means no passphrase, without which a login in batch
// mode would fail on a protected key. ssh-keygen asks before it overwrites a file, so keyPath
// should not exist yet.
std::vector<std::string> keygenArgs(const openssh::Client& c, const std::string& keyPath) {
    // A client from before 7.0 reads private keys in the PEM format only.
    if (c.Old()) return {"-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "", "-f", keyPath};
    return {"-q", "-t", "rsa", "-b", "3072", "-N", "", "-f", keyPath};
}

std::string hostDescription(const openssh::OSInfo& os) {
    std::string s = os.Name;
    // A major version of 0 stands for an unknown one; then only the name is returned, with no
    // claim about a built-in client.
    if (os.Major != 0)
        s += os.BuiltInOpenSSH ? " (brings its own OpenSSH)" : " (no OpenSSH of its own)";
    return s;
}

// Builds the path as the user should read it. Blanks around the folder are dropped, and the name
// follows remoteNameOr(). With no folder, no name and the local file report.tar.gz, the parts
// joined are ~ and report.tar.gz.
std::string shownRemotePath(std::string_view local, std::string_view remoteDir,
                            std::string_view remoteName) {
    std::string dir(trimSpace(remoteDir));
    // Without a folder the file goes where the login starts, wherever that is.
    if (dir.empty()) return transfer::RemotePath("~", remoteNameOr(local, remoteName));
    return transfer::RemotePath(dir, remoteNameOr(local, remoteName));
}

// Words the log line only; it stores nothing.
std::string settingsSavedLine(std::string_view opensshDir, std::string_view key,
                              std::string_view remoteDir) {
    auto shown = [](std::string_view v) {
        // An empty setting means that the program chooses, so it is shown as "(default)" instead
        // of leaving a gap. With just the folder /tmp set, the line reads: SFTP settings saved
        // (OpenSSH: (default), key: (default), folder: /tmp).
        return v.empty() ? std::string("(default)") : std::string(v);
    };
    return fmt::format("SFTP settings saved (OpenSSH: {}, key: {}, folder: {}).", shown(opensshDir),
                       shown(key), shown(remoteDir));
}

}  // namespace kf::keyferry

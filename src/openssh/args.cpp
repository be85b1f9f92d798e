/*
 * Turns a Target into argument lists for ssh, scp and sftp, and quotes the paths that go with
 * them. CommonArgs builds the options once, and the SFTP, SCP and SSH variants add their own
 * operands around them, so a changed option reaches all three programs. Three readers with
 * different rules see the paths: the remote shell (RemoteQuote, RemoteQuotePath), the sftp batch
 * reader (sftpPath) and the host:path syntax (RemoteSpec). Text quoted for one of them must not be
 * handed to another.
 */
#include <algorithm>

#include "base/sys.h"
#include "openssh/openssh.h"

namespace kf::openssh {

// Without a user the bare host is given, and ssh takes the login from its configuration or the
// local account.
std::string Target::Destination() const {
    return User.empty() ? Host : User + "@" + Host;
}

bool Target::UsesPassword() const {
    return !trimSpace(Password).empty();
}

// A key alone yields "publickey", so ssh does not fall back to asking for a password. With both,
// the key is tried first. keyboard-interactive goes along with password because many servers ask
// for the password that way.
std::string authenticationOrder(const std::string& keyFile, const std::string& password) {
    if (keyFile.empty() && password.empty()) return "publickey,password,keyboard-interactive";
    std::vector<std::string> methods;
    if (!keyFile.empty()) methods.push_back("publickey");
    if (!password.empty()) methods.push_back("password,keyboard-interactive");
    return join(methods, ",");
}

// Order matters: ssh keeps the first value it gets for a setting such as Port, so an extra option
// at the end adds settings but does not replace one already given here.
std::vector<std::string> Client::CommonArgs(const Target& t) const {
    std::vector<std::string> a;
    auto opt = [&](std::string setting) {
        a.push_back("-o");
        a.push_back(std::move(setting));
    };
    if (Modern()) {
        opt("ConnectTimeout=20");
        // An unanswered probe every 15 seconds, three times over, ends a dead connection after
        // about 45 seconds.
        opt("ServerAliveInterval=15");
        opt("ServerAliveCountMax=3");
        opt("PreferredAuthentications=" + authenticationOrder(t.KeyFile, t.Password));
        if (t.IdentityOnly) opt("IdentitiesOnly=yes");
    }
    if (!t.Password.empty()) {
        // One prompt, so that a wrong password fails at once instead of being asked for again.
        if (Modern()) opt("NumberOfPasswordPrompts=1");
    } else {
        // Nobody is there to answer a prompt; with BatchMode ssh fails instead of waiting for
        // input.
        opt("BatchMode=yes");
    }
    // accept-new exists from 7.6 on; an older client has no other way to take
    // a key it has not seen before.
    const bool acceptNew = Major > 7 || (Major == 7 && Minor >= 6);
    if (t.StrictHostKey) {
        opt("StrictHostKeyChecking=yes");
    } else {
        // accept-new records a host it has not seen but still refuses one whose key has changed.
        opt(acceptNew ? "StrictHostKeyChecking=accept-new" : "StrictHostKeyChecking=no");
    }
    if (!t.KnownHosts.empty()) opt("UserKnownHostsFile=" + t.KnownHosts);
    // Passed with -o because the short flag differs: ssh takes -p, scp and sftp take -P.
    if (t.Port > 0 && t.Port != 22) opt("Port=" + std::to_string(t.Port));
    if (!t.KeyFile.empty()) {
        a.push_back("-i");
        a.push_back(t.KeyFile);
    }
    if (t.LegacyAlgorithms && Modern()) {
        // The leading + appends to the client's default list; without it the old algorithms would
        // replace the current ones.
        opt("KexAlgorithms=+diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,"
            "diffie-hellman-group-exchange-sha1");
        opt("HostKeyAlgorithms=+ssh-rsa");
        opt("PubkeyAcceptedKeyTypes=+ssh-rsa");
        opt("MACs=+hmac-sha1,hmac-md5");
        opt("Ciphers=+aes128-cbc,3des-cbc");
    }
    for (const auto& extra : t.ExtraOptions) {
        const auto e = trimSpace(extra);
        if (!e.empty()) opt(std::string(e));
    }
    return a;
}

// The options have to stand before the destination, which ends option parsing.
std::vector<std::string> Client::SFTPArgs(const std::string& batchFile, const Target& t) const {
    std::vector<std::string> a{"-b", batchFile};
    for (auto& x : CommonArgs(t)) a.push_back(std::move(x));
    a.push_back(t.Destination());
    return a;
}

std::vector<std::string> Client::SCPArgs(const std::string& local, const std::string& remote,
                                         const Target& t) const {
    std::vector<std::string> a = CommonArgs(t);
    a.push_back(local);
    a.push_back(RemoteSpec(t.User, t.Host, remote));
    return a;
}

// The command is one argument, but the remote shell parses it again, so paths in it must already
// be quoted, for instance by RemoteQuotePath.
std::vector<std::string> Client::SSHArgs(const std::string& command, const Target& t) const {
    std::vector<std::string> a = CommonArgs(t);
    a.push_back(t.Destination());
    a.push_back(command);
    return a;
}

std::string RemoteSpec(const std::string& user, const std::string& host,
                       const std::string& remotePath) {
    std::string h = host;
    // The colons of an IPv6 address would be taken for the end of the host: ::1 with user root and
    // path /tmp/x becomes root@[::1]:/tmp/x.
    if (h.find(':') != std::string::npos && !startsWith(h, "[")) h = "[" + h + "]";
    return (user.empty() ? "" : user + "@") + h + ":" + remotePath;
}

// Replaces each character outside the plain ASCII set, so "a b.txt" becomes "a_b.txt" with
// unchanged false. Two different names can end up the same.
SafeName SafeRemoteName(std::string_view name) {
    SafeName out{"", true};
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == '+' ||
                          c == ',';
        if (keep) {
            out.name.push_back(char(c));
            ++i;
            continue;
        }
        out.unchanged = false;
        out.name.push_back('_');
        // One '_' per character: skip the continuation bytes of UTF-8.
        size_t len = 1;
        // A lead byte takes up to three continuation bytes with it; a stray continuation byte gets
        // a '_' of its own.
        if (c >= 0xC0) {
            while (i + len < name.size() &&
                   (static_cast<unsigned char>(name[i + len]) & 0xC0) == 0x80 && len < 4)
                ++len;
        }
        i += len;
    }
    return out;
}

std::string sftpPath(std::string_view path, bool windowsLocal) {
    // Inside double quotes the batch reader takes \" and \\ for the
    // characters themselves; glob characters there are already literal.
    std::string s = "\"";
    for (char c : path) {
        // On a Windows machine the backslash separates folders, so C:\a becomes "C:/a"; elsewhere
        // it is part of a name and is escaped.
        if (c == '\\' && windowsLocal) {
            s.push_back('/');
        } else {
            if (c == '"' || c == '\\') s.push_back('\\');
            s.push_back(c);
        }
    }
    return s + "\"";
}

std::string BatchPut(const std::string& local, const std::string& remote) {
    return "# written by keyferry; sftp reads this file with -b\n" +
           fmt::format("put {} {}\n", sftpPath(local, onWindows()), sftpPath(remote, false));
}

// Three ways to get the same digest, as systems differ in what they have. Their output differs
// too: md5sum prints the digest first, md5 -q prints it alone, openssl prints it last.
std::vector<std::string> VerifyCommands(const std::string& remotePath) {
    const std::string q = RemoteQuotePath(remotePath);
    return {"md5sum " + q, "md5 -q " + q, "openssl md5 " + q};
}

// Nothing is special to the shell inside single quotes except the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'. Empty text becomes '' so that the argument does
// not vanish.
std::string RemoteQuote(std::string_view text) {
    if (text.empty()) return "''";
    std::string s = "'";
    for (char c : text) {
        if (c == '\'') {
            s += "'\\''";
        } else {
            s.push_back(c);
        }
    }
    return s + "'";
}

// Splits "~deploy/a b" into home "~deploy" and rest "a b"; "~deploy" alone has an empty rest.
std::optional<TildePath> SplitTilde(std::string_view path) {
    if (!path.starts_with('~')) return std::nullopt;
    const size_t slash = std::min(path.find('/'), path.size());
    const std::string_view login = path.substr(1, slash - 1);
    // Only a plain login name may reach the shell unquoted. It starts with a
    // letter or an underscore: bash reads "~0", "~-" and "~+1" as folders of
    // its directory stack, where dash looks for an account of that name.
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    const bool plain =
        !login.empty() && letter(login.front()) && std::ranges::all_of(login, [&](char c) {
            return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
        });
    if (!plain) return std::nullopt;
    return TildePath{std::string(path.substr(0, slash)),
                     std::string(path.substr(std::min(slash + 1, path.size())))};
}

std::string RemoteQuotePath(std::string_view path) {
    const auto t = SplitTilde(path);
    if (!t) return RemoteQuote(path);
    // The shell expands a tilde only when everything up to the first slash is unquoted, so just
    // the rest is quoted: ~deploy/'a b'.
    return t->home + "/" + (t->rest.empty() ? "" : RemoteQuote(t->rest));
}

}  // namespace kf::openssh

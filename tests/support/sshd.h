/*
 * Sets up a temporary folder with keys and a configuration, creates a random local account, and
 * runs sshd on a free loopback port from a background thread. Set sftp before start, which writes
 * the configuration; the getters have useful values only after start. A failed start returns its
 * reason and leaves what it made so far to stop, which goes by the recorded state to undo it. Call
 * stop before the object goes away, since destroying a std::thread that is still joinable ends the
 * whole process.
 */
#pragma once
// A real sshd on 127.0.0.1 for end-to-end tests (POSIX, needs root): a
// throwaway host key, configuration and account, all removed again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/process.h"

namespace kf::test {

// A port that nothing listens on right now.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port in this address stays 0, which asks the kernel to pick a free one; getsockname then
    // reads back which it was. When either call fails, the result is 0.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Makes a full TCP connection and drops it at once, so the server sees each successful probe as a
// client that leaves without logging in.
inline bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Runs a program to its end; the error text when it failed.
inline std::string runTool(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = "") {
    ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.input = input;
    // Two failures are told apart: the program could not be run at all, or it ran and ended with a
    // nonzero code, in which case its standard error is part of the text.
    auto r = runProcess(spec);
    if (!r) return r.error().message();
    if (r->exitCode != 0) return program + " failed: " + r->err;
    return "";
}

class Sshd {
  public:
    bool sftp = true;  // false: a server without an SFTP subsystem

    // Empty when everything is up; otherwise why not.
    std::string start() {
        if (::geteuid() != 0) return "needs root (a throwaway account is created)";
        if (!std::filesystem::exists("/usr/sbin/sshd")) return "no /usr/sbin/sshd";
        auto dir = makeTempDir("kf-sshd-*");
        if (!dir) return dir.error().message();
        dir_ = *dir;
        // sshd reads the authorized keys with the rights of the account that logs in, so that
        // account must be able to pass through this folder.
        std::filesystem::permissions(dir_, std::filesystem::perms(0755));
        std::mt19937 rng(std::random_device{}());
        // The number lies between 0 and 99999, which keeps the name short. The password has no
        // colon or line break, either of which would upset the "user:password" line given to
        // chpasswd.
        user_ = "kfsftp" + std::to_string(rng() % 100000);
        password_ = "Kf-" + std::to_string(rng()) + "-pw";
        // The order matters from here on: keys names a file after the account, and config needs
        // the port, the account and the folder.
        if (auto e = account(); !e.empty()) return e;
        if (auto e = keys(); !e.empty()) return e;
        port_ = freePort();
        // An sshd built to use this folder for privilege separation will not start without it. The
        // flag makes stop remove it only when it was created here.
        if (!std::filesystem::exists("/run/sshd")) {
            std::filesystem::create_directories("/run/sshd");
            madeRunDir_ = true;
        }
        if (auto st = writeFile(dir_ + "/sshd_config", config(), 0600); !st)
            return st.error().message();
        // runProcess returns only when sshd ends, hence the thread. It captures this, so the
        // object must stay where it is until stop has joined the thread.
        server_ = std::thread([this] {
            ProcessSpec spec;
            spec.program = "/usr/sbin/sshd";
            // -D keeps sshd in the foreground, so the process started here is the server itself
            // and cancelling reaches it. -e sends its log to standard error, which ends up in
            // log_.
            spec.args = {"-D", "-e", "-f", dir_ + "/sshd_config"};
            spec.cancel = stop_;
            if (auto r = runProcess(spec)) log_ = r->err;
        });
        // Up to 500 probes with 10 ms between them give the server about five seconds to come up.
        // It stops at the first success, and the last line probes once more for the verdict.
        for (int i = 0; i < 500 && !accepts(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return accepts(port_) ? "" : "sshd did not start listening";
    }

    // The server must be gone before its account and files are removed, so the thread is joined
    // first. The join also makes log_ complete and free to read.
    void stop() {
        stop_.cancel();
        if (server_.joinable()) server_.join();
        if (!user_.empty() && created_) runTool("/usr/sbin/userdel", {"-r", "-f", user_});
        if (madeRunDir_) std::filesystem::remove("/run/sshd");
        if (!dir_.empty()) removeAll(dir_);
    }

    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& dir() const { return dir_; }
    // Relies on useradd placing home folders below /home, as no other place is given to it.
    std::string home() const { return "/home/" + user_; }
    std::string key() const { return dir_ + "/client_key"; }
    // Gives only a path; nothing in this class creates the file.
    std::string knownHosts() const { return dir_ + "/known_hosts"; }
    int port() const { return port_; }
    // Filled when sshd has ended, so read it after stop and not while the server runs.
    const std::string& log() const { return log_; }

    // Makes `path` (below the home folder) belong to the test account.
    std::string own(const std::string& path) const {
        // The group has the same name as the account, which relies on useradd giving each user a
        // group of its own.
        return runTool("/bin/chown", {"-R", user_ + ":" + user_, path});
    }

  private:
    std::string account() {
        if (auto e = runTool("/usr/sbin/useradd", {"-m", "-s", "/bin/sh", user_}); !e.empty())
            return e;
        // Set before the password is, so that stop deletes the account even when chpasswd fails.
        created_ = true;
        // The password goes through standard input and so does not show up in the process list.
        return runTool("/usr/sbin/chpasswd", {}, user_ + ":" + password_ + "\n");
    }

    std::string keys() {
        // Each round makes a pair, for example client_key and client_key.pub, in the temporary
        // folder.
        for (const char* k : {"host_key", "client_key"}) {
            if (auto e = runTool("/usr/bin/ssh-keygen",
                                 {"-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/" + k});
                !e.empty())
                return e;
        }
        auto pub = readFile(key() + ".pub");
        if (!pub) return pub.error().message();
        if (auto st = mkdirAll(dir_ + "/keys", 0755); !st) return st.error().message();
        // The file bears the account's name because AuthorizedKeysFile in the configuration ends
        // in "/keys/%u", where sshd puts in the name of the user logging in.
        if (auto st = writeFile(dir_ + "/keys/" + user_, *pub, 0644); !st)
            return st.error().message();
        return "";
    }

    // StrictModes is off because the key files lie in a temporary folder and not in the account's
    // home, where the ownership and mode checks could turn them down. Only the throwaway account
    // may log in. internal-sftp runs inside sshd, so no separate SFTP server program is needed;
    // with sftp false the line is left out and requests for that subsystem fail.
    std::string config() const {
        return "Port " + std::to_string(port_) +
               "\n"
               "ListenAddress 127.0.0.1\n"
               "HostKey " +
               dir_ +
               "/host_key\n"
               "PidFile none\n"
               "AuthorizedKeysFile " +
               dir_ +
               "/keys/%u\n"
               "StrictModes no\n"
               "UsePAM yes\n"
               "PasswordAuthentication yes\n"
               "KbdInteractiveAuthentication no\n"
               "PubkeyAuthentication yes\n"
               "PermitRootLogin no\n"
               "AllowUsers " +
               user_ +
               "\n"
               "PermitUserEnvironment yes\n"
               "PrintMotd no\n"
               "UseDNS no\n"
               "MaxStartups 50\n" +
               std::string(sftp ? "Subsystem sftp internal-sftp\n" : "");
    }

    std::string dir_, user_, password_, log_;
    int port_ = 0;
    bool created_ = false;
    bool madeRunDir_ = false;
    CancelToken stop_;
    std::thread server_;
};

}  // namespace kf::test

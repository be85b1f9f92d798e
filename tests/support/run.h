/*
 * Starts a child with pipes in place of its three standard streams, feeds it input while
 * collecting both outputs, then waits for it and reports how it ended. One poll loop serves all
 * the pipes, so a child that fills its output before reading all its input does not stall the
 * test. The caller fills a RunSpec and gets a RunResult by value. The command of a Program forms
 * the front of such an argument vector, and the test's own arguments follow it.
 */
#pragma once
// Runs a program as a child process for end-to-end tests (POSIX only): exact
// argument vector, optional standard input, both output streams captured.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kf::test {

// The code stays -1 when the pipes cannot be made or the program cannot be started; in the second
// case err holds the reason.
struct RunResult {
    int code = -1;  // exit code, or 128 + signal
    std::string out;
    std::string err;
};

struct RunSpec {
    std::vector<std::string> argv;
    std::string input;             // written to standard input, then closed
    std::string cwd;               // empty: the test's own
    std::vector<std::string> env;  // NAME=VALUE entries added to (or replacing in) the environment
};

// Needs at least one entry in argv, because at(0) throws on an empty vector. Returns only after
// both output streams have ended and the child has been reaped.
inline RunResult run(const RunSpec& spec) {
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child carries out these actions in the order they were added, so the pipe ends must be
    // duplicated onto 0, 1 and 2 before the originals are closed.
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    // A copy of inPipe[1] left open in the child would keep its own standard input from ever
    // reaching end of file.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
        posix_spawn_file_actions_addclose(&fa, fd);
    std::string prog = spec.argv.at(0);
    if (!spec.cwd.empty()) {
        // The child changes folder before it looks up the program, so a relative path with a slash
        // is first made absolute against the test's folder. A bare name such as "ls" is left alone
        // for the PATH search.
        posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());
        if (prog.find('/') != std::string::npos && prog[0] != '/')
            prog = std::filesystem::absolute(prog).string();
    }
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // The comparison includes the "=", so an added "A=1" replaces "A=0" but leaves "AB=2" in
        // place.
        for (const auto& add : spec.env)
            if (entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1))
                replaced = true;
        if (!replaced) envs.push_back(entry);
    }
    for (const auto& add : spec.env) envs.push_back(add);
    // These hold bare pointers into the strings of spec.argv, prog and envs, so none of those may
    // change before the spawn returns.
    std::vector<char*> argv, envp;
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    argv[0] = prog.data();
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up the child's ends: while it still held outPipe[1] or errPipe[1], the
    // reads below would never see end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult r;
    // posix_spawnp returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        r.err = std::string("cannot start ") + prog + ": " + std::strerror(rc);
        return r;
    }
    size_t written = 0;
    if (spec.input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    } else {
        // Poll reports room for some bytes, not for the whole input. A blocking write of a large
        // input could stall here while the child waits for its output to be read.
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    bool outOpen = true, errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        // A negative descriptor is skipped by poll, so the entry for standard input goes quiet
        // once inPipe[1] is -1.
        pollfd fds[3] = {{outPipe[0], short(outOpen ? POLLIN : 0), 0},
                         {errPipe[0], short(errOpen ? POLLIN : 0), 0},
                         {inPipe[1], short(inPipe[1] >= 0 ? POLLOUT : 0), 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (inPipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(inPipe[1], spec.input.data() + written, spec.input.size() - written);
            if (n > 0) written += size_t(n);
            // EAGAIN means the pipe is full for now and the write is tried again later. After
            // another error the rest of the input is given up, which closes the pipe just below.
            if (n < 0 && errno != EAGAIN) written = spec.input.size();
            if (written >= spec.input.size()) {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            // The end of a stream can arrive as POLLHUP without POLLIN, so that also leads to a
            // read, whose 0 marks the stream as finished.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that exits with 3 gives 3; one killed by signal 9 gives 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A console program under test: the native build, and the Windows build
// under Wine where the cross build and Wine are present.
struct Program {
    std::string label;                 // "linux" or "wine"
    std::vector<std::string> command;  // what to put before the arguments
};

// The native program is listed whether or not it exists. The Wine entry needs the .exe to be there
// and KF_NO_WINE to be unset; even an empty value of that variable turns it off.
inline std::vector<Program> consolePrograms(const std::string& buildDir,
                                            const std::string& windowsBuildDir,
                                            const std::string& sourceDir,
                                            const std::string& relPath) {
    std::vector<Program> ps{{"linux", {buildDir + "/" + relPath}}};
    std::string exe = windowsBuildDir + "/" + relPath + ".exe";
    if (std::filesystem::exists(exe) && std::getenv("KF_NO_WINE") == nullptr)
        ps.push_back({"wine", {sourceDir + "/tests/win/run-wine", exe}});
    return ps;
}

}  // namespace kf::test

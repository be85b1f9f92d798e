/*
 * Runs a child process with posix_spawn and collects its output. runProcess sets up the pipes,
 * signals and environment, starts the child in its own session and hands the parent's pipe ends to
 * Child::wait. That is a single-threaded loop which polls the pipes, checks the token and watches
 * for the child's exit. The child is reaped last, after its group has been killed.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/files.h"
#include "base/process.h"

extern char** environ;

namespace kf {
namespace {

// After the child ends, descendants that still hold its output open get this
// long before they are killed with the rest of the group.
constexpr auto kLingerGrace = std::chrono::seconds(2);
// Bounds how long the loop sleeps before it looks at the token and the child's exit again.
constexpr int kPollMs = 20;

// Owns a descriptor and closes it once; -1 means none.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Close-on-exec keeps these descriptors out of children started elsewhere in the process. The
// child's own copies are made with dup2, which clears the flag.
struct Pipe {
    Fd read, write;
    bool open() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return false;
        read.fd = p[0];
        write.fd = p[1];
        return true;
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
};

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

Error startError(const std::string& program, int err) {
    return wrapf(ErrCannotStart, "{}: {}", program, errnoText(err));
}

// Writes without letting a closed pipe raise SIGPIPE in this process.
ssize_t writeNoSigpipe(int fd, const char* data, size_t n) {
    // SIGPIPE from a write goes to the calling thread, so with the signal blocked it stays
    // pending. sigtimedwait with a zero timeout then removes it before the old mask returns. errno
    // is saved because the calls in between may change it.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    const ssize_t w = ::write(fd, data, n);
    const int saved = errno;
    if (w < 0 && saved == EPIPE) {
        const timespec zero{0, 0};
        sigtimedwait(&block, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return w;
}

// The child after posix_spawn: streams are pumped until both outputs are
// closed and the child has ended, or the token ends.
class Child {
  public:
    // Keeps references only: the spec and the three descriptors must outlive this object.
    Child(pid_t pid, const ProcessSpec& spec, Fd& in, Fd& out, Fd& err)
        : pid_(pid), spec_(spec), in_(in), out_(out), err_(err) {}

    ProcessResult wait() {
        if (spec_.input.empty()) in_.reset();
        // A blocking write could hang on a child that isn't reading its input because it waits for
        // its own output to be read.
        if (in_.fd >= 0) ::fcntl(in_.fd, F_SETFL, O_NONBLOCK);
        while (out_.fd >= 0 || err_.fd >= 0 || !exited_) {
            if (!killed_) checkToken();
            pumpOnce();
            if (!exited_) exited_ = hasExited();
            if (exited_) lingerCheck();
        }
        ::kill(-pid_, SIGKILL);  // nothing of the group outlives the run
        int status = 0;
        // Collects the status only now, after the group was killed; an interrupted call is
        // repeated.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return std::move(result_);
    }

  private:
    // The negative id addresses the whole group, which has the child's pid because the child leads
    // its own session. The outputs stay open, so the loop can still read what was written before.
    void killGroup() {
        ::kill(-pid_, SIGKILL);
        killed_ = true;
        in_.reset();
    }

    void checkToken() {
        // The one place that sets stopped; a kill after the grace period leaves it empty.
        if (auto why = spec_.cancel.reason()) {
            result_.stopped = *why;
            killGroup();
        }
    }

    // Descendants holding the output open are killed after a grace period;
    // one that left the group is not waited for at all after a second one.
    void lingerCheck() {
        // Runs on each turn after the exit. The first call notes the time, past 2 seconds the
        // group is killed, and past 4 seconds the outputs are closed even if someone still holds
        // them.
        const auto now = std::chrono::steady_clock::now();
        if (!exitSeen_) {
            exitSeen_ = now;
        } else if (!killed_ && now - *exitSeen_ > kLingerGrace) {
            killGroup();
        } else if (now - *exitSeen_ > 2 * kLingerGrace) {
            out_.reset();
            err_.reset();
        }
    }

    // Reaped later: a zombie keeps the process group id from being reused.
    bool hasExited() {
        siginfo_t info{};
        // A failed call counts as an exit, so the loop can't wait forever for a child it can't
        // query. With WNOHANG a running child leaves si_pid at the zero set above.
        if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
        return info.si_pid == pid_;
    }

    void pumpOnce() {
        // poll ignores negative descriptors, so closed streams need no special case. With all
        // three closed it is just a short sleep.
        pollfd fds[3] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}, {in_.fd, POLLOUT, 0}};
        if (::poll(fds, 3, kPollMs) < 0) return;
        char buf[65536];
        Fd* outs[2] = {&out_, &err_};
        std::string* sinks[2] = {&result_.out, &result_.err};
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read as well: data may still be in the pipe, and only a read of 0 bytes
            // marks the end.
            if (outs[i]->fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(outs[i]->fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                outs[i]->reset();
            }
        }
        if (in_.fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) feedInput();
    }

    void feedInput() {
        const auto& text = spec_.input;
        const ssize_t n = writeNoSigpipe(in_.fd, text.data() + written_, text.size() - written_);
        if (n > 0) written_ += size_t(n);
        // A full pipe or an interrupted call is tried again on a later turn. Other errors, such as
        // a child that closed its input, drop the rest of the text. Closing after the last byte
        // gives the child its end of input.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written_ >= text.size()) in_.reset();
    }

    pid_t pid_;
    const ProcessSpec& spec_;
    Fd& in_;
    Fd& out_;
    Fd& err_;
    ProcessResult result_;
    size_t written_ = 0;
    bool exited_ = false;
    bool killed_ = false;
    std::optional<std::chrono::steady_clock::time_point> exitSeen_;
};

}  // namespace

Expected<ProcessResult> runProcess(const ProcessSpec& spec) {
    if (spec.program.empty()) return fail(wrapf(ErrCannotStart, "no program was named"));
    // A token that ended beforehand yields an error wrapping its reason, not ErrCannotStart.
    if (auto why = spec.cancel.reason()) return fail(wrapf(*why, "{}: {}", spec.program, *why));
    Pipe in, out, err;
    if (!out.open() || !err.open() || (!spec.input.empty() && !in.open()))
        return fail(startError(spec.program, errno));

    SpawnSetup setup;
    if (spec.input.empty()) {
        posix_spawn_file_actions_addopen(&setup.fa, 0, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&setup.fa, in.read.fd, 0);
    }
    posix_spawn_file_actions_adddup2(&setup.fa, out.write.fd, 1);
    posix_spawn_file_actions_adddup2(&setup.fa, err.write.fd, 2);
    // A session of its own: no controlling terminal (so no client can prompt
    // on it) and one process group to kill as a whole.
    sigset_t none, all;
    // The child starts with no signal blocked and default handling, whatever this process has set;
    // otherwise it would inherit blocked and ignored signals.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env = currentEnvironment();
    if (!spec.env.empty()) env = mergeEnvironment(env, spec.env, false);
    std::vector<char*> argv{const_cast<char*>(spec.program.c_str())};
    for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // These pointers refer into the strings of env, which must not change until the spawn is done.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, spec.program.c_str(), &setup.fa, &setup.attr, argv.data(), envp.data());
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) return fail(startError(spec.program, rc));
    // The child has its own copies now. If the write ends stayed open here, the outputs would
    // never report their end.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    return Child(pid, spec, in.write, out.read, err.read).wait();
}

}  // namespace kf

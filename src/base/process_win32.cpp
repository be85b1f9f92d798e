/*
 * Runs a child process with CreateProcessW and collects its output. runProcess builds the pipes,
 * command line and environment, starts the child suspended, puts it in a job object and then lets
 * it run. Child::wait polls both output pipes on the calling thread while a second thread feeds
 * the input, and checks the token between reads. At the end the job is terminated and the writer
 * joined before the exit code is read.
 */
#include <windows.h>

#include <algorithm>
#include <thread>

#include "base/process.h"
#include "base/winstr.h"

namespace kf {
namespace {

// After the child ends, descendants that still hold its output open get this
// long before the job ends them.
constexpr auto kLingerGrace = std::chrono::seconds(2);
// The longest pause between two looks at the pipes when nothing was read.
constexpr DWORD kIdleMs = 10;
constexpr DWORD kStatusDllNotFound = 0xC0000135;

// Owns a Win32 handle. Both null and INVALID_HANDLE_VALUE count as empty, because CreateFileW
// reports failure with the latter and CreateJobObjectW with the former.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.release();
        }
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    // Lets an API fill the slot directly. A handle already held would be overwritten without being
    // closed, so call it on an empty object.
    HANDLE* out() { return &h_; }
    explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (*this) CloseHandle(h_);
        h_ = nullptr;
    }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }

  private:
    HANDLE h_ = nullptr;
};

Error startError(const std::string& program, DWORD code) {
    return wrapf(ErrCannotStart, "{}: {}", program, systemMessage(code));
}

// The quoting rules of the C runtime's command-line parser.
std::wstring quoteArg(const std::wstring& a) {
    // An empty argument has to be quoted too, or it would vanish from the command line.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are special only in front of a quote. One backslash and a quote become three
        // backslashes and a quote: a doubled backslash plus the escape for the quote. Before other
        // characters the count stays as it was.
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q.push_back(c);
    }
    q.append(2 * slashes, L'\\');
    q.push_back(L'"');
    return q;
}

// Builds the block CreateProcessW expects: entries that each end in a null character, with one
// more null after the last.
std::wstring environmentBlock(const std::vector<std::string>& overlay) {
    std::vector<std::string> base;
    if (LPWCH block = GetEnvironmentStringsW()) {
        // The system's block has the same layout, so an empty string marks its end.
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) base.push_back(fromWide(p));
        FreeEnvironmentStringsW(block);
    }
    std::wstring out;
    for (const auto& e : mergeEnvironment(base, overlay, true)) {
        out += toWide(e);
        out.push_back(L'\0');
    }
    // A block without entries still needs two null characters.
    if (out.empty()) out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

struct Pipe {
    Handle read, write;
    // `childReads`: the child gets the read end, else the write end.
    bool open(bool childReads) {
        // CreatePipe makes both ends inheritable here, and the parent's end is then taken out
        // again. If the child inherited the write end of its own input, it would never see the end
        // of that input.
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        if (!CreatePipe(read.out(), write.out(), &sa, 1 << 16)) return false;
        SetHandleInformation(childReads ? write.get() : read.get(), HANDLE_FLAG_INHERIT, 0);
        return true;
    }
};

// Limits inheritance to the three standard handles, so a child started at
// the same time by another thread cannot keep these pipes open.
class HandleList {
  public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        // This first call is expected to fail; it only reports the size the list needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buf_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
        // The attribute list keeps a pointer to the handle array instead of a copy, so handles_
        // must live and stay unchanged until the process has been created.
        ok_ =
            InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
            UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    ~HandleList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    // Null when the setup failed; runProcess then starts the child without the extended
    // attributes.
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return ok_ ? list_ : nullptr; }

  private:
    std::vector<HANDLE> handles_;
    std::vector<char> buf_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ok_ = false;
};

// A job that ends every process in it when its handle closes.
Handle makeJob() {
    // Gives an empty handle when the job can't be created or configured; the run goes on without
    // one.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof(info)))
        job.reset();
    return job;
}

// One output pipe, read without blocking so the wait loop stays responsive.
struct Reader {
    Handle pipe;
    std::string* sink;
    // Whether anything was read; a closed pipe is closed here too.
    bool pump() {
        if (!pipe) return false;
        DWORD avail = 0;
        // Fails once the write ends are closed and the data is used up, which is how the end of
        // the output is noticed.
        if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &avail, nullptr)) {
            pipe.reset();
            return false;
        }
        if (avail == 0) return false;
        char buf[65536];
        DWORD got = 0;
        // Asks for no more than what is already there, so the read doesn't block.
        if (!ReadFile(pipe.get(), buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr)) {
            pipe.reset();
            return false;
        }
        sink->append(buf, got);
        return got > 0;
    }
};

class Child {
  public:
    // Takes over both handles in pi as well as the job, but keeps only a reference to the spec,
    // which must outlive this object.
    Child(PROCESS_INFORMATION pi, Handle job, const ProcessSpec& spec)
        : proc_(pi.hProcess), thread_(pi.hThread), job_(std::move(job)), spec_(spec) {}

    ProcessResult wait(Handle out, Handle err, Handle in) {
        Reader readers[2] = {{Handle(out.release()), &result_.out},
                             {Handle(err.release()), &result_.err}};
        std::thread writer;
        // A write to a full pipe blocks, so it gets a thread of its own; on this one it could stop
        // the reading while the child waits for its output to be taken. The thread owns the handle
        // from here on, and refers to the input text until it is joined.
        if (in) writer = std::thread(feed, in.release(), std::cref(spec_.input));
        bool exited = false;
        while (readers[0].pipe || readers[1].pipe || !exited) {
            // The single | is deliberate: || would skip the second pipe whenever the first had
            // data.
            const bool got = readers[0].pump() | readers[1].pump();
            if (!exited) exited = WaitForSingleObject(proc_.get(), 0) == WAIT_OBJECT_0;
            if (!killed_) {
                if (auto why = spec_.cancel.reason()) {
                    result_.stopped = *why;
                    kill();
                }
            }
            if (exited) linger(readers);
            // Waiting on the process instead of sleeping lets the child's exit end the pause
            // early.
            if (!got) WaitForSingleObject(proc_.get(), kIdleMs);
        }
        kill();  // nothing of the tree outlives the run
        // Joined after the kill: once the processes holding the read end are gone, a blocked write
        // fails and the thread can finish.
        if (writer.joinable()) writer.join();
        DWORD code = 0;
        GetExitCodeProcess(proc_.get(), &code);
        result_.exitCode = int(code);
        return std::move(result_);
    }

  private:
    // Writes in pieces of at most 64 KiB, which also keeps the length within a DWORD. A failed
    // write, such as after the child closed its input, drops the rest. Closing the handle tells
    // the child that the input is over.
    static void feed(HANDLE h, const std::string& text) {
        size_t done = 0;
        while (done < text.size()) {
            DWORD n = 0;
            const DWORD chunk = DWORD(std::min<size_t>(text.size() - done, 1 << 16));
            if (!WriteFile(h, text.data() + done, chunk, &n, nullptr)) break;
            done += n;
        }
        CloseHandle(h);
    }

    // With a job the whole tree ends, and calling it again is harmless. Without one only the child
    // itself is ended, and only once.
    void kill() {
        if (job_) {
            TerminateJobObject(job_.get(), 1);
        } else if (!killed_) {
            TerminateProcess(proc_.get(), 1);
        }
        killed_ = true;
    }

    // Counts from the first turn that saw the exit: past 2 seconds it kills, past 4 it closes the
    // pipes unread. It has its own flag because killed_ may already be set by the token.
    void linger(Reader (&readers)[2]) {
        const auto now = std::chrono::steady_clock::now();
        if (!exitSeen_) {
            exitSeen_ = now;
        } else if (!lingerKilled_ && now - *exitSeen_ > kLingerGrace) {
            kill();
            lingerKilled_ = true;
        } else if (now - *exitSeen_ > 2 * kLingerGrace) {
            readers[0].pipe.reset();
            readers[1].pipe.reset();
        }
    }

    Handle proc_, thread_, job_;
    const ProcessSpec& spec_;
    ProcessResult result_;
    bool killed_ = false;
    bool lingerKilled_ = false;
    std::optional<std::chrono::steady_clock::time_point> exitSeen_;
};

}  // namespace

Expected<ProcessResult> runProcess(const ProcessSpec& spec) {
    if (spec.program.empty()) return fail(wrapf(ErrCannotStart, "no program was named"));
    if (auto why = spec.cancel.reason()) return fail(wrapf(*why, "{}: {}", spec.program, *why));
    Pipe out, err, in;
    Handle nul;
    if (!out.open(false) || !err.open(false)) return fail(startError(spec.program, GetLastError()));
    if (spec.input.empty()) {
        // The handle must be inheritable to serve as the child's standard input.
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        nul = Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                 OPEN_EXISTING, 0, nullptr));
        if (!nul) return fail(startError(spec.program, GetLastError()));
    } else if (!in.open(true)) {
        return fail(startError(spec.program, GetLastError()));
    }
    const HANDLE stdIn = spec.input.empty() ? nul.get() : in.read.get();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = stdIn;
    si.StartupInfo.hStdOutput = out.write.get();
    si.StartupInfo.hStdError = err.write.get();
    if (spec.hideWindow) {
        si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
        si.StartupInfo.wShowWindow = SW_HIDE;
    }
    // Must stay alive until CreateProcessW has returned, as the startup data points into it.
    HandleList inherit({stdIn, out.write.get(), err.write.get()});
    si.lpAttributeList = inherit.get();

    const std::wstring app = toWide(spec.program);
    // The command line repeats the program as its first argument, while app names the file to
    // start. CreateProcessW may write to the command line, hence the modifiable buffer.
    std::wstring cmd = quoteArg(app);
    for (const auto& a : spec.args) cmd += L" " + quoteArg(toWide(a));
    std::wstring env;
    // Left empty without an overlay, which passes a null pointer below and lets the child inherit
    // the environment as it is.
    if (!spec.env.empty()) env = environmentBlock(spec.env);

    // Suspended until it is in the job, so none of its children escapes it.
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (si.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                        env.empty() ? nullptr : env.data(), nullptr, &si.StartupInfo, &pi))
        return fail(startError(spec.program, GetLastError()));
    Handle job = makeJob();
    // When the child can't be put in the job, the empty handle makes Child::kill fall back to
    // ending just that process.
    if (job && !AssignProcessToJobObject(job.get(), pi.hProcess)) job.reset();
    ResumeThread(pi.hThread);
    // The child holds its own copies. An open write end here would keep the output pipes from ever
    // reporting their end.
    out.write.reset();
    err.write.reset();
    in.read.reset();
    nul.reset();

    ProcessResult r = Child(pi, std::move(job), spec)
                          .wait(Handle(out.read.release()), Handle(err.read.release()),
                                Handle(in.write.release()));
    // A program whose DLLs are missing ends before it runs: it never started.
    if (DWORD(r.exitCode) == kStatusDllNotFound && !r.stopped)
        return fail(wrapf(ErrCannotStart,
                          "{}: a DLL it needs was not found (exit status 0xc0000135)",
                          spec.program));
    return r;
}

}  // namespace kf

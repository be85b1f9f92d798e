/*
 * Converts between UTF-8 strings and filesystem paths, and builds path checks, temporary folders,
 * chunked reads and replacing writes on top. Both ways of writing fill a file with a random name
 * in the target's own folder and rename it at the end: writeFileAtomic in one call, PendingFile
 * over write, close and commit. Failures come back as errors whose text is taken from errno or an
 * error_code.
 */
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace kf {
namespace fs = std::filesystem;

fs::path u8path(std::string_view utf8) {
    // char8_t makes the path read the bytes as UTF-8; plain char would mean the platform's own
    // narrow encoding.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathText(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string errnoText(int err) {
    std::string s = std::strerror(err);
    // A text that starts with two capitals is left alone, as it probably opens with an acronym.
    // "No such file" becomes "no such file".
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = char(s[0] - 'A' + 'a');
    return s;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    // An absolute name replaces dir altogether, as the path operator defines it; pathInside tests
    // for that first.
    return pathText(u8path(dir) / u8path(name));
}

bool leavesFolder(const std::string& name) {
    const fs::path p = u8path(name);
    if (p.has_root_name() || p.has_root_directory()) return true;
    // Parts are compared whole, so "..a" is fine, while "a/../b" counts as leaving although it
    // ends up inside.
    for (const fs::path& part : p)
        if (part == "..") return true;
    return false;
}

std::string pathInside(const std::string& dir, const std::string& name) {
    return joinPath(dir, leavesFolder(name) ? baseName(name) : name);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // If either file cannot be examined, for example because it is missing, the answer is false.
    return fs::equivalent(u8path(a), u8path(b), ec);
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(u8path(path), ec);
    if (ec) p = u8path(path);
    p = p.lexically_normal();
    std::string s = pathText(p);
    // Cleaning keeps a trailing separator, so it is cut here, except where it is the root itself:
    // "/" has length 1, and "C:\" has length 3 with a colon in second place.
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && !(s.size() == 3 && s[1] == ':'))
        s.pop_back();
    return s;
}

namespace {

std::string codeText(const std::error_code& ec) {
    std::string s = ec.message();
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = char(s[0] - 'A' + 'a');
    return s;
}

std::string randomPart() {
    static std::mt19937_64 rng{std::random_device{}()};
    static const char* digits = "0123456789";
    std::string s;
    auto v = rng();
    for (int i = 0; i < 10; ++i, v /= 10) s += digits[v % 10];
    return s;
}

std::string fillPattern(std::string_view pattern) {
    std::string p(pattern);
    const std::string r = randomPart();
    // Only the last star is replaced; a pattern without one gets the random part at its end.
    if (auto star = p.rfind('*'); star != std::string::npos) return p.replace(star, 1, r);
    return p + r;
}

}  // namespace

Expected<std::string> makeTempDir(std::string_view pattern) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return failf("cannot find the temporary folder: {}", ec.message());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = base / u8path(fillPattern(pattern));
        // A folder that exists already gives false without an error. Its name is taken, so the
        // loop tries another one instead of sharing that folder.
        if (fs::create_directory(p, ec)) {
            fs::permissions(p, fs::perms::owner_all, ec);
            return pathText(p);
        }
        if (ec && ec != std::errc::file_exists)
            return failf("mkdir {}: {}", pathText(p), codeText(ec));
    }
    return failf("cannot create a temporary folder for {}", pattern);
}

Status requireRegularFile(const std::string& path) {
    std::error_code ec;
    // status follows symbolic links, so a link to a regular file passes.
    const auto st = fs::status(u8path(path), ec);
    // A missing file is left to the read, which says so in its own words.
    if (ec || !fs::exists(st) || fs::is_regular_file(st)) return {};
    return failf(
        "{} is not a regular file (a folder, a device or a pipe would be read without end)", path);
}

Status readChunks(const std::string& path, const std::function<Status(std::string_view)>& take,
                  size_t chunk) {
    // Streams need not set errno. Clearing it first keeps an old value out of the message, and
    // ENOENT stands in when nothing was set.
    errno = 0;
    std::ifstream in(u8path(path), std::ios::binary);
    if (!in) return failf("open {}: {}", path, errnoText(errno != 0 ? errno : ENOENT));
    std::string buf(chunk, '\0');
    for (;;) {
        in.read(buf.data(), std::streamsize(buf.size()));
        const auto n = size_t(in.gcount());
        // The last, short read sets the end and fail bits together. So its bytes are handed over
        // first, and the end is tested before the failure. An empty file ends without a call to
        // take.
        if (n > 0) {
            if (auto st = take(std::string_view(buf.data(), n)); !st) return st;
        }
        if (in.eof()) return {};
        if (!in) return failf("read {}: {}", path, errnoText(errno != 0 ? errno : EIO));
    }
}

PendingFile::PendingFile(std::string path, unsigned mode) : mode_(mode) {
    const fs::path target = u8path(path);
    // A bare file name has no parent and means the current folder. The temporary file must share
    // the target's folder because a rename does not work across file systems. "data/a.txt" is
    // written as "data/.a.txt.<digits>.tmp".
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    tmp_ = pathText(dir / u8path("." + pathText(target.filename()) + "." + randomPart() + ".tmp"));
    errno = 0;
    // A failed open cannot be returned from here; the stream stays in its failed state and write
    // or close reports it.
    out_ = std::make_unique<std::ofstream>(u8path(tmp_), std::ios::binary | std::ios::trunc);
}

PendingFile::~PendingFile() {
    if (done_) return;
    // Closed before the removal, since Windows does not normally delete an open file.
    out_.reset();
    std::error_code ec;
    fs::remove(u8path(tmp_), ec);
}

Status PendingFile::write(std::string_view data) {
    if (!out_ || !*out_) return failf("open {}: {}", tmp_, errnoText(errno != 0 ? errno : EIO));
    out_->write(data.data(), std::streamsize(data.size()));
    if (!*out_) return failf("write {}: {}", tmp_, errnoText(errno != 0 ? errno : EIO));
    return {};
}

Status PendingFile::close() {
    // Already closed, which is fine: commit calls close again after the caller has done so.
    if (!out_) return {};
    if (!*out_) return failf("write {}: {}", tmp_, errnoText(errno != 0 ? errno : EIO));
    // Closing flushes what the stream still buffers, so a full disk may show only now.
    out_->close();
    const bool failed = !*out_;
    out_.reset();
    if (failed) return failf("close {}: {}", tmp_, errnoText(errno != 0 ? errno : EIO));
    std::error_code ec;
    // The bits are set before the rename, so the file appears under its final name with them in
    // place.
    fs::permissions(u8path(tmp_), static_cast<fs::perms>(mode_), ec);
    return {};
}

Status PendingFile::commit(const std::string& target) {
    if (auto st = close(); !st) return st;
    std::error_code ec;
    fs::rename(u8path(tmp_), u8path(target), ec);
    if (ec) return failf("rename {}: {}", target, codeText(ec));
    // Set only once the rename has worked; until then the destructor removes the temporary file.
    done_ = true;
    return {};
}

void removeAll(const std::string& path) {
    std::error_code ec;
    fs::remove_all(u8path(path), ec);
}

Status mkdirAll(const std::string& path, unsigned mode) {
    std::error_code ec;
    const fs::path p = u8path(path);
    // A folder that is already there keeps its permissions. When several levels are created, only
    // the last one gets mode.
    if (fs::is_directory(p, ec)) return {};
    fs::create_directories(p, ec);
    if (ec) return failf("mkdir {}: {}", path, codeText(ec));
    fs::permissions(p, static_cast<fs::perms>(mode), ec);
    return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    const fs::path target = u8path(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The random part gives two writers of the same target separate temporary files, so their
    // contents do not mix.
    const std::string tmp =
        pathText(dir / u8path("." + pathText(target.filename()) + "." + randomPart() + ".tmp"));
    std::error_code ec;
    if (auto st = writeFile(tmp, data, mode); !st) {
        fs::remove(u8path(tmp), ec);  // a half-written copy must not stay behind
        return st;
    }
    fs::rename(u8path(tmp), target, ec);
    if (ec) {
        fs::remove(u8path(tmp), ec);
        return failf("rename {}: {}", path, codeText(ec));
    }
    return {};
}

}  // namespace kf

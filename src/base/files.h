#pragma once
// Files, folders and paths. Paths are UTF-8 std::strings; u8path turns them
// into std::filesystem paths (UTF-16 on Windows).
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kf {

std::filesystem::path u8path(std::string_view utf8);
std::string pathText(const std::filesystem::path& p);  // UTF-8, native separators

// An error for a path that exists but is no regular file: a device, a FIFO
// or a folder would be read without end, or not at all.
Status requireRegularFile(const std::string& path);
// Reads a file piece by piece (at most chunk bytes each), so it is never held
// whole; stops at the first error of take.
Status readChunks(const std::string& path, const std::function<Status(std::string_view)>& take,
                  size_t chunk = size_t(1) << 20);
// Whole-file read; the error reads like "open NAME: no such file or directory".
Expected<std::string> readFile(const std::string& path);
// All of standard input, byte for byte (binary mode on Windows).
Expected<std::string> readStandardInput();
// Creates or replaces the file with the given permission bits (where the
// file system has them).
Status writeFile(const std::string& path, std::string_view data, unsigned mode = 0644);
// Writes a temporary file in the same folder and renames it over path, so
// readers see the old or the new content, never a truncated one.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);
// A file written piece by piece under a temporary name in its folder:
// commit renames it into place; dropped before that, it is removed, so a
// failed or abandoned write leaves nothing behind.
class PendingFile {
  public:
    explicit PendingFile(std::string path, unsigned mode = 0644);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    Status write(std::string_view data);
    // Closes the file; it keeps its temporary name until commit.
    Status close();
    // Renames it (closed or not) to target, replacing what is there.
    Status commit(const std::string& target);

  private:
    std::string tmp_;
    unsigned mode_;
    std::unique_ptr<std::ofstream> out_;
    bool done_ = false;
};

Status mkdirAll(const std::string& path, unsigned mode = 0755);

// The absolute, lexically cleaned form of path.
std::string absolutePath(const std::string& path);
// The last element of a path; on Windows both separators count.
std::string baseName(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);
// Whether a name leaves the folder it is joined to: absolute, with a drive or
// root, or climbing with "..".
bool leavesFolder(const std::string& name);
// Where a file that the remote side calls name is kept locally: below dir,
// and only there. A name that leaves the folder keeps its last element.
std::string pathInside(const std::string& dir, const std::string& name);
// Whether two paths name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

// A new folder or file in the temporary folder; '*' in the pattern is replaced
// by a random part ("keyferry-*.sftp").
Expected<std::string> makeTempDir(std::string_view pattern);
Expected<std::string> makeTempFile(std::string_view pattern);
// Removes a folder and everything below it; errors are ignored.
void removeAll(const std::string& path);

// Text of a system error number, lower-case first letter ("no such file or directory").
std::string errnoText(int err);

}  // namespace kf

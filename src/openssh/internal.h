#pragma once
// The pieces of the client search and the diagnosis that only this module
// and its tests use.
#include <string>
#include <string_view>
#include <vector>

#include "openssh/openssh.h"

namespace kf::openssh {

// A folder still to be tried.
struct candidate {
    std::string dir;
    std::string kind;
};

// The folders to search in order. chosen: the user named dir, so it comes
// before the client that Windows brings.
std::vector<candidate> searchDirs(const std::string& dir, const OSInfo& os,
                                  const std::string& systemRoot, const std::string& path,
                                  const PathStyle& style = hostPathStyle(), bool chosen = false);
std::string findProgram(const std::string& dir, const std::string& name);
std::string origin(const std::string& kind, const std::string& searched, const std::string& taken);
std::string originShort(const std::string& kind);

// The algorithms the server offered, from a "Their offer:" line.
std::string offerOf(std::string_view output);
// The lines of a client's output that can carry an error: without debug
// lines, echoed batch commands and notes such as a newly recorded host key.
std::vector<std::string> errorLines(std::string_view output);
bool harmlessLine(std::string_view line);

}  // namespace kf::openssh

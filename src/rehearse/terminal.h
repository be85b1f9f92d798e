#pragma once
// What a rehearsal performs a plan against: a Sink that can also tell what
// the typed commands produced.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/runner.h"

namespace kf::rehearse {

class Terminal : public runner::Sink {
  public:
    // Clicks received.
    virtual int64_t Clicks() = 0;
    // Problems of the terminal itself (keys without a character, files that
    // could not be written), in order.
    virtual std::vector<std::string> Errors() = 0;
    // Names of the files vim saved, sorted in byte order.
    virtual std::vector<std::string> Files() = 0;
    // The saved content of a file vim saved, if it exists.
    virtual std::optional<std::string> File(const std::string& name) = 0;
};

// The words of a shell line: blanks separate, single quotes keep everything,
// double quotes and backslashes as a POSIX shell reads them.
std::vector<std::string> shellWords(std::string_view line);
// The file a typed shell line opens in vim ("vim NAME", the name quoted as a
// shell would read it, a leading "./" dropped); empty when the line does not
// start vim on one file.
std::string vimFileOf(std::string_view line);
// The text with its middle character lost, as a lossy console would lose it.
std::string damaged(std::string text);
// A file name without its leading "./", so ./-x and -x are one file.
std::string plainFileName(std::string_view name);

}  // namespace kf::rehearse

#pragma once
// The pieces of the upload that only this module and its tests use.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/transfer.h"

namespace kf::transfer {

// The askpass hand-over: the environment the client gets, and what the
// marker file says afterwards.
struct AskpassSetup {
    std::vector<std::string> env;
    std::string marker;
    std::function<void()> cleanup;
};
Expected<AskpassSetup> askpassEnv(const std::string& askpassExe, const std::string& password,
                                  const LogFn& log);
std::string passwordOutcome(const std::string& marker, const openssh::Target& t);
std::vector<std::string> passwordFixes(const std::string& askpassExe, bool asked);

// The md5 in a remote command's output (md5sum, md5 -q or openssl md5).
std::string extractMD5(std::string_view text);
// Whether a remote path needs no quoting for scp.
bool PathIsSimple(std::string_view path);
// The name of the copy while it travels; it only gets its real name once it
// is complete.
std::string PartPath(const std::string& remotePath);
// The remote command that puts the travelled copy in place: refuses a folder
// of that name, notes a file it replaces, prints the login folder.
std::string FinishCommand(const std::string& remotePath);
Expected<std::string> writeBatchFile(const std::string& text);

}  // namespace kf::transfer

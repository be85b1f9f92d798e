#pragma once
// The platform-neutral part of the SFTP page and its settings dialog: texts,
// the key-installation script and the ssh-keygen command line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "openssh/openssh.h"

namespace kf::keyferry {

// The SFTP page's help text, line by line, and joined with CR LF.
const std::vector<std::string>& sftpHelpLines();
std::string sftpHelpText();

// The shell script that appends publicKey to ~/.ssh/authorized_keys once.
std::string installKeyScript(std::string_view publicKey);

// name trimmed, or the last element of localPath when that is empty.
std::string remoteNameOr(std::string_view localPath, std::string_view name);

// The error's first line, or the whole text when it starts with a line
// feed; empty for no error.
std::string shortError(const std::optional<Error>& err);

// How the login worked, for "The connection works%s.".
std::string keyNote(const openssh::Target& t);

// The arguments for ssh-keygen: RSA 3072, or RSA 2048 in PEM for an old client.
std::vector<std::string> keygenArgs(const openssh::Client& c, const std::string& keyPath);

// The Windows version's name and whether it brings its own OpenSSH.
std::string hostDescription(const openssh::OSInfo& os);

// The remote path the upload log shows: the remote folder, or "~" (the
// login folder, wherever it is) when it is empty, joined with
// remoteNameOr(local, name).
std::string shownRemotePath(std::string_view local, std::string_view remoteDir,
                            std::string_view remoteName);

// "SFTP settings saved (OpenSSH: %s, key: %s, folder: %s)." with "(default)"
// for each empty value.
std::string settingsSavedLine(std::string_view opensshDir, std::string_view key,
                              std::string_view remoteDir);

}  // namespace kf::keyferry

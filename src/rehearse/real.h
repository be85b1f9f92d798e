#pragma once
// A real terminal: a shell and vim in a pseudo-terminal, fed with the bytes
// a terminal would send for the key events (Enter as CR, Esc, Ctrl+C as 0x03,
// tab, characters). It waits for what a real terminal needs: keys typed while
// vim is still starting, or while the shell has not come back, could be lost,
// so it holds them until the right program is in front.
#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/text.h"
#include "rehearse/terminal.h"

namespace kf::rehearse {

struct RealOptions {
    std::string Dir;   // the shell's working folder, where vim saves
    std::string Home;  // a throwaway HOME, so no personal vimrc helps or hurts
    std::string ClickTitle = "VNC Viewer - remote";  // title of the window at the click
    std::string Shell = "sh";
    // How long vim may take to come to the front, or the shell to come back
    // (a restore command included).
    Duration Timeout = std::chrono::seconds(60);
    // A file whose saved copy loses a character as soon as vim has written
    // it, as over a lossy console; empty for none.
    std::string DamageFile;
};

class RealTerminal : public Terminal {
  public:
    // Waits until the shell is at its prompt again, so the last typed
    // command has finished.
    virtual Status Settle() = 0;
    // The end of what the terminal showed, escape sequences removed.
    virtual std::string Screen() = 0;
};

// Why the real terminal cannot run here (no pseudo-terminals, no vim or no
// shell in PATH); empty when it can.
std::string RealUnavailable(const std::string& shell = "sh");

// Starts the shell in a pseudo-terminal and waits for its first prompt.
Expected<std::unique_ptr<RealTerminal>> StartReal(const RealOptions& options);

}  // namespace kf::rehearse

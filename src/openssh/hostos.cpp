/*
 * Compares Windows version numbers and derives from them the system's name and whether it brings
 * an OpenSSH client.
 */
#include "openssh/openssh.h"

namespace kf::openssh {

// The first number that differs decides: 6.3 is below 10.0 whatever its build. The build counts
// only when major and minor are equal.
bool OSInfo::Has(int64_t major, int64_t minor, int64_t build) const {
    if (Major != major) return Major > major;
    if (Minor != minor) return Minor > minor;
    return Build >= build;
}

std::string OSInfo::String() const {
    // Major 0 means the version was not read, so nothing is said about OpenSSH.
    if (Major == 0) return Name;
    return Name + (BuiltInOpenSSH ? " (brings its own OpenSSH)" : " (no OpenSSH of its own)");
}

bool hasBuiltInOpenSSH(int64_t major, int64_t minor, int64_t build) {
    return major > 10 || (major == 10 && (minor > 0 || (minor == 0 && build >= 17763)));
}

std::string windowsName(const OSInfo& os) {
    struct Row {
        int64_t major, minor, build;
        const char* workstation;
        const char* server;
    };
    // Newest first, as the first row reached wins: a server with 10.0 build 20348 misses 22000,
    // passes 10240 and is named "Windows Server 2016-2022".
    static const Row rows[] = {
        {10, 0, 22000, "Windows 11", "Windows Server 2025 or later"},
        {10, 0, 10240, "Windows 10", "Windows Server 2016-2022"},
        {6, 3, 0, "Windows 8.1 / Server 2012 R2", "Windows 8.1 / Server 2012 R2"},
        {6, 2, 0, "Windows 8 / Server 2012", "Windows 8 / Server 2012"},
        {6, 1, 0, "Windows 7 / Server 2008 R2", "Windows 7 / Server 2008 R2"},
        {6, 0, 0, "Windows Vista / Server 2008", "Windows Vista / Server 2008"},
    };
    for (const auto& r : rows) {
        if (os.Has(r.major, r.minor, r.build)) return os.Server ? r.server : r.workstation;
    }
    return "Windows";
}

}  // namespace kf::openssh

#include <sys/utsname.h>

#include "openssh/openssh.h"

namespace kf::openssh {

// No Windows version here: the system's own name, and no numbers.
OSInfo HostOS() {
    OSInfo os;
    utsname u{};
    os.Name = ::uname(&u) == 0 ? std::string(u.sysname) : std::string("POSIX");
    return os;
}

PathStyle hostPathStyle() {
    return posixPathStyle();
}

}  // namespace kf::openssh

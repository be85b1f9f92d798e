/*
 * Reads the Windows version through a function looked up in ntdll.dll at run time and fills an
 * OSInfo from it. If any step fails, the placeholder name is returned and no numbers are set.
 */
#include <windows.h>

#include <cstdint>

#include "openssh/openssh.h"

namespace kf::openssh {
namespace {

// The layout of OSVERSIONINFOEXW, 284 bytes.
struct rtlOSVersionInfoExW {
    uint32_t OSVersionInfoSize;
    uint32_t MajorVersion;
    uint32_t MinorVersion;
    uint32_t BuildNumber;
    uint32_t PlatformID;
    uint16_t CSDVersion[128];
    uint16_t ServicePackMajor;
    uint16_t ServicePackMinor;
    uint16_t SuiteMask;
    uint8_t ProductType;
    uint8_t Reserved;
};
// RtlGetVersion writes into this struct by offset, so a changed field would silently shift the
// later ones.
static_assert(sizeof(rtlOSVersionInfoExW) == 284);

using RtlGetVersionFn = LONG(WINAPI*)(rtlOSVersionInfoExW*);

}  // namespace

// RtlGetVersion tells the truth where GetVersionEx is shimmed for programs
// without a compatibility manifest.
OSInfo HostOS() {
    OSInfo os;
    os.Name = "Windows (version unknown)";
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return os;
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (fn == nullptr) return os;
    rtlOSVersionInfoExW info{};
    // The size must be set before the call; it tells the function which layout it is to fill.
    info.OSVersionInfoSize = sizeof(info);
    if (fn(&info) != 0) return os;
    os.Major = info.MajorVersion;
    os.Minor = info.MinorVersion;
    os.Build = info.BuildNumber;
    // 2 is a domain controller and 3 a server; a workstation reports 1.
    os.Server = info.ProductType == 2 || info.ProductType == 3;
    // Comes after the numbers and Server, because windowsName reads them.
    os.Name = windowsName(os);
    os.BuiltInOpenSSH = hasBuiltInOpenSSH(os.Major, os.Minor, os.Build);
    return os;
}

PathStyle hostPathStyle() {
    return windowsPathStyle();
}

}  // namespace kf::openssh

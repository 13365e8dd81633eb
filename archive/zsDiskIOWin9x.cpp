#include "archive/zsDiskIOWin9x.h"

#include <cerrno>

#include "platform/Exceptions.h"

namespace orvuzip {

bool IsFat32CapableWin9x(uint32_t platformId, uint32_t major, uint32_t minor, uint32_t build) {
    if (platformId != kWin32PlatformWin9x) return false;
    return major > 4 || (major == 4 && (minor > 0 || (build & 0xFFFF) > 1080));
}

bool IsWin9xFat32() { return false; }

bool VWin32DeviceIoControl(DIOC_REGISTERS& regs, uint32_t) {
    regs.Flags = 1;
    // The device cannot be opened here.
    regs.EAX = ENODEV;
    return false;
}

bool GetExtFreeSpace(const std::string&, ExtGetDskFreSpcStruc& info) {
    info = ExtGetDskFreSpcStruc{};
    DIOC_REGISTERS regs;
    regs.EAX = kExtGetDiskFreeSpace;
    regs.ECX = sizeof(ExtGetDskFreSpcStruc);
    // The record and path addresses do not fit the 32-bit registers here;
    // the request fails before they would be read.
    const bool done = VWin32DeviceIoControl(regs, kVWin32DosDriveInfo);
    if (!done) SetLastError(static_cast<int>(regs.EAX));
    return done;
}

}  // namespace orvuzip

// The extended free-space query of the Windows 9x family, through its vwin32
// device driver. This system has neither the family nor the device: the
// version test says no, and the device requests fail with ENODEV as their
// error, so callers take the ordinary free-space query.
#pragma once

#include <cstdint>
#include <string>

namespace orvuzip {

// The register block exchanged with the device (28 bytes, in this order).
struct DIOC_REGISTERS {
    uint32_t EBX = 0;
    uint32_t EDX = 0;    // address of the zero-terminated root path
    uint32_t ECX = 0;    // size of the result record
    uint32_t EAX = 0;    // function on entry; the error code on failure
    uint32_t EDI = 0;    // address of the result record
    uint32_t ESI = 0;
    uint32_t Flags = 0;  // bit 0 (carry) clear after the call means success
};
static_assert(sizeof(DIOC_REGISTERS) == 28);

// The extended free-space record of DOS function 7303h (44 bytes).
#pragma pack(push, 1)
struct ExtGetDskFreSpcStruc {
    uint16_t ExtFree_Size = 0;
    uint16_t ExtFree_Level = 0;
    uint32_t ExtFree_SectorsPerCluster = 0;
    uint32_t ExtFree_BytesPerSector = 0;
    uint32_t ExtFree_AvailableClusters = 0;
    uint32_t ExtFree_TotalClusters = 0;
    uint32_t ExtFree_AvailablePhysSectors = 0;
    uint32_t ExtFree_TotalPhysSectors = 0;
    uint32_t ExtFree_AvailableAllocationUnits = 0;
    uint32_t ExtFree_TotalAllocationUnits = 0;
    uint8_t ExtFree_Rsvd[8] = {};
};
#pragma pack(pop)
static_assert(sizeof(ExtGetDskFreSpcStruc) == 44);

inline constexpr uint32_t kVWin32DosDriveInfo = 6;      // VWIN32_DIOC_DOS_DRIVEINFO
inline constexpr uint32_t kExtGetDiskFreeSpace = 0x7303;
inline constexpr uint32_t kWin32PlatformWin9x = 1;

// The version rule: the Windows 9x family from 4.0 build 1081 (or 4.1) on.
bool IsFat32CapableWin9x(uint32_t platformId, uint32_t major, uint32_t minor, uint32_t build);
// Whether the extended query is to be used: never on this system.
bool IsWin9xFat32();

// One request to the device; false, with the error code in regs.EAX, when it failed.
bool VWin32DeviceIoControl(DIOC_REGISTERS& regs, uint32_t code);
// The extended free-space query for root; false, with the last error set, when it failed.
bool GetExtFreeSpace(const std::string& root, ExtGetDskFreSpcStruc& info);

}  // namespace orvuzip

#pragma once
// The console kernel's error codes: 0x80020000 plus the FreeBSD error number.
// The POSIX-flavoured entry points return the plain number (the low 16 bits).

#include <cstdint>

namespace dovo4::runtime {

inline constexpr int32_t kKernelErrorBase = static_cast<int32_t>(0x80020000u);

inline constexpr int32_t kernel_error(int32_t freebsd_errno) { return kKernelErrorBase | freebsd_errno; }

// FreeBSD numbering, as the game sees it.
inline constexpr int32_t kEPERM = 1;
inline constexpr int32_t kENOENT = 2;
inline constexpr int32_t kESRCH = 3;
inline constexpr int32_t kEBADF = 9;
inline constexpr int32_t kEDEADLK = 11;
inline constexpr int32_t kENOMEM = 12;
inline constexpr int32_t kEFAULT = 14;
inline constexpr int32_t kEBUSY = 16;
inline constexpr int32_t kEINVAL = 22;
inline constexpr int32_t kEAGAIN = 35;
inline constexpr int32_t kETIMEDOUT = 60;
inline constexpr int32_t kENAMETOOLONG = 63;

inline constexpr int32_t kErrPerm = kernel_error(kEPERM);           // 0x80020001
inline constexpr int32_t kErrSrch = kernel_error(kESRCH);           // 0x80020003
inline constexpr int32_t kErrDeadlk = kernel_error(kEDEADLK);       // 0x8002000B
inline constexpr int32_t kErrNomem = kernel_error(kENOMEM);         // 0x8002000C
inline constexpr int32_t kErrFault = kernel_error(kEFAULT);         // 0x8002000E
inline constexpr int32_t kErrBusy = kernel_error(kEBUSY);           // 0x80020010
inline constexpr int32_t kErrInval = kernel_error(kEINVAL);         // 0x80020016
inline constexpr int32_t kErrAgain = kernel_error(kEAGAIN);         // 0x80020023
inline constexpr int32_t kErrTimedout = kernel_error(kETIMEDOUT);   // 0x8002003C

// The POSIX form of a kernel result: 0 stays 0, an error keeps its number.
inline constexpr int32_t posix_result(int32_t kernel_result) { return kernel_result & 0xFFFF; }

}  // namespace dovo4::runtime

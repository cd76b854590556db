/*
 * Expands one errno list twice, into the rows of a table and into the cases of a switch, so the
 * two cannot disagree.
 */
#include <cerrno>

#include "platform/compat.h"

namespace {

constexpr ks::platform::ErrnoMapping kErrnoTable[] = {
#define KS_ERRNO(name, freebsd) {#name, name, freebsd},
#include "platform/errno_table.inc"
#undef KS_ERRNO
};

}  // namespace

extern "C" int compat_freebsd_errno(int host_errno) {
  switch (host_errno) {
    case 0:
      return 0;
// Two names sharing a host value, such as Linux's EAGAIN and EWOULDBLOCK, cannot both be listed:
// duplicate case labels do not compile.
#define KS_ERRNO(name, freebsd) \
  case name:                    \
    return freebsd;
#include "platform/errno_table.inc"
#undef KS_ERRNO
    default:
      return 5;  // EIO
  }
}

namespace ks::platform {

const ErrnoMapping* ErrnoTable(size_t* count) {
  *count = sizeof(kErrnoTable) / sizeof(kErrnoTable[0]);
  return kErrnoTable;
}

}  // namespace ks::platform

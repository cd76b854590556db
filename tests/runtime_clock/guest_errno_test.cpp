// Host error numbers as the console numbers them.
#include "runtime/clock/guest_errno.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

// Checks the translation from host to console error numbers against a fixed table, and then that
// the stored guest errno belongs to one thread.
TEST(GuestErrno, HostNumbersTranslateByMeaning) {
    struct Case {
        int host, console;
    };
    // EAGAIN and EDEADLK are 11 and 35 on Linux and swap places here, so copying numbers would
    // fail. Errors without a translation, and values that are no error at all, become 5.
    const Case cases[] = {
        {0, 0},          {EPERM, 1},         {ENOENT, 2},      {EBADF, 9},          {ECHILD, 10},
        {ENOMEM, 12},    {EACCES, 13},       {EFAULT, 14},     {EBUSY, 16},         {EINVAL, 22},
        {ENOSPC, 28},    {EPIPE, 32},        {ERANGE, 34},     {EAGAIN, 35},        {EDEADLK, 11},
        {ENAMETOOLONG, 63}, {ENOSYS, 78},    {ENOTEMPTY, 66},  {ECANCELED, 85},     {ELOOP, 62},
        {EOVERFLOW, 84}, {ETIMEDOUT, 60},    {EDOM, 5},        {ENOTBLK, 5},        {ETXTBSY, 5},
        {ENOTSOCK, 5},   {-1, 5},            {100000, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(runtime_guest_errno(c.host), c.console) << "host " << c.host;
}

TEST(GuestErrno, EachThreadKeepsItsOwn) {
    dovo4::runtime::set_guest_errno(22);
    std::thread other([] {
        // The new thread starts at 0 although its creator has just stored 22.
        EXPECT_EQ(dovo4::runtime::guest_errno_value(), 0);
        dovo4::runtime::set_guest_errno(60);
    });
    other.join();
    EXPECT_EQ(dovo4::runtime::guest_errno_value(), 22);
}

} // namespace

/*
 * Checks the number mapping and the texts against a second list written out in full. The first
 * test sweeps a range of local numbers, compares the text of each mapped one and counts them; the
 * second pins chosen names to their macOS numbers, which the sweep cannot do because it takes the
 * number from darwinErrno itself.
 */
#include "platform/error_reasons.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace quorvel {
namespace {

// Every reason text by its macOS number, as the program must print it.
// clang-format off
const char* const kExpected[] = {
    "operation not permitted", "no such file or directory", "no such process",
    "interrupted system call", "input/output error", "device not configured",
    "argument list too long", "exec format error", "bad file descriptor", "no child processes",
    "resource deadlock avoided", "cannot allocate memory", "permission denied", "bad address",
    "block device required", "resource busy", "file exists", "cross-device link",
    "operation not supported by device", "not a directory", "is a directory", "invalid argument",
    "too many open files in system", "too many open files", "inappropriate ioctl for device",
    "text file busy", "file too large", "no space left on device", "illegal seek",
    "read-only file system", "too many links", "broken pipe", "numerical argument out of domain",
    "result too large", "resource temporarily unavailable", "operation now in progress",
    "operation already in progress", "socket operation on non-socket",
    "destination address required", "message too long", "protocol wrong type for socket",
    "protocol not available", "protocol not supported", "socket type not supported",
    "operation not supported", "protocol family not supported",
    "address family not supported by protocol family", "address already in use",
    "can't assign requested address", "network is down", "network is unreachable",
    "network dropped connection on reset", "software caused connection abort",
    "connection reset by peer", "no buffer space available", "socket is already connected",
    "socket is not connected", "can't send after socket shutdown",
    "too many references: can't splice", "operation timed out", "connection refused",
    "too many levels of symbolic links", "file name too long", "host is down", "no route to host",
    "directory not empty", "too many processes", "too many users", "disc quota exceeded",
    "stale NFS file handle", "too many levels of remote in path", "RPC struct is bad",
    "RPC version wrong", "RPC prog. not avail", "program version wrong",
    "bad procedure for program", "no locks available", "function not implemented",
    "inappropriate file type or format", "authentication error", "need authenticator",
    "device power is off", "device error", "value too large to be stored in data type",
    "bad executable (or shared library)", "bad CPU type in executable",
    "shared library version mismatch", "malformed Mach-o file", "operation canceled",
    "identifier removed", "no message of desired type", "illegal byte sequence",
    "attribute not found", "bad message", "EMULTIHOP (Reserved)",
    "no message available on STREAM", "ENOLINK (Reserved)", "no STREAM resources",
    "not a STREAM", "protocol error", "STREAM ioctl timeout",
    "operation not supported on socket", "policy not found", "state not recoverable",
    "previous owner died",
};
// clang-format on

TEST(ReasonText, EveryLocalErrnoWithAMacCounterpartGetsItsMacText) {
  // This list has no null entry in front, so number n is at index n - 1: ENOENT is 2 and its text
  // is at index 1.
  static_assert(std::size(kExpected) == 105);
  int mapped = 0;
  for (int local = 1; local < 200; ++local) {
    int darwin = darwinErrno(local);
    if (darwin == 0) {
      // An unmapped number passes here, so a row lost from the table would not fail at this point;
      // only the count after the loop shows it.
      EXPECT_EQ(reasonText(local), "errno " + std::to_string(local));
      continue;
    }
    // ASSERT, not EXPECT: both bounds must stop the test before darwin - 1 is used as an index.
    ASSERT_GE(darwin, 1);
    ASSERT_LE(darwin, 105);
    EXPECT_EQ(reasonText(local), kExpected[darwin - 1]) << "errno " << local;
    // Counts local numbers, not rows: on Linux 95 adds one although two rows carry it.
    ++mapped;
  }
  // Linux lacks the macOS-only numbers (RPC, Mach-O, power, policy, process
  // limit) and shares one number for ENOTSUP and EOPNOTSUPP: 105 - 18.
  EXPECT_EQ(mapped, 87);
}

TEST(ReasonText, TheRowsTheProgramMeetsBySymbolicName) {
  // The macOS numbers are literals so that a wrong pair is caught: were EPERM paired with 2, the
  // sweep would compare the text of 2 in both lists and pass, but the row {EPERM, 1} would fail.
  // ENOTSUP must give 45, which on Linux fails if the row for EOPNOTSUPP comes first.
  const struct {
    int errnum;
    int darwin;
  } rows[] = {{EPERM, 1},         {ENOENT, 2},     {EIO, 5},     {EACCES, 13},  {EEXIST, 17},
              {EXDEV, 18},        {ENOTDIR, 20},   {EISDIR, 21}, {EINVAL, 22},  {EMFILE, 24},
              {EFBIG, 27},        {ENOSPC, 28},    {EROFS, 30},  {ENOTSUP, 45}, {ELOOP, 62},
              {ENAMETOOLONG, 63}, {ENOTEMPTY, 66}, {EDQUOT, 69}, {EILSEQ, 92}};
  for (const auto& row : rows) {
    EXPECT_EQ(darwinErrno(row.errnum), row.darwin) << row.errnum;
    EXPECT_EQ(reasonText(row.errnum), kExpected[row.darwin - 1]);
  }
  // Far above the sweep's last number, 199, this shows that a number outside the table is printed
  // unchanged and not used as an index.
  EXPECT_EQ(reasonText(100000), "errno 100000");
}

}  // namespace
}  // namespace quorvel

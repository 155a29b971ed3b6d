/*
 * Turns a system error number into a fixed English text in two steps: the local number is looked
 * up in a table of pairs to get the macOS number, and that number indexes the array of texts. The
 * two tables depend on each other, since a number in the pairs needs a text at the same index. On
 * macOS a compile-time check ties the pairs to the full range; on Linux the order of the pairs
 * decides which of two names with one number counts. Both tables are constant, so the functions
 * share no changing state.
 */
#include "platform/error_reasons.h"

#include <array>
#include <cerrno>
#include <string>

namespace quorvel {
namespace {

// Indexed by the macOS error number, 1 to 105.
constexpr std::array<const char*, 106> kDarwinReasons = {
    nullptr,
    "operation not permitted",
    "no such file or directory",
    "no such process",
    "interrupted system call",
    "input/output error",
    "device not configured",
    "argument list too long",
    "exec format error",
    "bad file descriptor",
    "no child processes",
    "resource deadlock avoided",
    "cannot allocate memory",
    "permission denied",
    "bad address",
    "block device required",
    "resource busy",
    "file exists",
    "cross-device link",
    "operation not supported by device",
    "not a directory",
    "is a directory",
    "invalid argument",
    "too many open files in system",
    "too many open files",
    "inappropriate ioctl for device",
    "text file busy",
    "file too large",
    "no space left on device",
    "illegal seek",
    "read-only file system",
    "too many links",
    "broken pipe",
    "numerical argument out of domain",
    "result too large",
    "resource temporarily unavailable",
    "operation now in progress",
    "operation already in progress",
    "socket operation on non-socket",
    "destination address required",
    "message too long",
    "protocol wrong type for socket",
    "protocol not available",
    "protocol not supported",
    "socket type not supported",
    "operation not supported",
    "protocol family not supported",
    "address family not supported by protocol family",
    "address already in use",
    "can't assign requested address",
    "network is down",
    "network is unreachable",
    "network dropped connection on reset",
    "software caused connection abort",
    "connection reset by peer",
    "no buffer space available",
    "socket is already connected",
    "socket is not connected",
    "can't send after socket shutdown",
    "too many references: can't splice",
    "operation timed out",
    "connection refused",
    "too many levels of symbolic links",
    "file name too long",
    "host is down",
    "no route to host",
    "directory not empty",
    "too many processes",
    "too many users",
    "disc quota exceeded",
    "stale NFS file handle",
    "too many levels of remote in path",
    "RPC struct is bad",
    "RPC version wrong",
    "RPC prog. not avail",
    "program version wrong",
    "bad procedure for program",
    "no locks available",
    "function not implemented",
    "inappropriate file type or format",
    "authentication error",
    "need authenticator",
    "device power is off",
    "device error",
    "value too large to be stored in data type",
    "bad executable (or shared library)",
    "bad CPU type in executable",
    "shared library version mismatch",
    "malformed Mach-o file",
    "operation canceled",
    "identifier removed",
    "no message of desired type",
    "illegal byte sequence",
    "attribute not found",
    "bad message",
    "EMULTIHOP (Reserved)",
    "no message available on STREAM",
    "ENOLINK (Reserved)",
    "no STREAM resources",
    "not a STREAM",
    "protocol error",
    "STREAM ioctl timeout",
    "operation not supported on socket",
    "policy not found",
    "state not recoverable",
    "previous owner died",
};

// One row of the lookup: local comes from the errno.h of the system being built for, darwin is
// written out as a literal. On Linux the row for EAGAIN is {11, 35}, while on macOS both halves
// are 35.
struct ErrnoPair {
  int local;
  int darwin;
};

// Symbolic name to macOS number. Where two names share a local number (on
// Linux ENOTSUP == EOPNOTSUPP), the first row wins. Names that only macOS
// defines are kept to macOS, where a missing one fails the build instead of
// silently dropping its row.
// clang-format off
constexpr ErrnoPair kErrnoPairs[] = {
    {EPERM, 1},         {ENOENT, 2},        {ESRCH, 3},         {EINTR, 4},
    {EIO, 5},           {ENXIO, 6},         {E2BIG, 7},         {ENOEXEC, 8},
    {EBADF, 9},         {ECHILD, 10},       {EDEADLK, 11},      {ENOMEM, 12},
    {EACCES, 13},       {EFAULT, 14},       {ENOTBLK, 15},      {EBUSY, 16},
    {EEXIST, 17},       {EXDEV, 18},        {ENODEV, 19},       {ENOTDIR, 20},
    {EISDIR, 21},       {EINVAL, 22},       {ENFILE, 23},       {EMFILE, 24},
    {ENOTTY, 25},       {ETXTBSY, 26},      {EFBIG, 27},        {ENOSPC, 28},
    {ESPIPE, 29},       {EROFS, 30},        {EMLINK, 31},       {EPIPE, 32},
    {EDOM, 33},         {ERANGE, 34},       {EAGAIN, 35},       {EINPROGRESS, 36},
    {EALREADY, 37},     {ENOTSOCK, 38},     {EDESTADDRREQ, 39}, {EMSGSIZE, 40},
    {EPROTOTYPE, 41},   {ENOPROTOOPT, 42},  {EPROTONOSUPPORT, 43},
    {ESOCKTNOSUPPORT, 44},                  {ENOTSUP, 45},      {EPFNOSUPPORT, 46},
    {EAFNOSUPPORT, 47}, {EADDRINUSE, 48},   {EADDRNOTAVAIL, 49},
    {ENETDOWN, 50},     {ENETUNREACH, 51},  {ENETRESET, 52},    {ECONNABORTED, 53},
    {ECONNRESET, 54},   {ENOBUFS, 55},      {EISCONN, 56},      {ENOTCONN, 57},
    {ESHUTDOWN, 58},    {ETOOMANYREFS, 59}, {ETIMEDOUT, 60},    {ECONNREFUSED, 61},
    {ELOOP, 62},        {ENAMETOOLONG, 63}, {EHOSTDOWN, 64},    {EHOSTUNREACH, 65},
    {ENOTEMPTY, 66},
#if defined(__APPLE__)
    {EPROCLIM, 67},
#endif
    {EUSERS, 68},       {EDQUOT, 69},       {ESTALE, 70},       {EREMOTE, 71},
#if defined(__APPLE__)
    {EBADRPC, 72},      {ERPCMISMATCH, 73}, {EPROGUNAVAIL, 74}, {EPROGMISMATCH, 75},
    {EPROCUNAVAIL, 76},
#endif
    {ENOLCK, 77},       {ENOSYS, 78},
#if defined(__APPLE__)
    {EFTYPE, 79},       {EAUTH, 80},        {ENEEDAUTH, 81},    {EPWROFF, 82},
    {EDEVERR, 83},
#endif
    {EOVERFLOW, 84},
#if defined(__APPLE__)
    {EBADEXEC, 85},     {EBADARCH, 86},     {ESHLIBVERS, 87},   {EBADMACHO, 88},
#endif
    {ECANCELED, 89},    {EIDRM, 90},        {ENOMSG, 91},       {EILSEQ, 92},
#if defined(__APPLE__)
    {ENOATTR, 93},
#else
    {ENODATA, 93},  // Linux reports a missing extended attribute as ENODATA
#endif
    {EBADMSG, 94},      {EMULTIHOP, 95},
#if defined(__APPLE__)
    {ENODATA, 96},
#endif
    {ENOLINK, 97},      {ENOSR, 98},        {ENOSTR, 99},       {EPROTO, 100},
    {ETIME, 101},       {EOPNOTSUPP, 102},
#if defined(__APPLE__)
    {ENOPOLICY, 103},
#endif
    {ENOTRECOVERABLE, 104},                 {EOWNERDEAD, 105},
};
// clang-format on

#if defined(__APPLE__)
// On macOS every local number is its own macOS number, and all 105 have a row.
constexpr bool mapsEveryNumberToItself() {
  // Slot n records that macOS number n has had its row; slot 0 stays false because no row may use
  // it.
  std::array<bool, kDarwinReasons.size()> seen{};
  for (const ErrnoPair& pair : kErrnoPairs) {
    // The range tests come before seen[pair.darwin], so the short circuit keeps a number such as
    // 106 from indexing past the end. The last test rejects a second row for the same number.
    if (pair.local != pair.darwin || pair.darwin < 1 ||
        pair.darwin >= static_cast<int>(seen.size()) || seen[pair.darwin]) {
      return false;
    }
    seen[pair.darwin] = true;
  }
  // The loop above finds wrong or doubled rows but not absent ones. Without this pass a missing
  // row would compile, and its error would read "errno N" instead of its text.
  for (size_t n = 1; n < seen.size(); ++n) {
    if (!seen[n]) return false;
  }
  return true;
}
static_assert(mapsEveryNumberToItself(), "the errno table must map 1 to 105 onto themselves");
#endif

}  // namespace

// Scans the rows in order and returns at the first match: Linux's 95 meets ENOTSUP first and gives
// 45, not the 102 of EOPNOTSUPP. The result 0 can stand for no match because no row has 0 as its
// macOS number; an errnum of 0 or below also ends there.
int darwinErrno(int errnum) {
  for (const ErrnoPair& pair : kErrnoPairs) {
    if (pair.local == errnum) return pair.darwin;
  }
  return 0;
}

// Goes through the macOS number, not straight from errnum to the texts: ENOTEMPTY is 39 on Linux,
// becomes 66 and reads "directory not empty", whereas index 39 holds "destination address
// required".
std::string reasonText(int errnum) {
  int darwin = darwinErrno(errnum);
  // Index 0 holds a null pointer, which must not be made into a std::string, hence the test for
  // more than 0. The highest row is 105, the last index of the 106 entries, so a row with a new
  // number needs a text at that index too.
  if (darwin > 0) return kDarwinReasons[static_cast<size_t>(darwin)];
  // The number printed is the caller's local one, since darwin is 0 here.
  return "errno " + std::to_string(errnum);
}

}  // namespace quorvel

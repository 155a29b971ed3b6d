#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/cancel.h"

namespace quorvel {
namespace {

// Every reason text by its macOS number, as the program must print it.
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

TEST(ReasonText, EveryLocalErrnoWithAMacCounterpartGetsItsMacText) {
  static_assert(std::size(kExpected) == 105);
  int mapped = 0;
  for (int local = 1; local < 200; ++local) {
    int darwin = darwinErrno(local);
    if (darwin == 0) {
      EXPECT_EQ(reasonText(local), "errno " + std::to_string(local));
      continue;
    }
    ASSERT_GE(darwin, 1);
    ASSERT_LE(darwin, 105);
    EXPECT_EQ(reasonText(local), kExpected[darwin - 1]) << "errno " << local;
    ++mapped;
  }
  // Linux lacks the macOS-only numbers (RPC, Mach-O, power, policy, process
  // limit) and shares one number for ENOTSUP and EOPNOTSUPP: 105 - 18.
  EXPECT_EQ(mapped, 87);
}

TEST(ReasonText, TheRowsTheProgramMeetsBySymbolicName) {
  const struct {
    int errnum;
    int darwin;
  } rows[] = {{EPERM, 1},   {ENOENT, 2},  {EIO, 5},       {EACCES, 13},      {EEXIST, 17},
              {EXDEV, 18},  {ENOTDIR, 20}, {EISDIR, 21},  {EINVAL, 22},      {EMFILE, 24},
              {EFBIG, 27},  {ENOSPC, 28}, {EROFS, 30},    {ENOTSUP, 45},     {ELOOP, 62},
              {ENAMETOOLONG, 63},         {ENOTEMPTY, 66}, {EDQUOT, 69},     {EILSEQ, 92}};
  for (const auto& row : rows) {
    EXPECT_EQ(darwinErrno(row.errnum), row.darwin) << row.errnum;
    EXPECT_EQ(reasonText(row.errnum), kExpected[row.darwin - 1]);
  }
  EXPECT_EQ(reasonText(100000), "errno 100000");
}

TEST(Error, SystemErrorsReadOpPathReasonAndKeepTheirKindWhenWrapped) {
  Error err = Error::system("open", "a/b.txt", ENOENT);
  EXPECT_EQ(err.text(), "open a/b.txt: no such file or directory");
  EXPECT_TRUE(err.notExist());
  Error wrapped = err.wrap("dir/b.txt");
  EXPECT_EQ(wrapped.text(), "dir/b.txt: open a/b.txt: no such file or directory");
  EXPECT_TRUE(wrapped.notExist());
  EXPECT_FALSE(wrapped.alreadyExists());

  EXPECT_TRUE(Error::reason(ENOTEMPTY).alreadyExists());
  EXPECT_EQ(Error::reason(ENOTEMPTY).text(), "directory not empty");
  EXPECT_TRUE(Error::system("mkdir", "x", EACCES).noPermission());
  EXPECT_TRUE(Error::system("mkdir", "x", EPERM).noPermission());
  EXPECT_FALSE(Error::message("zip: checksum error").noPermission());
  EXPECT_FALSE(Error{});
}

TEST(Error, EveryFixedTextHasItsOwnKindAndKeepsItWhenWrapped) {
  const struct {
    Error err;
    ErrorCode code;
    const char* text;
  } cases[] = {
      {Error::eof(), ErrorCode::eof, "EOF"},
      {Error::unexpectedEof(), ErrorCode::unexpectedEof, "unexpected EOF"},
      {Error::canceled(), ErrorCode::canceled, "context canceled"},
      {Error::notValid(), ErrorCode::notValid, "zip: not a valid zip file"},
      {Error::checksum(), ErrorCode::checksum, "zip: checksum error"},
      {Error::unsupportedMethod(), ErrorCode::unsupportedMethod, "zip: unsupported compression algorithm"},
      {Error::corruptDeflate(123), ErrorCode::corruptDeflate, "flate: corrupt input before offset 123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.code(), c.code) << c.text;
    EXPECT_EQ(c.err.text(), c.text);
    const Error wrapped = c.err.wrap("photos/a.jpg");
    EXPECT_EQ(wrapped.code(), c.code) << c.text;
    EXPECT_EQ(wrapped.text(), std::string("photos/a.jpg: ") + c.text);
  }
  EXPECT_EQ(Error::message("압축 중 파일 크기가 바뀌었습니다", "a/b").text(), "압축 중 파일 크기가 바뀌었습니다 (a/b)");
  EXPECT_EQ(Error::message("압축 중 파일 크기가 바뀌었습니다", "a/b").code(), ErrorCode::message);
}

TEST(Result, HoldsAValueOrAnErrorNeverBoth) {
  const Result<std::string> good = std::string("made");
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.value(), "made");
  EXPECT_FALSE(good.error());

  const Result<std::string> bad = Error::system("open", "x", ENOENT);
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().notExist());

  // A derived object converts on return, as an opener's stream does.
  struct Empty final : ByteSource {
    ReadResult read(std::span<uint8_t>) override { return {0, Error::eof()}; }
  };
  Result<std::unique_ptr<ByteSource>> source = std::make_unique<Empty>();
  ASSERT_TRUE(source.ok());
  uint8_t buf[1];
  EXPECT_TRUE(source.value()->read(buf).err.isEof());
}

TEST(ResultDeathTest, ReadingTheValueOfAFailureStopsTheProcess) {
  const Result<int> bad = Error::message("zip: checksum error");
  EXPECT_DEATH((void)bad.value(), "read on a failure: zip: checksum error");
}

TEST(InterruptReader, ChecksTheTokenBeforeEveryReadAndPassesReadsThrough) {
  struct Counting final : ByteSource {
    int reads = 0;
    ReadResult read(std::span<uint8_t> buf) override {
      ++reads;
      buf[0] = 'x';
      return {1, {}};
    }
  } source;
  CancelToken token;
  interruptReader reader(token, source);
  uint8_t buf[4];
  ReadResult r = reader.read(buf);
  EXPECT_EQ(r.n, 1u);
  EXPECT_FALSE(r.err);
  token.cancel();
  r = reader.read(buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err.text(), "context canceled");
  EXPECT_EQ(r.err.code(), ErrorCode::canceled);
  EXPECT_EQ(source.reads, 1);
}

}  // namespace
}  // namespace quorvel

#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/cancel.h"

namespace quorvel {
namespace {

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
  // clang-format off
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
      {Error::corruptData(123), ErrorCode::corruptData, "flate: corrupt input before offset 123"},
      {Error::corruptData(7, "bzip2"), ErrorCode::corruptData, "bzip2: corrupt input before offset 7"},
      {Error::corruptData(0, "ppmd"), ErrorCode::corruptData, "ppmd: corrupt input before offset 0"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.code(), c.code) << c.text;
    EXPECT_EQ(c.err.text(), c.text);
    const Error wrapped = c.err.wrap("photos/a.jpg");
    EXPECT_EQ(wrapped.code(), c.code) << c.text;
    EXPECT_EQ(wrapped.text(), std::string("photos/a.jpg: ") + c.text);
  }
  const Error changed = Error::message(messages::kSizeChanged, "a/b");
  EXPECT_EQ(changed.text(), "압축 중 파일 크기가 바뀌었습니다 (a/b)");
  EXPECT_EQ(changed.code(), ErrorCode::message);
  // The sentence survives wrapping; a free text carries none.
  EXPECT_EQ(changed.wrap("x").sentence(), messages::kSizeChanged.text);
  EXPECT_EQ(Error::message(messages::kChooseArguments).sentence(), messages::kChooseArguments.text);
  EXPECT_EQ(Error::message("zip: checksum error").sentence(), "");
}

TEST(Error, PasswordAndMemoryFaultsNameTheirEntryInParentheses) {
  const struct {
    Error err;
    ErrorCode code;
    const char* named;
  } cases[] = {
      {Error::passwordRequired(), ErrorCode::passwordRequired,
       "암호를 입력해야 풀 수 있습니다 (a/b.txt)"},
      {Error::passwordWrong(), ErrorCode::passwordWrong, "암호가 맞지 않습니다 (a/b.txt)"},
      {Error::unsupportedEncryption(), ErrorCode::unsupportedEncryption,
       "지원하지 않는 암호화 방식입니다 (a/b.txt)"},
      {Error::decoderMemory(), ErrorCode::decoderMemory,
       "압축을 푸는 데 필요한 메모리가 256 MiB를 넘습니다 (a/b.txt)"},
      {Error::corruptData(3, "xz"), ErrorCode::corruptData,
       "a/b.txt: xz: corrupt input before offset 3"},
      // Every other kind is wrapped as before.
      {Error::checksum(), ErrorCode::checksum, "a/b.txt: zip: checksum error"},
  };
  for (const auto& c : cases) {
    const Error named = c.err.wrapName("a/b.txt");
    EXPECT_EQ(named.code(), c.code) << c.named;
    EXPECT_EQ(named.text(), c.named);
  }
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

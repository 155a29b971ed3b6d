#include "cli/status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"

namespace quorvel {
namespace {

StartInfo totals(std::string_view op, uint64_t bytes, uint64_t entries) {
  StartInfo info;
  info.op = op;
  info.totalBytes = bytes;
  info.totalEntries = entries;
  return info;
}

using std::chrono::milliseconds;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void closeWrite() {
    ::close(write);
    write = -1;
  }
};

// Everything the pipe holds until its writers are gone, split into lines.
std::vector<std::string> readLines(Pipe& pipe) {
  pipe.closeWrite();
  std::string all;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipe.read, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  std::vector<std::string> lines;
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "an unfinished line: " << all.substr(start);
    if (end == std::string::npos) break;
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

uint64_t field(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  EXPECT_NE(at, std::string::npos) << key << " in " << line;
  if (at == std::string::npos) return 0;
  return std::stoull(line.substr(at + key.size() + 3));
}

TEST(StatusDescriptor, UnsetMeansNoChannelAndOnlyAWritableDescriptorFromThreeIsTaken) {
  Pipe pipe;
  EXPECT_FALSE(statusDescriptor(nullptr).value());
  EXPECT_EQ(statusDescriptor(std::to_string(pipe.write).c_str()).value(), pipe.write);

  int closed = ::dup(pipe.write);
  ASSERT_GE(closed, 3);
  ::close(closed);
  const std::string readOnly = std::to_string(pipe.read);
  const std::string notOpen = std::to_string(closed);
  for (const char* value : {"", "abc", "2", "1", "0", "-5", "+5", " 5", "5 ", "0x5",
                            "99999999999999999999", readOnly.c_str(), notOpen.c_str()}) {
    const Result<std::optional<int>> fd = statusDescriptor(value);
    ASSERT_FALSE(fd.ok()) << value;
    EXPECT_EQ(fd.error().sentence(), messages::kStatusDescriptorUnusable.text) << value;
    EXPECT_EQ(fd.error().text(),
              std::string(messages::kStatusDescriptorUnusable.text) + " (\"" + value + "\")");
  }
}

TEST(StatusKind, EachFailureHasTheKindAFrontEndActsOnAlsoWhenWrapped) {
  const struct {
    Error err;
    bool packing;
    const char* kind;
  } cases[] = {
      {Error::message(messages::kChooseArguments), false, "usage"},
      {Error::message(messages::kUnknownOperation), false, "usage"},
      {Error::message(messages::kChooseOneArchive), false, "usage"},
      {Error::message(messages::kStatusDescriptorUnusable, "x"), false, "usage"},
      {Error::canceled(), true, "cancelled"},
      {Error::message(messages::kUnusableName, "\"a:b\""), true, "bad-name"},
      {Error::message(messages::kLinkOrSpecialFile, "a/l"), true, "link-or-special"},
      {Error::message(messages::kLinkOrSpecialEntry, "l"), false, "link-or-special"},
      {Error::message(messages::kSameNameOnWindows, "A"), true, "name-clash"},
      {Error::message(messages::kSizeChanged, "a/f"), true, "changed-while-packing"},
      {Error::message(messages::kNoSpace, "필요 2 GB, 남은 공간 1 GB"), false, "no-space"},
      {Error::unexpectedEof(), true, "changed-while-packing"},
      {Error::unexpectedEof(), false, "archive-damaged"},
      {Error::eof(), false, "archive-damaged"},
      {Error::notValid(), false, "archive-damaged"},
      {Error::checksum(), false, "archive-damaged"},
      {Error::corruptData(7), false, "archive-damaged"},
      {Error::corruptData(7, "zstd").wrap("a"), false, "archive-damaged"},
      {Error::decoderMemory().wrapName("a"), false, "unsupported"},
      {Error::message(messages::kNotZipRar), false, "not-zip"},
      {Error::message(messages::kNotZipTar), false, "not-zip"},
      {Error::unsupportedMethod(), false, "unsupported"},
      {Error::unsupportedEncryption().wrapName("a"), false, "unsupported"},
      {Error::passwordRequired().wrapName("a"), false, "password-required"},
      {Error::passwordWrong().wrapName("a"), false, "password-wrong"},
      {Error::message(messages::kPasswordUnreadable, "x"), false, "usage"},
      {Error::message(messages::kSameDescriptor, "3"), true, "usage"},
      {Error::message(messages::kUnknownNameEncoding, "\"x\""), false, "usage"},
      {Error::message(messages::kUnknownNewFolder, "\"x\""), false, "usage"},
      {Error::message(messages::kUnknownEncryption, "\"x\""), true, "usage"},
      {Error::message(messages::kPasswordWithoutEncryption), true, "usage"},
      {Error::message(messages::kEncryptionWithoutPassword), true, "usage"},
      {Error::message(messages::kUnknownPasswordEncoding, "\"x\""), true, "usage"},
      {Error::message(messages::kPasswordNotEncodable, "cp437"), true, "usage"},
      {Error::message(messages::kUnreadableName, "\"x\""), false, "bad-name"},
      {Error::message(messages::kPartMissing, "a.z02"), false, "part-missing"},
      {Error::system("open", "a", ENOENT), true, "system"},
      {Error::reason(ENOSPC), false, "system"},
      // Free texts name no sentence, even when they read like one.
      {Error::message(messages::kSizeChanged.text), true, "other"},
      {Error::message("zip: FileHeader.Name too long"), true, "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusKind(c.err, c.packing), c.kind) << c.err.text();
    EXPECT_EQ(statusKind(c.err.wrap("dir/name"), c.packing), c.kind) << c.err.text();
  }
}

TEST(StatusLines, AreOneJsonObjectEachWithNamesEscapedOrQuoted) {
  StartInfo info = totals("unpack", 10, 2);
  EXPECT_EQ(startLine(info),
            "{\"event\":\"start\",\"op\":\"unpack\",\"total_bytes\":10,"
            "\"total_entries\":2}\n");
  info.extra.push_back({"name_encoding", std::string("cp949")});
  info.extra.push_back({"name_encoding_guessed", true});
  EXPECT_EQ(startLine(info),
            "{\"event\":\"start\",\"op\":\"unpack\",\"total_bytes\":10,"
            "\"total_entries\":2,\"name_encoding\":\"cp949\","
            "\"name_encoding_guessed\":true}\n");
  EXPECT_EQ(progressLine(info, {4, 1, "사진/a \"b\"\\c\t\x01.txt"}),
            "{\"event\":\"progress\",\"done_bytes\":4,\"total_bytes\":10,\"done_entries\":1,"
            "\"total_entries\":2,\"current\":\"사진/a \\\"b\\\"\\\\c\\t\\u0001.txt\"}\n");
  EXPECT_EQ(warningLine({"long-path", "사진/\"긴\" 이름.jpg", 201}),
            "{\"event\":\"warning\",\"kind\":\"long-path\","
            "\"name\":\"사진/\\\"긴\\\" 이름.jpg\",\"length\":201}\n");
  // Bytes that are not UTF-8: the quoted form, itself escaped.
  EXPECT_EQ(doneLine("/save/\xff.zip"),
            "{\"event\":\"done\",\"path\":\"\\\"/save/\\\\xff.zip\\\"\"}\n");
  EXPECT_EQ(
      failedLine(Error::canceled().wrap("a.txt"), false),
      "{\"event\":\"failed\",\"kind\":\"cancelled\",\"message\":\"a.txt: context canceled\"}\n");
  // An archive of another format says which.
  EXPECT_EQ(failedLine(Error::message(messages::kNotZip7z), false),
            "{\"event\":\"failed\",\"kind\":\"not-zip\",\"format\":\"7z\","
            "\"message\":\"ZIP 파일이 아닙니다 (7z 형식)\"}\n");
  EXPECT_EQ(failedLine(Error::message(messages::kNotZipEgg), false),
            "{\"event\":\"failed\",\"kind\":\"not-zip\",\"format\":\"egg\","
            "\"message\":\"ZIP 파일이 아닙니다 (EGG 형식)\"}\n");
}

TEST(StatusChannelParallel, StartThenGrowingProgressThenTheLastLine) {
  Pipe pipe;
  Progress progress;
  {
    StatusChannel channel(pipe.write, progress, milliseconds(5));
    // Nothing is said before the totals are known.
    std::this_thread::sleep_for(milliseconds(30));
    progress.begin(totals("pack", 300, 3));
    for (const std::string_view name : {"f0", "f1", "f2"}) {
      progress.setCurrent(name);
      for (int j = 0; j < 10; ++j) {
        progress.addBytes(10);
        std::this_thread::sleep_for(milliseconds(3));
      }
      progress.addEntry();
    }
    channel.finish(doneLine("/s/a.zip"));
  }
  const std::vector<std::string> lines = readLines(pipe);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front() + "\n", startLine(totals("pack", 300, 3)));
  EXPECT_EQ(lines.back(), "{\"event\":\"done\",\"path\":\"/s/a.zip\"}");
  uint64_t bytes = 0;
  uint64_t entries = 0;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    ASSERT_EQ(lines[i].rfind("{\"event\":\"progress\"", 0), 0u) << lines[i];
    EXPECT_GE(field(lines[i], "done_bytes"), bytes);
    EXPECT_GE(field(lines[i], "done_entries"), entries);
    bytes = field(lines[i], "done_bytes");
    entries = field(lines[i], "done_entries");
  }
  EXPECT_EQ(bytes, 300u);
  EXPECT_EQ(entries, 3u);
}

TEST(StatusChannelParallel, WarningsComeAfterTheStartLineAndNoneIsDropped) {
  // Names and lines built by appending: GCC 12 warns falsely of "n" + string.
  auto warningOf = [](int i) {
    std::string name = "n";
    name += std::to_string(i);
    return Warning{"long-path", std::move(name), 201};
  };
  Pipe pipe;
  Progress progress;
  {
    StatusChannel channel(pipe.write, progress, milliseconds(5));
    progress.begin(totals("pack", 0, 300));
    for (int i = 0; i < 300; ++i) {
      progress.warn(warningOf(i));
      if (i % 50 == 0) std::this_thread::sleep_for(milliseconds(7));
    }
    channel.finish(doneLine("/s/a.zip"));
  }
  std::vector<std::string> lines = readLines(pipe);
  ASSERT_GE(lines.size(), 302u);
  for (std::string& line : lines) line += '\n';
  EXPECT_EQ(lines.front(), startLine(totals("pack", 0, 300)));
  EXPECT_EQ(lines.back(), doneLine("/s/a.zip"));
  std::vector<std::string> warnings;
  for (const std::string& line : lines) {
    if (line.rfind("{\"event\":\"warning\"", 0) == 0) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(warnings[i], warningLine(warningOf(i)));
}

TEST(StatusChannelParallel, AFailureBeforeTheTotalsWritesOnlyTheLastLine) {
  Pipe pipe;
  Progress progress;
  StatusChannel channel(pipe.write, progress);
  channel.finish(failedLine(Error::message(messages::kChooseArguments), false));
  EXPECT_EQ(readLines(pipe),
            std::vector<std::string>{"{\"event\":\"failed\",\"kind\":\"usage\","
                                     "\"message\":\"" +
                                     std::string(messages::kChooseArguments.text) + "\"}"});
}

TEST(StatusChannelParallel, AReaderThatNeverReadsHoldsTheLastLineOnlyForTheWait) {
  Pipe pipe;
  // Fill the pipe through a second, non-blocking open of it; the channel's
  // own descriptor stays blocking.
  const int filler =
      ::open(("/proc/self/fd/" + std::to_string(pipe.write)).c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
  Progress progress;
  progress.begin(totals("unpack", 1, 1));
  auto channel = std::make_unique<StatusChannel>(pipe.write, progress, milliseconds(5));
  progress.addBytes(1);
  std::this_thread::sleep_for(milliseconds(50));
  const auto before = std::chrono::steady_clock::now();
  channel->finish(doneLine("/s/a"), milliseconds(100));
  channel.reset();
  // Bounded by the wait, not by the reader: without the bound this never returns.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  // The reader leaves: the stuck write fails and the channel's thread ends
  // without a signal.
  ::close(pipe.read);
  pipe.read = -1;
  // The abandoned thread may still be inside its write with the write end's
  // number: closing it here could hand the number to another file under it.
  // The process keeps it, as the engine does until it exits.
  pipe.write = -1;
}

std::atomic<int> sigpipes{0};

TEST(StatusChannelParallel, AReaderThatLeftIsIgnored) {
  // Counted instead of ending the process, so that a SIGPIPE raised by the
  // channel's writes fails the test rather than killing the whole run.
  struct sigaction counting {
  }, saved{};
  counting.sa_handler = [](int) { sigpipes.fetch_add(1, std::memory_order_relaxed); };
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &counting, &saved), 0);
  sigpipes = 0;
  {
    Pipe pipe;
    ::close(pipe.read);
    pipe.read = -1;
    Progress progress;
    progress.begin(totals("pack", 0, 0));
    StatusChannel channel(pipe.write, progress, milliseconds(1));
    std::this_thread::sleep_for(milliseconds(20));
    channel.finish(doneLine("/s/a"));
  }
  EXPECT_EQ(sigpipes.load(), 0) << "the channel's writes raised SIGPIPE";
  ASSERT_EQ(sigaction(SIGPIPE, &saved, nullptr), 0);
}

}  // namespace
}  // namespace quorvel

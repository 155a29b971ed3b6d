// Any bytes as an archive to unpack: whatever happens, nothing appears
// outside the target folder, and inside it there are only folders (0700) and
// regular files (0600), never a link.
// Built with QUORVEL_FUZZ_PASSWORD_INPUT defined (fuzz_unpack_password.cpp),
// the input starts with a password for the archive after it, and a worker
// count above one; the status totals are checked against what was counted.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "base/progress.h"
#include "platform/platform.h"
#include "require.h"
#include "unpack/unpack.h"

using namespace quorvel;

namespace {

void checkTree(const std::string& path) {
  Result<std::vector<std::string>> names = readFolder(path);
  require(names.ok());
  for (const std::string& name : names.value()) {
    const std::string child = path + "/" + name;
    Result<FileStatus> st = linkStatus(child);
    require(st.ok());
    if (st.value().mode.isFolder()) {
      require(st.value().mode.permissions() == 0700);
      checkTree(child);
    } else {
      require(st.value().mode.isRegular() && st.value().mode.permissions() == 0600);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef QUORVEL_FUZZ_PASSWORD_INPUT
  // One byte of workers, one of the password's length, the password, the
  // archive.
  if (size < 2) return 0;
  UnpackOptions options;
  options.workers = 2 + data[0] % 3;
  const size_t length = std::min<size_t>(data[1], size - 2);
  const Secret password(std::span(data + 2, length));
  options.password = &password;
  Progress progress;
  options.progress = &progress;
  data += 2 + length;
  size -= 2 + length;
#else
  const UnpackOptions options;
#endif
  // A fresh folder per input, gone again afterwards: the fuzzer exits
  // without running any clean-up of ours.
  umask(022);
  std::string root = "/tmp/quorvel-fuzz-unpack-XXXXXX";
  require(mkdtemp(root.data()) != nullptr);
  const std::string archive = root + "/a.zip";
  const std::string target = root + "/out";
  {
    Result<File> out = File::createExclusive(archive, 0600);
    require(out.ok());
    require(!out.value().write({data, size}));
    require(!out.value().close());
  }
  CancelToken token;
  Error err = unpack(token, archive, target, options);
  (void)err;  // any refusal is fine; what matters is where bytes landed
#ifdef QUORVEL_FUZZ_PASSWORD_INPUT
  // Counted never beyond the totals, and up to them when all went well.
  if (const std::optional<StartInfo> start = progress.started()) {
    const Progress::Snapshot done = progress.snapshot();
    require(done.doneBytes <= start->totalBytes && done.doneEntries <= start->totalEntries);
    if (!err) {
      require(done.doneBytes == start->totalBytes && done.doneEntries == start->totalEntries);
    }
  } else {
    require(static_cast<bool>(err));
  }
#endif

  Result<std::vector<std::string>> top = readFolder(root);
  require(top.ok());
  for (const std::string& name : top.value()) require(name == "a.zip" || name == "out");
  if (linkStatus(target).error().notExist()) {
    require(top.value().size() == 1);
  } else {
    checkTree(target);
  }
  removeAll(root);
  return 0;
}

// quorvel: packs files and folders into ZIP archives that open correctly on
// Windows, or unpacks one ZIP archive into a new folder. One job per process;
// the outputs are one line and the exit status, and, when the caller names a
// descriptor in QUORVEL_STATUS_FD, status lines on it (cli/status.h).

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "cli/run.h"
#include "cli/status.h"
#include "platform/platform.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  // Checked before anything else, so an unusable channel creates nothing.
  quorvel::Result<std::optional<int>> statusFd =
      quorvel::statusDescriptor(std::getenv("QUORVEL_STATUS_FD"));
  if (!statusFd.ok()) {
    std::fprintf(stderr, "%s\n", statusFd.error().text().c_str());
    std::fflush(stderr);
    return 1;
  }

  static quorvel::CancelToken token;
  quorvel::startInterruptWatch(token);
  quorvel::ignoreFileSizeSignal();

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quorvel::Progress progress;
  std::unique_ptr<quorvel::StatusChannel> channel;
  if (statusFd.value()) {
    channel = std::make_unique<quorvel::StatusChannel>(*statusFd.value(), progress);
  }
  // The front end's password comes next: a descriptor that cannot be read
  // ends the job before anything is made.
  quorvel::Result<std::optional<quorvel::Secret>> password =
      quorvel::passwordFromEnvironment(token, statusFd.value().value_or(-1));
  quorvel::RunResult result;
  if (!password.ok()) {
    result.err = password.error();
  } else {
    const quorvel::Secret* given = password.value() ? &*password.value() : nullptr;
    result =
        quorvel::run(token, args, quorvel::realOperations(channel ? &progress : nullptr, given));
  }

  if (result.err) {
    std::fprintf(stderr, "%s\n", result.err.text().c_str());
    std::fflush(stderr);
    if (channel)
      channel->finish(quorvel::failedLine(result.err, !args.empty() && args[0] == "pack"));
    return 1;
  }
  if (result.printPath) std::fprintf(stdout, "%s\n", result.path.c_str());
  std::fflush(stdout);
  quorvel::stopInterruptWatch();
  if (channel) channel->finish(quorvel::doneLine(result.path));
  return 0;
}

// quorvel: packs files and folders into ZIP archives that open correctly on
// Windows, or unpacks one ZIP archive into a new folder. One job per process;
// the only outputs are one line and the exit status.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "cli/run.h"
#include "platform/platform.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  static quorvel::CancelToken token;
  quorvel::startInterruptWatch(token);
  quorvel::ignoreFileSizeSignal();

  // The front end's password comes first: a descriptor that cannot be read
  // ends the job before anything is made.
  quorvel::Result<std::optional<quorvel::Secret>> password = quorvel::passwordFromEnvironment();
  if (!password.ok()) {
    std::fprintf(stderr, "%s\n", password.error().text().c_str());
    std::fflush(stderr);
    return 1;
  }
  const quorvel::Secret* given = password.value() ? &*password.value() : nullptr;

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quorvel::RunResult result = quorvel::run(token, args, quorvel::realOperations(given));

  if (result.err) {
    std::fprintf(stderr, "%s\n", result.err.text().c_str());
    std::fflush(stderr);
    return 1;
  }
  std::fprintf(stdout, "%s\n", result.path.c_str());
  std::fflush(stdout);
  quorvel::stopInterruptWatch();
  return 0;
}

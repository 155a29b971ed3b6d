#pragma once

// The process's signal dispositions, set once by main on its only thread
// before any work starts.

#include "base/cancel.h"

namespace quorvel {

// SIGINT cancels `token` instead of ending the process; later SIGINTs are
// absorbed. Interrupted system calls restart, so an interrupt never surfaces
// as EINTR: the work notices the token at its next checkpoint instead.
void startInterruptWatch(CancelToken& token);
// Stops cancelling the token. SIGINT stays absorbed until the process exits:
// once a result is published and its path printed, a late interrupt must not
// turn the run into a failure with the result already in place.
void stopInterruptWatch();

// Past a file-size limit a write fails with "file too large" and ends the job
// through the normal path, instead of SIGXFSZ killing the process mid-way and
// leaving the staging folder behind.
void ignoreFileSizeSignal();

}  // namespace quorvel

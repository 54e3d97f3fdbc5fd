// The named temporaries of the outputs being written, and the signals that
// remove them: a registry that a signal handler may read, the block of those
// signals around each change of it, names that say whose a temporary is, and
// the removal of those a killed process left.
#pragma once

#include <signal.h>

#include <string>

namespace nearword::detail {

// SIGINT, SIGTERM and SIGHUP, the signals whose handlers remove the named
// temporaries (installOutputCleanup).
sigset_t cleanupSignals();

// Whether a program's commit, once done, keeps the cleanup signals blocked
// to the process's end (installOutputCleanup asks for it).
bool holdSignalsAfterCommit();

// Blocks the cleanup signals for its lifetime: a temporary is created or
// renamed and its slot updated as one step.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = cleanupSignals();
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Records `path` for the handlers, which remove it; returns its slot, or -1
// when none is free (the path is then not removed by a signal). With the
// signals blocked.
int registerTemporary(const std::string& path);
void unregisterTemporary(int slot);

// A fresh name beside the target: ".NAME.PID.XXXXXX", the process's id in
// it so that a later write can tell a temporary whose process is gone.
std::string temporaryName(const std::string& target);

// Removes the temporaries of `target` that a write killed by SIGKILL (or a
// power cut) left beside it: those whose process no longer runs. A
// temporary of a write that still runs is left alone.
void removeStaleTemporaries(const std::string& target);

}  // namespace nearword::detail

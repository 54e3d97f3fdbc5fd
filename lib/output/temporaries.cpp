// The named temporaries of the outputs and the signals that remove them.
#include "temporaries.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "output_file.h"
#include "paths.h"

namespace nearword::detail {

namespace {

// The named temporaries that exist right now, for the signal handler, which
// may only read plain memory and call async-signal-safe functions. The main
// program is single-threaded; slots are filled and emptied with the signals
// blocked, so the handler never sees half a path.
struct TemporarySlot {
  volatile sig_atomic_t active;
  char path[PATH_MAX];
};
constexpr int kSlots = 8;
TemporarySlot gTemporaries[kSlots];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set by installOutputCleanup: a program's commit, once done, keeps the
// cleanup signals blocked to the process's end.
bool gHoldSignalsAfterCommit = false;

void removeTemporariesAndDie(int signal) {
  for (TemporarySlot& slot : gTemporaries)
    if (slot.active) ::unlink(slot.path);
  // Ends the process by the same signal, so its parent sees what happened;
  // the signal is blocked in here and arrives when the handler returns.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// The process id in `name` when it is a temporary of the file `base` as
// temporaryName makes them, else 0.
long temporaryOwner(std::string_view name, std::string_view base) {
  if (name.size() < base.size() + 2 || name[0] != '.' || name.substr(1, base.size()) != base ||
      name[base.size() + 1] != '.')
    return 0;
  const std::string_view rest = name.substr(base.size() + 2);
  const size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || rest.size() - dot - 1 != 6) return 0;
  long pid = 0;
  for (const char c : rest.substr(0, dot)) {
    if (c < '0' || c > '9' || pid > 1 << 30) return 0;
    pid = pid * 10 + (c - '0');
  }
  for (const char c : rest.substr(dot + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  return pid;
}

}  // namespace

sigset_t cleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kCleanupSignals) sigaddset(&set, s);
  return set;
}

bool holdSignalsAfterCommit() { return gHoldSignalsAfterCommit; }

int registerTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (gTemporaries[i].active) continue;
    std::memcpy(gTemporaries[i].path, path.c_str(), path.size() + 1);
    gTemporaries[i].active = 1;
    return i;
  }
  return -1;
}

void unregisterTemporary(int slot) {
  if (slot >= 0) gTemporaries[slot].active = 0;
}

std::string temporaryName(const std::string& target) {
  static std::minstd_rand random(std::random_device{}());
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%ld.%06x", static_cast<long>(::getpid()),
                static_cast<unsigned>(random() & 0xFFFFFF));
  // A bare name stays bare: the temporary lies in the current folder too.
  const std::string folder = target.find('/') == std::string::npos ? "" : folderOf(target) + "/";
  return folder + "." + baseOf(target) + suffix;
}

void removeStaleTemporaries(const std::string& target) {
  const std::string base = baseOf(target);
  DIR* dir = ::opendir(folderOf(target).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const long pid = temporaryOwner(entry->d_name, base);
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

void installOutputCleanup() {
  gHoldSignalsAfterCommit = true;
  for (int s : kCleanupSignals) {
    struct sigaction old {};
    sigaction(s, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(s, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace nearword::detail

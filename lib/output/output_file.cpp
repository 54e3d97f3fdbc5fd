// Output files: resolve what each path names, write into a temporary beside
// it (or straight into a device or FIFO), put everything in place at the end.
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <streambuf>
#include <string_view>

namespace nearword::detail {

namespace {

// --- Named temporaries and the signals that remove them ----------------------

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

// Blocks the cleanup signals for its lifetime: a temporary is created or
// renamed and its slot updated as one step.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kCleanupSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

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

// --- Writing through a descriptor ---------------------------------------------

// A stream buffer over a file descriptor that keeps the errno of the first
// failed write, so that the message can say why.
class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    if (error_ != 0) return false;
    for (const char* p = pbase(); p < pptr();) {
      const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      p += n;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return true;
  }

  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

// --- What a path names ---------------------------------------------------------

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// `path` with every symlink in its last component followed, whether or not
// the final target exists: the file a write through the link would reach.
bool followLinks(std::string path, std::string& target, int& error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = path;
      return true;
    }
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) {
      error = errno;
      return false;
    }
    link.resize(static_cast<size_t>(n));
    path = link[0] == '/' ? link : folderOf(path) + "/" + link;
  }
  error = ELOOP;
  return false;
}

// One output on its way: the descriptor it is written through and, for a
// replaced file, where it goes and the temporary that stands in for it.
struct Pending {
  const Output* output = nullptr;
  bool direct = false;  // a device or FIFO, written straight into
  std::string target;   // the file that is replaced (symlinks followed)
  bool targetExists = false;
  int fd = -1;
  bool unnamed = false;   // O_TMPFILE: the temporary has no name yet
  std::string temporary;  // its name, once it has one
  int slot = -1;
  // How the commit put it in place, so that it can be undone: swapped with
  // the old file (which `temporary` now names), renamed to where no file was,
  // or renamed over the old file kept under `backup`.
  enum class Placed { kNot, kExchanged, kCreated, kOverBackup, kOver } placed = Placed::kNot;
  std::string backup;
  int backupSlot = -1;

  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (fd >= 0) ::close(fd);
    SignalsBlocked blocked;
    if (!temporary.empty()) {
      ::unlink(temporary.c_str());
      unregisterTemporary(slot);
    }
    if (!backup.empty()) {
      ::unlink(backup.c_str());
      unregisterTemporary(backupSlot);
    }
  }
};

OutputFault failure(const Output& o, OutputFaultKind kind, const char* what, int error) {
  return {kind, o.path + ": " + what + ": " + std::strerror(error)};
}

// A fresh name beside the target: ".NAME.PID.XXXXXX", the process's id in
// it so that a later compile can tell a temporary whose process is gone.
std::string temporaryName(const std::string& target) {
  static std::minstd_rand random(std::random_device{}());
  const std::string folder = folderOf(target);
  const size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%ld.%06x", static_cast<long>(::getpid()),
                static_cast<unsigned>(random() & 0xFFFFFF));
  return (folder == "." && slash == std::string::npos ? "" : folder + "/") + "." + base + suffix;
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

// Removes the temporaries of `target` that a compile killed by SIGKILL (or
// a power cut) left beside it: those whose process no longer runs. A
// temporary of a compile that still runs is left alone.
void removeStaleTemporaries(const std::string& target) {
  const std::string folder = folderOf(target);
  const size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const long pid = temporaryOwner(entry->d_name, base);
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Opens the temporary of a replaced file with the mode (and, where the
// process may set it, the owner) the file will have.
OutputResult createTemporary(Pending& p, bool unnamedTemporary) {
  const Output& o = *p.output;
  const std::string folder = folderOf(p.target);
  if (unnamedTemporary && ::access("/proc/self/fd", X_OK) == 0) {
    p.fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (p.fd >= 0) {
      p.unnamed = true;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return failure(o, OutputFaultKind::kCannotCreate, "cannot create a file beside it", errno);
    }
  }
  if (p.fd < 0) {
    SignalsBlocked blocked;
    for (int attempt = 0; p.fd < 0; ++attempt) {
      std::string name = temporaryName(p.target);
      p.fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (p.fd >= 0) {
        p.temporary = std::move(name);
        p.slot = registerTemporary(p.temporary);
      } else if (errno != EEXIST || attempt == 100) {
        return failure(o, OutputFaultKind::kCannotCreate, "cannot create a file beside it", errno);
      }
    }
  }
  if (p.targetExists) {
    struct stat st {};
    if (::stat(p.target.c_str(), &st) == 0) {
      // Owner first: a change of owner clears the set-id bits of the mode.
      if (::fchown(p.fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(p.fd, static_cast<uid_t>(-1), st.st_gid);
      ::fchmod(p.fd, st.st_mode & 07777);
      return std::nullopt;
    }
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(p.fd, 0666 & ~mask);
  return std::nullopt;
}

OutputResult open(Pending& p, bool unnamedTemporary) {
  const Output& o = *p.output;
  struct stat st {};
  if (::stat(o.path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return OutputFault{OutputFaultKind::kNotAFile, o.path + ": is a folder, not a file"};
    if (S_ISSOCK(st.st_mode))
      return OutputFault{OutputFaultKind::kNotAFile, o.path + ": is a socket, not a file"};
    if (!S_ISREG(st.st_mode)) {
      p.direct = true;
      p.fd = ::open(o.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (p.fd >= 0) return std::nullopt;
      return failure(o, OutputFaultKind::kCannotOpen, "cannot open it for writing", errno);
    }
    p.targetExists = true;
    // A file that the user could not open for writing is not theirs to
    // replace, though the folder may let them: refused as `> PATH` would be.
    const int probe = ::open(o.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe < 0)
      return failure(o, OutputFaultKind::kCannotOpen, "cannot open it for writing", errno);
    ::close(probe);
  }
  int error = 0;
  if (!followLinks(o.path, p.target, error))
    return failure(o, OutputFaultKind::kCannotOpen, "cannot follow its links", error);
  removeStaleTemporaries(p.target);
  return createTemporary(p, unnamedTemporary);
}

OutputResult write(Pending& p) {
  const Output& o = *p.output;
  int error = 0;
  {
    FdBuffer buffer(p.fd);
    std::ostream out(&buffer);
    const bool written = o.write(out) && out.flush();
    if (!written) error = buffer.error() != 0 ? buffer.error() : EIO;
  }
  if (error != 0) return failure(o, OutputFaultKind::kWriteFailed, "write failed", error);
  if (p.direct) {
    const int fd = p.fd;
    p.fd = -1;
    if (::close(fd) != 0) return failure(o, OutputFaultKind::kWriteFailed, "close failed", errno);
    return std::nullopt;
  }
  if (::fsync(p.fd) != 0) return failure(o, OutputFaultKind::kWriteFailed, "write failed", errno);
  return std::nullopt;
}

// A fresh name beside the target, made by `make` (which returns false with
// errno set when it fails), registered for the signal handlers.
OutputResult nameBeside(Pending& p, const std::function<bool(const std::string&)>& make,
                        std::string& name, int& slot) {
  for (int attempt = 0;; ++attempt) {
    std::string fresh = temporaryName(p.target);
    if (make(fresh)) {
      name = std::move(fresh);
      slot = registerTemporary(name);
      return std::nullopt;
    }
    if (errno != EEXIST || attempt == 100)
      return failure(*p.output, OutputFaultKind::kCannotPlace, "cannot put the new file in place",
                     errno);
  }
}

// Gives an unnamed temporary a name beside the target, and closes the
// descriptor of a replaced file: every output is then a named file, ready to
// be renamed.
OutputResult stage(Pending& p) {
  if (p.direct) return std::nullopt;
  if (p.unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(p.fd);
    OutputResult fault = nameBeside(
        p,
        [&](const std::string& name) {
          return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        },
        p.temporary, p.slot);
    if (fault) return fault;
    p.unnamed = false;
  }
  const int fd = p.fd;
  p.fd = -1;
  if (::close(fd) != 0)
    return failure(*p.output, OutputFaultKind::kWriteFailed, "close failed", errno);
  return std::nullopt;
}

int renameFlags(const char* from, const char* to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) == 0 ? 0 : errno;
}

// Tests fail a rename, or send a signal, at a chosen step of the commit.
CommitStepHook gCommitStepHook = nullptr;

// Puts one staged output in place so that undo() can take it back: the new
// file and the old one swap names in one step where the file system can do
// that; a target that is not there is created without replacing anything
// that appeared meanwhile; elsewhere the old file is kept under a second
// name before the new one is renamed over it.
OutputResult place(Pending& p, size_t step) {
  if (p.direct) return std::nullopt;
  const char* temporary = p.temporary.c_str();
  const char* target = p.target.c_str();
  int error = gCommitStepHook != nullptr ? gCommitStepHook(step) : 0;
  if (error == 0) error = renameFlags(temporary, target, RENAME_EXCHANGE);
  if (error == 0) {
    p.placed = Pending::Placed::kExchanged;  // `temporary` names the old file
    return std::nullopt;
  }
  if (error == ENOENT) {
    error = renameFlags(temporary, target, RENAME_NOREPLACE);
    if (error == 0) {
      p.placed = Pending::Placed::kCreated;
      p.temporary.clear();
      unregisterTemporary(p.slot);
      return std::nullopt;
    }
  }
  if (error == EINVAL || error == ENOSYS) {
    // No swap on this file system: the old file, if there is one, gets a
    // second name first.
    int linkError = 0;
    const bool kept = !nameBeside(
                           p,
                           [&](const std::string& name) {
                             if (::link(target, name.c_str()) == 0) return true;
                             linkError = errno;
                             return false;
                           },
                           p.backup, p.backupSlot)
                           .has_value();
    const bool existed = kept || linkError != ENOENT;
    if (::rename(temporary, target) != 0)
      return failure(*p.output, OutputFaultKind::kCannotPlace,
                     "cannot replace it with the new file", errno);
    // Without a second name for the old file there is no way back.
    p.placed = kept      ? Pending::Placed::kOverBackup
               : existed ? Pending::Placed::kOver
                         : Pending::Placed::kCreated;
    p.temporary.clear();
    unregisterTemporary(p.slot);
    return std::nullopt;
  }
  return failure(*p.output, OutputFaultKind::kCannotPlace, "cannot replace it with the new file",
                 error);
}

// Takes back what place() did: the old file under the target's name again,
// the new one under a temporary name that the caller removes.
void undo(Pending& p) {
  const char* target = p.target.c_str();
  switch (p.placed) {
    case Pending::Placed::kExchanged:
      renameFlags(p.temporary.c_str(), target, RENAME_EXCHANGE);
      break;
    case Pending::Placed::kCreated:
      ::unlink(target);
      break;
    case Pending::Placed::kOverBackup:
      if (::rename(p.backup.c_str(), target) == 0) {
        p.backup.clear();
        unregisterTemporary(p.backupSlot);
      }
      break;
    case Pending::Placed::kOver:
    case Pending::Placed::kNot:
      break;
  }
  p.placed = Pending::Placed::kNot;
}

// Every folder that received a new name, synced, so that the renames survive
// a power cut.
OutputResult syncFolders(const std::vector<std::unique_ptr<Pending>>& pending) {
  std::vector<std::string> done;
  for (const auto& p : pending) {
    if (p->direct) continue;
    const std::string folder = folderOf(p->target);
    if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
    done.push_back(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      const int error = errno;
      if (fd >= 0) ::close(fd);
      // EINVAL: a file system that cannot sync a folder, whose renames are
      // as durable as it makes them.
      if (error != EINVAL)
        return failure(*p->output, OutputFaultKind::kCannotSync, "cannot sync its folder", error);
      continue;
    }
    ::close(fd);
  }
  return std::nullopt;
}

// Puts every output in place as one step: no signal is taken until all are
// in place or, when one fails, all are back as they were.
OutputResult commit(std::vector<std::unique_ptr<Pending>>& pending) {
  SignalsBlocked blocked;
  for (auto& p : pending)
    if (OutputResult fault = stage(*p)) return fault;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (OutputResult fault = place(*pending[i], i)) {
      for (size_t j = i; j-- > 0;) undo(*pending[j]);
      return fault;
    }
  }
  // The old files, now under the temporary names, go when each Pending does.
  return syncFolders(pending);
}

}  // namespace

OutputResult writeOutputs(const std::vector<Output>& outputs, bool unnamedTemporary) {
  std::vector<std::unique_ptr<Pending>> pending;
  for (const Output& o : outputs) {
    pending.push_back(std::make_unique<Pending>());
    pending.back()->output = &o;
    if (OutputResult fault = open(*pending.back(), unnamedTemporary)) return fault;
  }
  for (auto& p : pending)
    if (OutputResult fault = write(*p)) return fault;
  // The signals are blocked from the commit on; a program whose outputs
  // are all in place keeps them blocked to its end, so that a signal that
  // arrives then is never taken (it is dropped at the exit) and cannot end
  // the process with a status that says nothing was written.
  sigset_t cleanup, saved;
  sigemptyset(&cleanup);
  for (int s : kCleanupSignals) sigaddset(&cleanup, s);
  sigprocmask(SIG_BLOCK, &cleanup, &saved);
  OutputResult fault = commit(pending);
  // The old files and any temporary left go with the signals blocked, so
  // that the handler never races the unlink of a slot it may read.
  pending.clear();
  if (fault || !gHoldSignalsAfterCommit) sigprocmask(SIG_SETMASK, &saved, nullptr);
  return fault;
}

void setCommitStepHook(CommitStepHook hook) { gCommitStepHook = hook; }

OutputResult refuseSameFiles(const std::vector<std::string>& inputs,
                             const std::vector<std::string>& outputs) {
  // Each path as the writer reaches it: the regular file it names (symlinks
  // followed), or, where no file is yet, the name in its folder that the
  // write would create, the folder known by its device and inode so that
  // out.dict, ./out.dict and sub/../out.dict are one place.
  struct Named {
    const std::string* path;
    bool input;
    bool file;   // an existing regular file, known by st
    bool place;  // no file yet: the name `base` in the folder `folder`
    struct stat st;
    struct stat folder;
    std::string base;
  };
  std::vector<Named> files;
  for (const std::string& path : inputs) files.push_back({&path, true, false, false, {}, {}, {}});
  for (const std::string& path : outputs) files.push_back({&path, false, false, false, {}, {}, {}});
  for (size_t i = 0; i < files.size(); ++i) {
    Named& f = files[i];
    // stat() follows symlinks: a link to a file is that file.
    if (::stat(f.path->c_str(), &f.st) == 0) {
      f.file = S_ISREG(f.st.st_mode);
    } else if (errno == ENOENT && !f.input) {
      std::string target;
      int error = 0;
      if (followLinks(*f.path, target, error) && ::stat(folderOf(target).c_str(), &f.folder) == 0) {
        const size_t slash = target.rfind('/');
        f.base = slash == std::string::npos ? target : target.substr(slash + 1);
        f.place = !f.base.empty();
      }
    }
    if (!f.file && !f.place) continue;
    for (size_t j = 0; j < i; ++j) {
      const Named& g = files[j];
      const bool same = f.file ? g.file && g.st.st_dev == f.st.st_dev && g.st.st_ino == f.st.st_ino
                               : g.place && g.folder.st_dev == f.folder.st_dev &&
                                     g.folder.st_ino == f.folder.st_ino && g.base == f.base;
      if (!same) continue;
      return OutputFault{OutputFaultKind::kSameFile, *f.path + ": is the same file as the " +
                                                         (g.input ? "input " : "output ") +
                                                         *g.path + "; nothing written"};
    }
  }
  return std::nullopt;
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

// Output files: write each into a temporary beside it (or straight into a
// device or FIFO), then put everything in place at the end as one step.
#include "output_file.h"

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
#include <streambuf>
#include <string_view>

#include "paths.h"
#include "temporaries.h"

namespace nearword::detail {

namespace {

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
    case Pending::Placed::kCreated: ::unlink(target); break;
    case Pending::Placed::kOverBackup:
      if (::rename(p.backup.c_str(), target) == 0) {
        p.backup.clear();
        unregisterTemporary(p.backupSlot);
      }
      break;
    case Pending::Placed::kOver:
    case Pending::Placed::kNot: break;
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
  const sigset_t cleanup = cleanupSignals();
  sigset_t saved;
  sigprocmask(SIG_BLOCK, &cleanup, &saved);
  OutputResult fault = commit(pending);
  // The old files and any temporary left go with the signals blocked, so
  // that the handler never races the unlink of a slot it may read.
  pending.clear();
  if (fault || !holdSignalsAfterCommit()) sigprocmask(SIG_SETMASK, &saved, nullptr);
  return fault;
}

void setCommitStepHook(CommitStepHook hook) { gCommitStepHook = hook; }

}  // namespace nearword::detail

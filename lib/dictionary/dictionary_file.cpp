// Opening and reading a dictionary file, for the loaders of both formats.
#include "dictionary_file.h"

#include <fcntl.h>

namespace nearword::detail {

DictionaryFile::~DictionaryFile() {
  // A negative descriptor means no open succeeded, so there is nothing to close.
  if (fd >= 0) ::close(fd);
}

bool openDictionaryFile(const char* path, DictionaryFile& file, LoadError& error) {
  file.fd = ::open(path, O_RDONLY | O_CLOEXEC);
  // After a failed fstat or for a folder, the descriptor stays in `file`, whose destructor closes
  // it.
  if (file.fd < 0 || ::fstat(file.fd, &file.st) != 0 || S_ISDIR(file.st.st_mode)) {
    error = {LoadFault::kNotFound, "", false};
    return false;
  }
  return true;
}

bool unchangedSinceOpen(const DictionaryFile& file, off_t end) {
  struct stat now {};
  if (::fstat(file.fd, &now) != 0) return false;
  char extra;
  // pread leaves the file offset alone; a failed one gives -1, which counts as a change too.
  return now.st_size == file.st.st_size && now.st_mtim.tv_sec == file.st.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == file.st.st_mtim.tv_nsec && ::pread(file.fd, &extra, 1, end) == 0;
}

ssize_t readFully(int fd, char* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    // One read may bring fewer bytes than asked: with 10 wanted, 4 may arrive first, and the next
    // round asks for 6 at into + 4.
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it took a byte, so `got` still holds.
      if (errno == EINTR) continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace nearword::detail

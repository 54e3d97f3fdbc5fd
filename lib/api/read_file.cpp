/*
 * Reads a file in binary chunks into one string, turning failures to open or read into Error
 * exceptions.
 */
#include "read_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace nearword::detail {

std::string readFile(const std::string& path, size_t cap, ErrorKind readFault,
                     const std::string& readFaultPrefix) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw Error(ErrorKind::FileNotFound, "File not found: " + path);
  // Closes the file on every way out, the throws below included.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
  struct stat st {};
  // A folder opens but holds no file, as a dictionary's loader says too.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode))
    throw Error(ErrorKind::FileNotFound, "File not found: " + path);
  std::string text;
  char chunk[1 << 16];
  // The size is tested between whole chunks: with a cap of 100, a longer file yields up to 65536
  // bytes.
  while (text.size() <= cap) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, f);
    text.append(chunk, n);
    // A short count means end of file or an error; ferror below tells which.
    if (n < sizeof chunk) break;
  }
  if (std::ferror(f))
    throw Error(readFault, readFaultPrefix + path + ": read error: " + std::strerror(errno));
  return text;
}

}  // namespace nearword::detail

// Opening and reading a dictionary file, shared by the loaders of both
// compiled formats: private to dictionary/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// An opened dictionary: its descriptor, closed at the end of the load, and
// what fstat says of it.
struct DictionaryFile {
  int fd = -1;
  struct stat st {};

  DictionaryFile() = default;
  DictionaryFile(const DictionaryFile&) = delete;
  DictionaryFile& operator=(const DictionaryFile&) = delete;
  ~DictionaryFile();
};

// Opens `path` for reading. A path that cannot be opened, or a folder (which
// opens but cannot be read as a file), gives "File not found: PATH" and
// kExitFileNotFound; otherwise `status` becomes kExitInvalidDictionary for
// the checks that follow.
bool openDictionaryFile(const char* path, DictionaryFile& file, std::string& error, int& status);

// Reads up to `size` bytes, as many as arrive before the end; -1 on an error.
ssize_t readFully(int fd, char* into, size_t size);

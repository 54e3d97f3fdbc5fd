// Telling the formats apart by their first bytes.
#include "open_dictionary.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "dictionary_file.h"

namespace nearword::detail {

namespace {

// Opens `path` and reads its first word: the first format's record count,
// the UTF-8 format's 0.
bool openAndReadFirstWord(const char* path, DictionaryFile& file, int32_t& first,
                          LoadError& error) {
  if (!openDictionaryFile(path, file, error)) return false;
  const ssize_t got = readFully(file.fd, reinterpret_cast<char*>(&first), sizeof first);
  if (got < 0) {
    error = {LoadFault::kUnreadable, "cannot read the file"};
    return false;
  }
  if (got < static_cast<ssize_t>(sizeof first)) {
    // A regular file that fstat found long enough, yet ended early: it was
    // truncated between the two.
    if (file.regular() && file.st.st_size >= static_cast<off_t>(sizeof first)) {
      error = {LoadFault::kChanged, kChangedWhileRead};
      return false;
    }
    const int64_t size = file.regular() ? static_cast<int64_t>(file.st.st_size) : got;
    error = {LoadFault::kTooShort,
             "file is " + std::to_string(size) + " bytes, too short for the 4-byte record count"};
    return false;
  }
  return true;
}

}  // namespace

bool openDictionary(const char* path, bool map, AnyDictionary& out, LoadError& error) {
  DictionaryFile file;
  int32_t first = 0;
  if (!openAndReadFirstWord(path, file, first, error)) return false;
  // A regular file shows its magic without being read on; a stream is read
  // once, so its first word alone decides.
  bool utf8 = first == 0;
  if (utf8 && file.regular()) {
    char head[8] = {};
    const ssize_t got = ::pread(file.fd, head, sizeof head, 0);
    if (got != static_cast<ssize_t>(sizeof head) &&
        file.st.st_size >= static_cast<off_t>(sizeof head)) {
      error = {got < 0 ? LoadFault::kUnreadable : LoadFault::kChanged,
               got < 0 ? "cannot read the file" : kChangedWhileRead};
      return false;
    }
    utf8 = got == static_cast<ssize_t>(sizeof head) && looksLikeUtf8Dictionary(head, sizeof head);
  }
  AnyDictionary loaded;
  loaded.utf8 = utf8;
  const bool ok = utf8 ? HeldUtf8Dictionary::load(file, map, loaded.letters, loaded.compacts,
                                                  loaded.compact, error)
                       : HeldDictionary::load(file, first, map, loaded.bytes, error);
  if (ok) out = std::move(loaded);
  return ok;
}

bool borrowDictionary(const char* bytes, size_t size, AnyDictionary& out, LoadError& error) {
  AnyDictionary loaded;
  loaded.utf8 = looksLikeUtf8Dictionary(bytes, size);
  const bool ok = loaded.utf8 ? HeldUtf8Dictionary::borrow(bytes, size, loaded.letters,
                                                           loaded.compacts, loaded.compact, error)
                              : HeldDictionary::borrow(bytes, size, loaded.bytes, error);
  if (ok) out = std::move(loaded);
  return ok;
}

bool openFirstFormat(const char* path, bool map, HeldDictionary& out, LoadError& error) {
  DictionaryFile file;
  int32_t count = 0;
  return openAndReadFirstWord(path, file, count, error) &&
         HeldDictionary::load(file, count, map, out, error);
}

}  // namespace nearword::detail

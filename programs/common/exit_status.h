// The exit statuses of the programs, each kind of failure its own, as the
// man pages and docs/errors.md list them; and the status each kind of
// library failure ends a program with, which the Python module's
// CompileError carries too; and the line of a mapped dictionary changed in
// use, which every front end gives alike.
#pragma once

#include <nearword/nearword.h>

constexpr int kExitUsage = 1;              // a bad option or argument
constexpr int kExitReadFailed = 2;         // standard input cannot be read
constexpr int kExitBadWordList = 2;        // a word list or pair list is refused or unreadable
constexpr int kExitInvalidFile = 3;        // not a dictionary, not an error model
constexpr int kExitDictionaryChanged = 3;  // a mapped dictionary written into in use
constexpr int kExitWriteFailed = 4;        // answers, an output file or a report not written
constexpr int kExitTooManyNodes = 5;       // a group too far from its parent
constexpr int kExitInternal = 70;       // a library nearword needs failed (sysexits' EX_SOFTWARE)
constexpr int kExitFileNotFound = 255;  // exit(-1), as the shell sees it

// The start of the line a front end gives, before the dictionary's path,
// once a mapped dictionary's file has changed while it was in use.
inline constexpr const char* kChangedInUse = "Dictionary changed while in use: ";

constexpr int exitStatusOf(nearword::ErrorKind kind) noexcept {
  switch (kind) {
    case nearword::ErrorKind::FileNotFound: return kExitFileNotFound;
    case nearword::ErrorKind::InvalidDictionary: return kExitInvalidFile;
    case nearword::ErrorKind::BadWordList: return kExitBadWordList;
    case nearword::ErrorKind::OutputFailed: return kExitWriteFailed;
    case nearword::ErrorKind::TooManyNodes: return kExitTooManyNodes;
    case nearword::ErrorKind::InvalidErrorModel: return kExitInvalidFile;
    case nearword::ErrorKind::BadPairList: return kExitBadWordList;
    case nearword::ErrorKind::FileChanged: return kExitInvalidFile;
    case nearword::ErrorKind::ArgumentOutOfRange: return kExitUsage;
    case nearword::ErrorKind::Internal: return kExitInternal;
    case nearword::ErrorKind::InvalidContextModel: return kExitInvalidFile;
  }
  return kExitUsage;
}

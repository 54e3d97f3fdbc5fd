// What the programs and the Python module's errors share: the exit status
// that each kind of library failure ends a program with, as the man pages
// list them.
#pragma once

#include <nearword/nearword.h>

constexpr int exitStatusOf(nearword::ErrorKind kind) noexcept {
  switch (kind) {
    case nearword::ErrorKind::FileNotFound: return 255;  // exit(-1), as the shell sees it
    case nearword::ErrorKind::InvalidDictionary: return 3;
    case nearword::ErrorKind::BadWordList: return 2;
    case nearword::ErrorKind::OutputFailed: return 4;
    case nearword::ErrorKind::TooManyNodes: return 5;
    case nearword::ErrorKind::InvalidErrorModel: return 3;
    case nearword::ErrorKind::BadPairList: return 2;
  }
  return 1;
}

// A whole file read for the models' loaders and learners.
#pragma once

#include <nearword/nearword.h>

#include <cstddef>
#include <string>

namespace nearword::detail {

// Reads at most `cap` + 1 bytes of `path`, so that a file far too large to
// be what it claims is refused without being read whole. Throws Error
// FileNotFound ("File not found: PATH", also for a folder), or `readFault`
// with `readFaultPrefix` before the path when a read fails.
std::string readFile(const std::string& path, size_t cap, ErrorKind readFault,
                     const std::string& readFaultPrefix);

}  // namespace nearword::detail

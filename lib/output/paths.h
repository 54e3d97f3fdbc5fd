// What an output's path names: its folder, and the file a write through its
// symlinks reaches.
#pragma once

#include <string>

namespace nearword::detail {

// The folder of `path` ("." for a bare name, "/" for one at the root).
std::string folderOf(const std::string& path);
// The name of `path` within its folder: what follows its last slash.
std::string baseOf(const std::string& path);

// `path` with every symlink in its last component followed, whether or not
// the final target exists: the file a write through the link would reach.
// False, with `error` set, when a link cannot be read or they loop.
bool followLinks(std::string path, std::string& target, int& error);

}  // namespace nearword::detail

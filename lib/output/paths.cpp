// What an output's path names, and the check that no two outputs, nor an
// output and an input, name one place.
#include "paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "output_file.h"

namespace nearword::detail {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
        f.base = baseOf(target);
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

}  // namespace nearword::detail

/*
 * Maps a language tag to a dictionary stored as TAG.dict, by walking an ordered list of folders in
 * which an earlier folder hides the same tag in a later one. Lookup and listing share that list,
 * so both settle on the same file for a tag. The environment and the folders are read again on
 * each call, and the paths handed back leave off ".dict".
 */
#include "languages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

// The tags of the dictionaries in `folder`, by name.
std::vector<std::string> tagsIn(const std::string& folder) {
  std::vector<std::string> tags;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that can't be opened counts as empty, so the walk goes on to the next.
  if (dir == nullptr) return tags;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    const std::string suffix = ".dict";
    // Strictly longer, so a file named just ".dict" gives no empty tag.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        regularFile(folder + "/" + name))
      tags.push_back(name.substr(0, name.size() - suffix.size()));
  }
  ::closedir(dir);
  // readdir promises no order; findDictionary takes the first regional match, which sorting makes
  // repeatable.
  std::sort(tags.begin(), tags.end());
  return tags;
}

}  // namespace

bool regularFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string userFolder() {
  // A relative or empty value is passed over in favour of HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/nearword";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/nearword";
}

std::vector<std::string> dictionaryFolders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("NEARWORD_PATH"); path != nullptr) {
    std::string p = path;
    for (size_t at = 0; at <= p.size();) {
      size_t end = p.find(':', at);
      if (end == std::string::npos) end = p.size();
      // Empty pieces are dropped: "/a::/b" gives "/a" and "/b".
      if (end > at) folders.push_back(p.substr(at, end - at));
      at = end + 1;
    }
  }
  folders.push_back(userFolder());
  folders.emplace_back("/usr/local/share/nearword");
  folders.emplace_back("/usr/share/nearword");
  return folders;
}

std::optional<FoundDictionary> findDictionary(const std::string& tag) {
  if (tag.empty() || tag.find('/') != std::string::npos) return std::nullopt;
  const std::vector<std::string> folders = dictionaryFolders();
  const auto exact = [&](const std::string& t) -> std::optional<FoundDictionary> {
    for (const std::string& f : folders)
      if (regularFile(f + "/" + t + ".dict")) return FoundDictionary{f + "/" + t, t};
    return std::nullopt;
  };
  if (auto found = exact(tag)) return found;
  const size_t cut = tag.find_first_of("_-");
  // "en_US" falls back to "en" but never to "en_GB".
  if (cut != std::string::npos) return exact(tag.substr(0, cut));
  // A bare "de" takes a regional tag, folder order first: "de_AT" before "de_DE" within one
  // folder.
  for (const std::string& f : folders)
    for (const std::string& t : tagsIn(f))
      if (t.size() > tag.size() && t.compare(0, tag.size(), tag) == 0 &&
          (t[tag.size()] == '_' || t[tag.size()] == '-'))
        return FoundDictionary{f + "/" + t, t};
  return std::nullopt;
}

std::vector<FoundDictionary> listDictionaries() {
  std::vector<FoundDictionary> found;
  std::set<std::string> seen;
  for (const std::string& f : dictionaryFolders())
    for (const std::string& t : tagsIn(f))
      if (seen.insert(t).second) found.push_back({f + "/" + t, t});
  std::sort(found.begin(), found.end(),
            [](const FoundDictionary& a, const FoundDictionary& b) { return a.tag < b.tag; });
  return found;
}

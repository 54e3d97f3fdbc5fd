// Dictionaries by language: TAG.dict (with TAG.errors, TAG.context and the
// personal list TAG.personal beside it) found by its tag in a search path.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Whether `path` names a regular file (a symlink to one included).
bool regularFile(const std::string& path);

// The folders looked in, in order: those of $NEARWORD_PATH (parted by
// colons), then $XDG_DATA_HOME/nearword (or ~/.local/share/nearword), then
// /usr/local/share/nearword and /usr/share/nearword.
std::vector<std::string> dictionaryFolders();

// The folder a user's own files go in: $XDG_DATA_HOME/nearword or
// ~/.local/share/nearword.
std::string userFolder();

// A dictionary found by its tag: its path without ".dict", the tag it has.
struct FoundDictionary {
  std::string stem;  // FOLDER/TAG: STEM.dict, STEM.errors, STEM.context
  std::string tag;
};

// The dictionary of `tag` (en_US, de_DE, de): TAG.dict in the first folder
// that has it; else, for a tag with a region, its language's (de for
// de_DE); else, for a language alone, the first of its regions by name (de
// finds de_DE). None when no folder has one.
std::optional<FoundDictionary> findDictionary(const std::string& tag);

// Every tag with a dictionary in the folders, each once (the first folder's),
// by name.
std::vector<FoundDictionary> listDictionaries();

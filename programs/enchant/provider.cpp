// enchant_nearword.so: nearword as a provider of Enchant, the library through
// which GTK and GNOME programs, pyenchant and others ask the installed
// spellers. A dictionary is asked for by its tag and found in nearword's
// search path; it checks words, suggests by Dictionary::suggest with the
// tag's error model, and takes the personal and session words Enchant hands
// over. No exception leaves a callback: a failure is Enchant's error text,
// and the answer it documents for one.
#include <enchant-provider.h>
#include <glib.h>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nearword/nearword.h>

#include "languages.h"
#include "speller.h"

namespace {

// One dictionary handed to Enchant: the file, the words added beside it,
// and the model its suggestions are scored by.
struct Speller {
  nearword::Dictionary file;
  std::optional<nearword::ErrorModel> learned;  // TAG.errors, when there is one
  const nearword::ErrorModel* model = nullptr;
  std::vector<std::string> added;  // personal and session words, in order
  std::optional<nearword::Dictionary> withAdded;

  const nearword::Dictionary& words() const { return withAdded ? *withAdded : file; }

  // A word the format cannot hold stays Enchant's alone (withStorableWords):
  // Enchant checks its own lists before it asks the provider.
  void add(std::string_view word) {
    added.emplace_back(word);
    std::vector<nearword::WordFrequency> words;
    for (const std::string& w : added) words.push_back({w, 1});
    withAdded.emplace(withStorableWords(file, words));
  }
};

// A tag as Enchant passes it (en_US, de, sr_RS@latin): letters, digits and
// _ - @ only, so that no tag names a path outside the search path's folders.
bool plainTag(const char* tag) {
  if (tag == nullptr || *tag == '\0' || std::strlen(tag) > 64) return false;
  for (const char* c = tag; *c != '\0'; ++c)
    if (!g_ascii_isalnum(*c) && *c != '_' && *c != '-' && *c != '@') return false;
  return true;
}

Speller* spellerOf(EnchantDict* dict) { return static_cast<Speller*>(dict->user_data); }

// The word Enchant passes: UTF-8, `len` bytes (or to its end for -1).
std::string_view wordOf(const char* word, size_t len) {
  if (word == nullptr) return {};
  return len == static_cast<size_t>(-1) ? std::string_view(word) : std::string_view(word, len);
}

// Right (rightWord): the dictionary's word, case folded; an empty word, which
// Enchant may pass, is no misspelling.
bool right(const nearword::Dictionary& d, std::string_view w) {
  const nearword::LookupOptions folded{.ignoreCase = true};
  return w.empty() || rightWord(w, [&](std::string_view x) { return d.contains(x, folded); });
}

int check(EnchantDict* me, const char* const word, size_t len) {
  try {
    return right(spellerOf(me)->words(), wordOf(word, len)) ? 0 : 1;
  } catch (const std::exception& e) {
    enchant_dict_set_error(me, e.what());
  } catch (...) {
    enchant_dict_set_error(me, "nearword: the word could not be checked");
  }
  return -1;
}

char** suggest(EnchantDict* me, const char* const word, size_t len, size_t* out_n_suggs) {
  *out_n_suggs = 0;
  try {
    const Speller& s = *spellerOf(me);
    const std::string_view w = wordOf(word, len);
    if (w.empty() || w.size() > nearword::kMaxWordBytes) return nullptr;
    nearword::SuggestOptions options;
    options.limit = 10;
    options.model = s.model;
    const std::vector<nearword::Suggestion> found = s.words().suggest(w, options);
    if (found.empty()) return nullptr;
    char** list = g_new0(char*, found.size() + 1);
    for (size_t i = 0; i < found.size(); ++i) list[i] = g_strdup(found[i].word.c_str());
    *out_n_suggs = found.size();
    return list;
  } catch (const std::exception& e) {
    enchant_dict_set_error(me, e.what());
  } catch (...) {
    enchant_dict_set_error(me, "nearword: no suggestions could be made");
  }
  return nullptr;
}

void addWord(EnchantDict* me, const char* const word, size_t len) {
  try {
    const std::string_view w = wordOf(word, len);
    if (!w.empty()) spellerOf(me)->add(w);
  } catch (...) {
    enchant_dict_set_error(me, "nearword: the word could not be added");
  }
}

EnchantDict* requestDict(EnchantProvider* me, const char* const tag) {
  try {
    if (!plainTag(tag)) {
      enchant_provider_set_error(me, "nearword: not a language tag");
      return nullptr;
    }
    const std::optional<FoundDictionary> found = findDictionary(tag);
    if (!found) return nullptr;  // no error: Enchant asks the next provider
    auto speller = std::make_unique<Speller>(
        Speller{nearword::Dictionary::open(found->stem + ".dict"), std::nullopt, nullptr, {}, {}});
    if (regularFile(found->stem + ".errors")) {
      speller->learned.emplace(nearword::ErrorModel::open(found->stem + ".errors"));
      speller->model = &*speller->learned;
    } else {
      speller->model = &nearword::ErrorModel::builtin(nearword::ErrorModel::keyboardOf(found->tag));
    }
    EnchantDict* dict = g_new0(EnchantDict, 1);
    dict->user_data = speller.release();
    dict->check = check;
    dict->suggest = suggest;
    dict->add_to_personal = addWord;
    dict->add_to_session = addWord;
    return dict;
  } catch (const std::exception& e) {
    enchant_provider_set_error(me, e.what());
  } catch (...) {
    enchant_provider_set_error(me, "nearword: the dictionary could not be opened");
  }
  return nullptr;
}

void disposeDict(EnchantProvider*, EnchantDict* dict) {
  if (dict == nullptr) return;
  delete spellerOf(dict);
  g_free(dict);
}

int dictionaryExists(EnchantProvider*, const char* const tag) {
  try {
    return plainTag(tag) && findDictionary(tag).has_value() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

char** listDicts(EnchantProvider*, size_t* out_n_dicts) {
  *out_n_dicts = 0;
  try {
    const std::vector<FoundDictionary> found = listDictionaries();
    if (found.empty()) return nullptr;
    char** list = g_new0(char*, found.size() + 1);
    for (size_t i = 0; i < found.size(); ++i) list[i] = g_strdup(found[i].tag.c_str());
    *out_n_dicts = found.size();
    return list;
  } catch (...) {
    return nullptr;
  }
}

const char* identify(EnchantProvider*) { return "nearword"; }
const char* describe(EnchantProvider*) { return "nearword approximate dictionary lookup"; }
void dispose(EnchantProvider* me) { g_free(me); }

}  // namespace

extern "C" __attribute__((visibility("default"))) EnchantProvider* init_enchant_provider() {
  EnchantProvider* provider = g_new0(EnchantProvider, 1);
  provider->dispose = dispose;
  provider->request_dict = requestDict;
  provider->dispose_dict = disposeDict;
  provider->dictionary_exists = dictionaryExists;
  provider->identify = identify;
  provider->describe = describe;
  provider->list_dicts = listDicts;
  return provider;
}

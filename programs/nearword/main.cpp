// nearword [OPTIONS] DICT: answers approximate-match queries from stdin.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exit_status.h"
#include "languages.h"
#include "mapping_faults.h"
#include "query.h"
#include "standard_descriptors.h"

namespace {

// What the command line asks for.
struct Request {
  const char* path = nullptr;  // DICT
  const char* tag = nullptr;   // -d TAG
  std::string found;           // the DICT, error model and context model -d found
  std::string foundErrors, foundContext, foundPersonal;
  bool map = false;
  bool suggest = false;
  bool correct = false;
  bool pipe = false;               // -a, --pipe
  bool list = false;               // -l, --list
  const char* personal = nullptr;  // --personal FILE
  bool json = false;
  bool limitGiven = false;
  const char* errors = nullptr;       // --errors MODEL
  const char* keyboard = nullptr;     // --keyboard NAME, or the tag's layout
  const char* context = nullptr;      // --context CONTEXT
  const char* margin = nullptr;       // --margin NATS, as given
  const char* maxDistance = nullptr;  // --max-distance N, as given
  nearword::LookupOptions lookup;
  nearword::SuggestOptions suggestions;
  nearword::CorrectOptions corrections;
};

// The keyboards of --keyboard, by name.
constexpr std::pair<const char*, nearword::ErrorModel::Keyboard> kKeyboards[] = {
    {"qwerty", nearword::ErrorModel::Keyboard::Qwerty},
    {"qwertz", nearword::ErrorModel::Keyboard::Qwertz},
    {"azerty", nearword::ErrorModel::Keyboard::Azerty},
    {"jcuken", nearword::ErrorModel::Keyboard::Jcuken},
};

const char* keyboardName(nearword::ErrorModel::Keyboard keyboard) {
  for (const auto& [name, k] : kKeyboards)
    if (k == keyboard) return name;
  return "qwerty";
}

std::optional<nearword::ErrorModel::Keyboard> keyboardNamed(std::string_view name) {
  for (const auto& [n, k] : kKeyboards)
    if (name == n) return k;
  return std::nullopt;
}

// The dictionary of -d TAG, and the models and personal list of its tag:
// TAG.errors for --errors and TAG.context for --correct's --context, when
// they lie beside it and no option names others, and TAG.personal in the
// user's folder for -a and -l. Returns 0, or kExitFileNotFound after one line
// that names the folders looked in.
int findByTag(Request& r) {
  const std::optional<FoundDictionary> found = findDictionary(r.tag);
  if (!found) {
    std::string folders;
    for (const std::string& f : dictionaryFolders()) folders += (folders.empty() ? "" : ":") + f;
    std::fprintf(stderr, "nearword: no dictionary for %s (%s.dict) in %s\n", r.tag, r.tag,
                 folders.c_str());
    return kExitFileNotFound;
  }
  r.found = found->stem + ".dict";
  // German writes its nouns with a capital.
  const std::string language = found->tag.substr(0, found->tag.find_first_of("_-"));
  if (language == "de") r.corrections.capitalizedNouns = true;
  r.path = r.found.c_str();
  if (r.errors == nullptr && regularFile(found->stem + ".errors")) {
    r.foundErrors = found->stem + ".errors";
    r.errors = r.foundErrors.c_str();
  }
  // Without a model of its own, the built-in one of the tag's keyboard.
  if (r.keyboard == nullptr)
    r.keyboard = keyboardName(nearword::ErrorModel::keyboardOf(found->tag));
  if (r.correct && r.context == nullptr && regularFile(found->stem + ".context")) {
    r.foundContext = found->stem + ".context";
    r.context = r.foundContext.c_str();
  }
  if ((r.pipe || r.list) && r.personal == nullptr) {
    r.foundPersonal = userFolder() + "/" + found->tag + ".personal";
    r.personal = r.foundPersonal.c_str();
  }
  return 0;
}

// --list-dictionaries: each tag found and its file, a line each.
int printDictionaries() {
  for (const FoundDictionary& d : listDictionaries())
    if (std::printf("%s\t%s.dict\n", d.tag.c_str(), d.stem.c_str()) < 0) return kExitWriteFailed;
  return std::fflush(stdout) == 0 ? 0 : kExitWriteFailed;
}

// Reads the options, which come before DICT, and DICT, the first argument
// that is none of them; whatever follows it is ignored. Returns 0, or
// kExitUsage after its message; without DICT, prints the usage and aborts.
int readArguments(int argc, char** argv, Request& r) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--mmap") {
      r.map = true;
    } else if (a == "--ignore-case") {
      r.lookup.ignoreCase = true;
    } else if (a == "--ignore-accents") {
      r.lookup.ignoreAccents = true;
    } else if (a == "--closest") {
      r.lookup.closest = true;
    } else if (a == "--limit") {
      const char* k = i + 1 < argc ? argv[++i] : "";
      if (!parseLimit(k, r.lookup.limit)) {
        std::fprintf(stderr, "nearword: --limit needs a count of matches, 0 or more, not \"%s\"\n",
                     k);
        return kExitUsage;
      }
      r.limitGiven = true;
    } else if (a == "--suggest") {
      r.suggest = true;
    } else if (a == "--correct") {
      r.correct = true;
    } else if (a == "--capitalized-nouns") {
      r.corrections.capitalizedNouns = true;
    } else if (a == "-a" || a == "--pipe") {
      r.pipe = true;
    } else if (a == "-l" || a == "--list") {
      r.list = true;
    } else if (a == "--json") {
      r.json = true;
    } else if (a == "--errors" || a == "--max-distance" || a == "--context" || a == "--margin" ||
               a == "--personal" || a == "-d" || a == "--keyboard") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "nearword: %s needs a value\n", argv[i]);
        return kExitUsage;
      }
      const char*& value = a == "--errors"     ? r.errors
                           : a == "--context"  ? r.context
                           : a == "--margin"   ? r.margin
                           : a == "--personal" ? r.personal
                           : a == "-d"         ? r.tag
                           : a == "--keyboard" ? r.keyboard
                                               : r.maxDistance;
      value = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      // An option this program does not know, where DICT would be taken:
      // refused, rather than looked for as a file of that name (a
      // dictionary named so is reached as ./NAME).
      std::fprintf(stderr, "nearword: unknown option %s\nTry 'nearword --help'.\n", argv[i]);
      return kExitUsage;
    } else {
      break;
    }
  }
  if (r.tag != nullptr) return findByTag(r);
  if (i >= argc) usage(argv);
  r.path = argv[i];
  return 0;
}

// Refuses the options that do not go together, and sets the options of
// --suggest and --correct. Returns 0, or kExitUsage after its message.
int checkModes(Request& r) {
  if (int(r.suggest) + int(r.correct) + int(r.pipe) + int(r.list) > 1) {
    std::fprintf(stderr, "nearword: --suggest, --correct, -a and -l are four modes; give one\n");
    return kExitUsage;
  }
  if (r.keyboard != nullptr && !keyboardNamed(r.keyboard)) {
    std::fprintf(stderr, "nearword: --keyboard is qwerty, qwertz, azerty or jcuken, not \"%s\"\n",
                 r.keyboard);
    return kExitUsage;
  }
  if (r.personal != nullptr && !r.pipe && !r.list) {
    std::fprintf(stderr, "nearword: --personal is an option of -a and -l\n");
    return kExitUsage;
  }
  if (r.list) {
    if (r.errors == nullptr && r.maxDistance == nullptr && !r.limitGiven && !r.lookup.closest &&
        !r.lookup.ignoreCase && !r.json && r.context == nullptr && r.margin == nullptr)
      return 0;
    std::fprintf(stderr,
                 "nearword: -l takes no option but --mmap, --ignore-accents and --personal\n");
    return kExitUsage;
  }
  if (r.pipe) {
    // The pipe's suggestions are those of --suggest, ten of them by default.
    r.suggest = true;
    if (!r.limitGiven) r.lookup.limit = 10;
    r.limitGiven = true;
  }
  if (r.corrections.capitalizedNouns && !r.correct && r.tag == nullptr) {
    std::fprintf(stderr, "nearword: --capitalized-nouns is an option of --correct\n");
    return kExitUsage;
  }
  for (const auto& [given, name] :
       {std::pair{r.json, "--json"}, std::pair{r.context != nullptr, "--context"},
        std::pair{r.margin != nullptr, "--margin"}}) {
    if (given && !r.correct) {
      std::fprintf(stderr, "nearword: %s is an option of --correct\n", name);
      return kExitUsage;
    }
  }
  if (r.margin != nullptr) {
    char* end = nullptr;
    const double m = std::strtod(r.margin, &end);
    if (end == r.margin || *end != '\0' || !std::isfinite(m)) {
      std::fprintf(stderr, "nearword: --margin needs a number of nats, not \"%s\"\n", r.margin);
      return kExitUsage;
    }
    r.corrections.margin = m;
  }
  if (!r.suggest && !r.correct) {
    if (r.errors == nullptr && r.maxDistance == nullptr) return 0;
    std::fprintf(stderr, "nearword: %s is an option of --suggest and --correct\n",
                 r.errors != nullptr ? "--errors" : "--max-distance");
    return kExitUsage;
  }
  if (r.lookup.closest || r.lookup.ignoreCase) {
    std::fprintf(stderr, "nearword: %s folds case already and takes no %s\n",
                 r.suggest ? "--suggest" : "--correct",
                 r.lookup.closest ? "--closest" : "--ignore-case");
    return kExitUsage;
  }
  if (r.correct && r.limitGiven) {
    std::fprintf(stderr, "nearword: --correct takes no --limit\n");
    return kExitUsage;
  }
  r.suggestions.ignoreAccents = r.corrections.ignoreAccents = r.lookup.ignoreAccents;
  if (r.limitGiven) r.suggestions.limit = r.lookup.limit;
  if (r.maxDistance != nullptr) {
    size_t d = 0;
    if (!parseLimit(r.maxDistance, d) || d > static_cast<size_t>(nearword::kMaxSuggestDistance)) {
      std::fprintf(stderr,
                   "nearword: --max-distance needs a number of edits, 0 to %d, not \"%s\"\n",
                   nearword::kMaxSuggestDistance, r.maxDistance);
      return kExitUsage;
    }
    r.suggestions.maxDistance = r.corrections.maxDistance = static_cast<int>(d);
  }
  return 0;
}

// Opens DICT (and MODEL), writes the load log and answers standard input
// in the mode asked for. Returns the exit status.
int answer(const Request& r) {
  if (r.map) reportFaultsInMapping(r.path);
  try {
    const nearword::Dictionary dictionary = nearword::Dictionary::open(r.path, {.map = r.map});
    if (r.map) {
      narrowFaultsToMapping(dictionary.mappedRange());
      stopWhenChanged(r.path);
    }
    // The load log is the run's report, as the compile tool's summary is:
    // a standard error that cannot take it (closed, full) ends the run
    // before any query is read.
    if (std::fprintf(stderr, "[Log] Read: %zu entries.\n", dictionary.records()) < 0 ||
        std::fflush(stderr) != 0)
      return kExitWriteFailed;
    if (r.list) return runList(dictionary, r.personal != nullptr ? r.personal : "", stdin, stdout);
    if (!r.suggest && !r.correct) return runQueries(dictionary, r.lookup, stdin, stdout);
    // The models live here, as long as the options that point at them.
    nearword::SuggestOptions suggestions = r.suggestions;
    nearword::CorrectOptions corrections = r.corrections;
    std::optional<nearword::ErrorModel> model;
    if (r.errors != nullptr) {
      model.emplace(nearword::ErrorModel::open(r.errors));
      suggestions.model = corrections.model = &*model;
    } else if (r.keyboard != nullptr) {
      suggestions.model = corrections.model =
          &nearword::ErrorModel::builtin(*keyboardNamed(r.keyboard));
    }
    std::optional<nearword::ContextModel> context;
    if (r.context != nullptr) {
      context.emplace(nearword::ContextModel::open(r.context));
      corrections.context = &*context;
    }
    if (r.correct) return runCorrections(dictionary, corrections, r.json, stdin, stdout);
    if (r.pipe)
      return runPipe(dictionary, suggestions, r.personal != nullptr ? r.personal : "", stdin,
                     stdout);
    return runSuggestions(dictionary, suggestions, stdin, stdout);
  } catch (const nearword::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return exitStatusOf(e.kind());
  }
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  // A write past the file-size limit then fails with "File too large" and is
  // reported like any failed write, instead of ending the process mid-line.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) usage(argv);
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") return printHelp(stdout);
  if (first == "--version") return printVersion(stdout);
  if (first == "--list-dictionaries") return printDictionaries();
  Request request;
  if (const int status = readArguments(argc, argv, request); status != 0) return status;
  if (const int status = checkModes(request); status != 0) return status;
  return answer(request);
}

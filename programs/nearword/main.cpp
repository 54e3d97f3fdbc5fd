// nearword [OPTIONS] DICT: answers approximate-match queries from stdin.
#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "mapping_faults.h"
#include "query.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  openStandardDescriptors();
  // A write past the file-size limit then fails with "File too large" and is
  // reported like any failed write, instead of ending the process mid-line.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) usage(argv);
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") return printHelp(stdout);
  if (first == "--version") return printVersion(stdout);
  // The options come before the dictionary; the first argument that is none
  // of them is the dictionary, and whatever follows it is ignored.
  bool map = false;
  bool suggest = false;
  bool correct = false;
  bool json = false;
  bool limitGiven = false;
  const char* errors = nullptr;
  const char* maxDistance = nullptr;
  nearword::LookupOptions options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--mmap") {
      map = true;
    } else if (a == "--ignore-case") {
      options.ignoreCase = true;
    } else if (a == "--ignore-accents") {
      options.ignoreAccents = true;
    } else if (a == "--closest") {
      options.closest = true;
    } else if (a == "--limit") {
      const char* k = i + 1 < argc ? argv[++i] : "";
      if (!parseLimit(k, options.limit)) {
        std::fprintf(stderr, "nearword: --limit needs a count of matches, 0 or more, not \"%s\"\n",
                     k);
        return kExitUsage;
      }
      limitGiven = true;
    } else if (a == "--suggest") {
      suggest = true;
    } else if (a == "--correct") {
      correct = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--errors" || a == "--max-distance") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "nearword: %s needs a value\n", argv[i]);
        return kExitUsage;
      }
      (a == "--errors" ? errors : maxDistance) = argv[++i];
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
  if (i >= argc) usage(argv);
  const char* path = argv[i];
  nearword::SuggestOptions suggestions;
  nearword::CorrectOptions corrections;
  if (suggest && correct) {
    std::fprintf(stderr, "nearword: --suggest and --correct are two modes; give one\n");
    return kExitUsage;
  }
  if (json && !correct) {
    std::fprintf(stderr, "nearword: --json is an option of --correct\n");
    return kExitUsage;
  }
  if (suggest || correct) {
    if (options.closest || options.ignoreCase) {
      std::fprintf(stderr, "nearword: %s folds case already and takes no %s\n",
                   suggest ? "--suggest" : "--correct",
                   options.closest ? "--closest" : "--ignore-case");
      return kExitUsage;
    }
    if (correct && limitGiven) {
      std::fprintf(stderr, "nearword: --correct takes no --limit\n");
      return kExitUsage;
    }
    suggestions.ignoreAccents = corrections.ignoreAccents = options.ignoreAccents;
    if (limitGiven) suggestions.limit = options.limit;
    if (maxDistance != nullptr) {
      size_t d = 0;
      if (!parseLimit(maxDistance, d) || d > static_cast<size_t>(nearword::kMaxSuggestDistance)) {
        std::fprintf(stderr,
                     "nearword: --max-distance needs a number of edits, 0 to %d, not \"%s\"\n",
                     nearword::kMaxSuggestDistance, maxDistance);
        return kExitUsage;
      }
      suggestions.maxDistance = corrections.maxDistance = static_cast<int>(d);
    }
  } else if (errors != nullptr || maxDistance != nullptr) {
    std::fprintf(stderr, "nearword: %s is an option of --suggest and --correct\n",
                 errors != nullptr ? "--errors" : "--max-distance");
    return kExitUsage;
  }
  if (map) reportFaultsInMapping(path);
  try {
    const nearword::Dictionary dictionary = nearword::Dictionary::open(path, {.map = map});
    if (map) {
      narrowFaultsToMapping(dictionary.mappedRange());
      stopWhenChanged(path);
    }
    // The load log is the run's report, as the compile tool's summary is:
    // a standard error that cannot take it (closed, full) ends the run
    // before any query is read.
    if (std::fprintf(stderr, "[Log] Read: %zu entries.\n", dictionary.records()) < 0 ||
        std::fflush(stderr) != 0)
      return kExitWriteFailed;
    if (!suggest && !correct) return runQueries(dictionary, options, stdin, stdout);
    std::optional<nearword::ErrorModel> model;
    if (errors != nullptr) {
      model.emplace(nearword::ErrorModel::open(errors));
      suggestions.model = corrections.model = &*model;
    }
    if (correct) return runCorrections(dictionary, corrections, json, stdin, stdout);
    return runSuggestions(dictionary, suggestions, stdin, stdout);
  } catch (const nearword::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return exitStatusOf(e.kind());
  }
}

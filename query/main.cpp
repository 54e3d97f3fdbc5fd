// nearword [OPTIONS] DICT: answers approximate-match queries from stdin.
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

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
  if (first == "--help") return printHelp(stdout);
  if (first == "--version") return printVersion(stdout);
  // The options come before the dictionary; the first argument that is none
  // of them is the dictionary, and whatever follows it is ignored.
  bool map = false;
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
        std::fprintf(stderr, "nearword: --limit needs a count of matches, 0 or more, not \"%s\"\n", k);
        return kExitBadOption;
      }
    } else {
      break;
    }
  }
  if (i >= argc) usage(argv);
  const char* path = argv[i];
  if (map) reportFaultsInMapping(path);
  try {
    const nearword::Dictionary dictionary = nearword::Dictionary::open(path, {.map = map});
    if (map) narrowFaultsToMapping(dictionary.mappedRange());
    std::fprintf(stderr, "[Log] Read: %zu entries.\n", dictionary.records());
    std::fflush(stderr);
    return runQueries(dictionary, options, stdin, stdout);
  } catch (const nearword::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return e.exitStatus();
  }
}

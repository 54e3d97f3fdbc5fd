// nearword [--mmap] DICT: answers approximate-match queries from stdin.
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
  // --mmap is an option only as the first argument, as --help is; the
  // dictionary then comes second.
  const bool map = first == "--mmap";
  if (map && argc < 3) usage(argv);
  const char* path = argv[map ? 2 : 1];
  if (map) reportFaultsInMapping(path);
  try {
    const nearword::Dictionary dictionary = nearword::Dictionary::open(path, {.map = map});
    if (map) narrowFaultsToMapping(dictionary.mappedRange());
    std::fprintf(stderr, "[Log] Read: %zu entries.\n", dictionary.records());
    std::fflush(stderr);
    return runQueries(dictionary, stdin, stdout);
  } catch (const nearword::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return e.exitStatus();
  }
}

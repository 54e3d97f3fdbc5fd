// nearword-bench: the benchmark program that `make bench` runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "bench.h"

namespace {

// The caller picks the stream: standard output for --help, standard error after a bad option.
void usage(std::FILE* to) {
  std::fprintf(to,
               "Usage: nearword-bench [--worst] [--data DIR] [--compiler PATH] [--work DIR] "
               "[--out DIR] [--reference-seconds S] [--search-seconds S]\n");
}

}  // namespace

// Build defaults are set first and arguments are applied left to right, so the last of a repeated
// option wins.
int main(int argc, char** argv) {
  BenchOptions options;
  // NEARWORD_DATA in the environment beats the build's default, and --data below beats both.
  options.dataDir = dataFolder(NEARWORD_DATA_DEFAULT);
  options.compiler = NEARWORD_COMPILER;
  options.workDir = NEARWORD_WORK_DIR;
  options.outDir = NEARWORD_OUT_DIR;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Guards the reads of argv[++i]: a lone trailing "--data" matches no branch and ends in the
    // error below as incomplete.
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(a, "--worst") == 0) {
      options.worst = true;
    } else if (std::strcmp(a, "--help") == 0) {
      usage(stdout);
      return 0;
    } else if (hasValue && std::strcmp(a, "--data") == 0) {
      // The increment consumes the value, so it is not parsed as an option itself: "--data
      // --worst" names a folder.
      options.dataDir = argv[++i];
    } else if (hasValue && std::strcmp(a, "--compiler") == 0) {
      options.compiler = argv[++i];
    } else if (hasValue && std::strcmp(a, "--work") == 0) {
      options.workDir = argv[++i];
    } else if (hasValue && std::strcmp(a, "--out") == 0) {
      options.outDir = argv[++i];
    } else if (hasValue && std::strcmp(a, "--reference-seconds") == 0) {
      options.referenceSeconds = std::atof(argv[++i]);
    } else if (hasValue && std::strcmp(a, "--search-seconds") == 0) {
      options.searchSeconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "nearword-bench: unknown or incomplete option %s\n", a);
      usage(stderr);
      return kExitBenchUsage;
    }
  }
  // The chosen run's status becomes the exit status of the process.
  return options.worst ? runWorst(options, std::cout, std::cerr)
                       : runBench(options, std::cout, std::cerr);
}

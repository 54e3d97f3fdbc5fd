// The benchmark over the real word lists: compile time, load time, queries
// per second of the bounded search and of the reference walk at distances 0
// to 4, peak memory, and a run of hard queries at large distances.
#pragma once

#include <cstdlib>
#include <iosfwd>
#include <string>

// Exit statuses of the benchmark.
constexpr int kExitBenchUsage = 1;
constexpr int kExitBenchNoData = 2;
constexpr int kExitBenchFailed = 3;    // a compile, load or output file failed
constexpr int kExitBenchMismatch = 4;  // the search and the reference disagreed

// The folder of shared word lists and misspellings: the environment's
// NEARWORD_DATA, else `fallback` (the build's default).
inline std::string dataFolder(const char* fallback) {
  const char* data = std::getenv("NEARWORD_DATA");
  return data != nullptr && *data != '\0' ? data : fallback;
}

struct BenchOptions {
  std::string dataDir;          // holds the word lists and queries-public.tsv
  std::string compiler;         // the compile tool, run as a whole process
  std::string workDir;          // where the compiled dictionaries are written
  std::string outDir;           // where the CSV files and machine.txt go
  double referenceSeconds = 8;  // time budget of the reference walk per distance
  double searchSeconds = 20;    // time budget of the search per distance above 3
  bool worst = false;
};

// The main benchmark: tables on `out`, progress on `log`, CSV files in
// options.outDir. Returns the exit status.
int runBench(const BenchOptions& options, std::ostream& out, std::ostream& log);

// The hard queries (the longest misspellings and a few short words) at
// distances 5, 10, 20 and 30 on the 1.55M-word list, bounded search only.
int runWorst(const BenchOptions& options, std::ostream& out, std::ostream& log);

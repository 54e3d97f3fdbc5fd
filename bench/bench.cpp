// The benchmark over the real word lists.
//
// How each figure is taken:
// - compile: the compile tool run as a whole process (spawn to exit, wall
//   clock), best of five; words per second counts the entries of the list.
// - load: tryLoadDictionary (one block read and the linear check), best of
//   five, beside a plain read of the same file into a buffer and the check
//   alone (validateDictionary), best of five each; the file is in the page
//   cache for all, and each of the three starts from a trimmed heap, so that
//   each pays for its own fresh memory (the check's scratch array included)
//   rather than reusing what the step before it has just freed.
// - queries: the first column of queries-public.tsv, every line, in file
//   order. Each search call is timed on its own (steady clock around the call,
//   ranking included, freeing the answer's items not included). The reference
//   walk is exponential in the distance, so it runs the lines in order until
//   its time budget for the distance is spent; the ratio compares the two
//   methods on exactly those first lines, run once more with the two taking
//   turns every 16 lines so that drift in the machine's speed falls on both
//   alike (each turn timed as a whole, its answers freed after it), and the
//   answers of every line both ran are compared item by item through a
//   64-bit digest.
// - memory: the peak resident set of the process while one distance and one
//   method run (VmHWM, reset through /proc/self/clear_refs before each), and
//   the result items a single query makes, as the item allocator counts them.
// - hard lines (--worst): levenstein's two steps (the walk, collectMatches,
//   and the ranking) and the answer line timed apart, and beside them the
//   time to write one byte in each page of fresh memory as large as the
//   largest answer's items: the page faults that such a line cannot avoid.
#include "bench.h"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nearword/nearword.h>

#include "answer_line.h"
#include "dictionary.h"
#include "reference.h"
#include "search.h"

using namespace nearword::detail;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// --- Memory ------------------------------------------------------------------

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or -1.
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return -1;
}

// Gives freed heap pages back and restarts the peak at the current resident
// set, so that the next VmHWM is the peak of what runs after this call.
// False where the kernel refuses; the peak then covers the whole run so far.
bool resetPeak() {
  malloc_trim(0);
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// --- Machine -----------------------------------------------------------------

std::string cpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  return "unknown CPU";
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  return format("%.2f %.2f %.2f", a, b, c);
}

std::string machineLine() {
  utsname u{};
  uname(&u);
  return format("%s, %ld cores, %s %s, g++ %s", cpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                u.sysname, u.release, __VERSION__);
}

// The commit measured, and whether the libraries' sources differ from it.
std::string sourceLine() {
  const std::string dir = NEARWORD_SOURCE_DIR;
  std::string text;
  if (std::FILE* p = popen(("git -C '" + dir + "' rev-parse --short HEAD 2>/dev/null && git -C '" +
                            dir + "' status --porcelain -- dictionary search query 2>/dev/null")
                               .c_str(),
                           "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
    pclose(p);
  }
  if (text.empty()) return "not a git checkout";
  // The first line is the commit; each further one is "XY path" of a file
  // that differs from it.
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  std::string result = "commit " + line;
  std::string changed;
  while (std::getline(lines, line))
    if (line.size() > 3) changed += (changed.empty() ? "" : " ") + line.substr(3);
  if (!changed.empty()) result += ", with uncommitted changes in " + changed;
  return result;
}

// --- Data --------------------------------------------------------------------

struct Source {
  const char* name;      // label in the tables
  const char* file;      // word list in the data folder
  const char* compiled;  // compiled file in the work folder
};

constexpr Source kEnglish{"en-82k", "frequency_dictionary_en_82_765.txt", "en-82k.bin"};
constexpr Source kFreqwords{"freqwords-1.55M", "freqwords-ascii.txt", "freqwords.bin"};
constexpr const char* kQueries = "queries-public.tsv";

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Says what is missing and answers false when the data folder lacks a file.
bool checkData(const std::string& dir, std::ostream& log) {
  for (const char* file : {kEnglish.file, kFreqwords.file, kQueries}) {
    if (!exists(dir + "/" + file)) {
      log << "nearword-bench: " << dir << "/" << file
          << " not found: the benchmark needs the shared data folder (NEARWORD_DATA, --data DIR, "
             "or bench/fetch-data to download it)\n";
      return false;
    }
  }
  return true;
}

// The first column of every line of the misspellings file.
std::vector<std::string> readQueries(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> queries;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    queries.push_back(line.substr(0, tab));
  }
  return queries;
}

// Entries of a word list: lines that hold a token.
long countWords(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  long words = 0;
  while (std::getline(in, line))
    if (line.find_first_not_of(" \t\r\v\f") != std::string::npos) ++words;
  return words;
}

// --- Compile and load --------------------------------------------------------

struct Compiled {
  double seconds = 0;  // best wall time of the tool
  long peakKb = 0;     // the tool's peak resident set in that run
};

// Runs `compiler --clamp LIST DICT` with its output in `logPath`; false (with
// a message) when it cannot be started or fails.
bool runCompiler(const std::string& compiler, const std::string& list, const std::string& dict,
                 const std::string& logPath, Compiled& best, std::ostream& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args{compiler, "--clamp", list, dict};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, compiler.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    log << "nearword-bench: cannot run the compile tool " << compiler << ": "
        << std::strerror(spawned) << "\n";
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    log << "nearword-bench: lost the compile tool's process\n";
    return false;
  }
  const double seconds = secondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    log << "nearword-bench: " << compiler << " --clamp " << list << " " << dict
        << " failed (status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "), see "
        << logPath << "\n";
    return false;
  }
  if (best.seconds == 0 || seconds < best.seconds) {
    best.seconds = seconds;
    best.peakKb = usage.ru_maxrss;
  }
  return true;
}

struct Loaded {
  double loadSeconds = 0;   // best tryLoadDictionary
  double readSeconds = 0;   // best plain read of the file
  double checkSeconds = 0;  // best validateDictionary on the loaded array
  long bytes = 0;
};

// A plain read of the whole file into a buffer of its size: what any loader
// of this file must at least do.
bool plainRead(const std::string& path, std::vector<char>& buffer) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  in.seekg(0);
  buffer.assign(static_cast<size_t>(size), 0);
  return static_cast<bool>(in.read(buffer.data(), size));
}

bool timeLoad(const std::string& path, std::vector<Node>& nodes, Loaded& loaded,
              std::ostream& log) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<char> buffer;
    malloc_trim(0);
    auto start = Clock::now();
    if (!plainRead(path, buffer)) {
      log << "nearword-bench: cannot read " << path << "\n";
      return false;
    }
    const double read = secondsSince(start);
    loaded.bytes = static_cast<long>(buffer.size());
    buffer = std::vector<char>();

    nodes = std::vector<Node>();
    std::string error;
    int status = 0;
    malloc_trim(0);
    start = Clock::now();
    if (!tryLoadDictionary(path.c_str(), nodes, error, status)) {
      log << "nearword-bench: " << error << "\n";
      return false;
    }
    const double load = secondsSince(start);
    malloc_trim(0);
    start = Clock::now();
    const bool sound = !validateDictionary(nodes);
    const double check = secondsSince(start);
    if (!sound) {
      log << "nearword-bench: " << path << " loaded but fails its check on a second look\n";
      return false;
    }
    if (round == 0 || read < loaded.readSeconds) loaded.readSeconds = read;
    if (round == 0 || load < loaded.loadSeconds) loaded.loadSeconds = load;
    if (round == 0 || check < loaded.checkSeconds) loaded.checkSeconds = check;
  }
  return true;
}

// --- Running the queries -----------------------------------------------------

// An answer of either method: the reference walk's heap items, or the
// compact matches that the library's lookup gives.
struct Answer {
  std::vector<ResultItem*> items;
  nearword::MatchStore matches;

  size_t size() const { return items.size() + matches.entries.size(); }
  void clear() {
    for (ResultItem* item : items) delete item;
    items.clear();
    matches = nearword::MatchStore();
  }
};

using SearchFunction = void (*)(const char*, const Node*, int, Answer&);

// The search as the query program and the library run it: the engines'
// compact matches, ranked.
void searchCompact(const char* query, const Node* root, int d, Answer& answer) {
  MatchSink sink(answer.matches);
  findMatches(query, root, d, sink);
  rankMatches(answer.matches.words, answer.matches.entries, static_cast<size_t>(-1));
}

void searchReference(const char* query, const Node* root, int d, Answer& answer) {
  levensteinReference(query, root, d, answer.items);
}

// FNV-1a over every match of an answer, in order, as word, budget left and
// frequency, so that both methods' answers hash alike.
uint64_t digest(const Answer& answer, int d) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  const char zero = 0;
  for (const ResultItem* item : answer.items) {
    mix(item->word, std::strlen(item->word) + 1);
    mix(&item->remaining, sizeof item->remaining);
    mix(&item->freq, sizeof item->freq);
  }
  for (const nearword::MatchEntry& m : answer.matches.entries) {
    mix(answer.matches.words.data() + m.offset, m.length);
    mix(&zero, 1);
    const int32_t remaining = d - m.distance;
    mix(&remaining, sizeof remaining);
    mix(&m.freq, sizeof m.freq);
  }
  const uint64_t n = answer.size();
  mix(&n, sizeof n);
  return h;
}

struct Run {
  size_t queries = 0;  // lines run, from the first
  double seconds = 0;  // summed time of the search calls
  double slowest = 0;
  size_t maxAnswer = 0;  // matches in the largest answer
  long peakKb = 0;
  std::vector<uint64_t> digests;
};

// Runs the lines in order until all are done or `budget` seconds of search
// time are spent (a budget of 0 runs every line), but never fewer than the
// `prefix` lines that the other method ran, so that their answers can be
// compared. Freeing an answer is left out of its time.
Run runQueries(SearchFunction search, const std::vector<std::string>& queries, const Node* root,
               int d, double budget, size_t prefix) {
  Run run;
  run.digests.reserve(queries.size());
  Answer answer;
  resetPeak();
  for (size_t i = 0; i < queries.size(); ++i) {
    if (budget > 0 && run.seconds >= budget && i >= prefix) break;
    const auto start = Clock::now();
    search(queries[i].c_str(), root, d, answer);
    const double t = secondsSince(start);
    run.seconds += t;
    run.slowest = std::max(run.slowest, t);
    run.maxAnswer = std::max(run.maxAnswer, answer.size());
    run.digests.push_back(digest(answer, d));
    answer.clear();
    ++run.queries;
  }
  run.peakKb = statusKb("VmHWM");
  return run;
}

void freeItems(std::vector<ResultItem*>& results) {
  for (ResultItem* item : results) delete item;
  results.clear();
}

// Runs one line through both methods again and says where the answers part.
std::string describeMismatch(const std::string& query, const Node* root, int d) {
  std::vector<ResultItem*> a;
  std::vector<ResultItem*> b;
  levenstein(query.c_str(), root, d, a);
  levensteinReference(query.c_str(), root, d, b);
  std::string what = format("search %zu items, reference %zu", a.size(), b.size());
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    auto show = [](const std::vector<ResultItem*>& v, size_t k) {
      return k < v.size() ? format("%s/%d/%d", v[k]->word, v[k]->remaining, v[k]->freq)
                          : std::string("(none)");
    };
    if (i >= a.size() || i >= b.size() || std::strcmp(a[i]->word, b[i]->word) != 0 ||
        a[i]->remaining != b[i]->remaining || a[i]->freq != b[i]->freq) {
      what += format("; first difference at %zu: search %s, reference %s (word/remaining/freq)", i,
                     show(a, i).c_str(), show(b, i).c_str());
      break;
    }
  }
  freeItems(a);
  freeItems(b);
  return what;
}

struct Cell {
  const char* dictionary;
  int d;
  Run search;
  Run reference;
  size_t mismatches = 0;
  // Seconds of each method on the reference's lines in the pass where the
  // two take turns (alternate below).
  double turnsReference = 0;
  double turnsSearch = 0;
  double searchQps() const { return search.queries / search.seconds; }
  double referenceQps() const { return reference.queries / turnsReference; }
  double searchSameQps() const { return reference.queries / turnsSearch; }
  double ratio() const { return turnsReference / turnsSearch; }
};

// Runs the first `lines` lines again, both methods taking turns every
// kTurn lines (which one goes first alternates too), and adds up each
// method's time. A machine whose speed drifts during the run (a busy host, a
// virtual machine's neighbours) then slows both alike, where two passes one
// after the other can catch it in one and not the other. A turn is timed as
// a whole, its answers kept until it ends and freed after: the freeing stays
// out as in runQueries, and the clock is read twice a turn rather than twice
// a line (a reading takes time of its own, which at d = 0 and 1 is a
// noticeable part of a line and would be added to both methods alike).
void alternate(const std::vector<std::string>& queries, const Node* root, int d, size_t lines,
               double& referenceSeconds, double& searchSeconds) {
  constexpr size_t kTurn = 16;
  std::vector<Answer> answers(kTurn);
  for (size_t from = 0; from < lines; from += kTurn) {
    const size_t to = std::min(lines, from + kTurn);
    for (int turn = 0; turn < 2; ++turn) {
      const bool reference = (turn == 0) == ((from / kTurn) % 2 == 0);
      const SearchFunction search = reference ? searchReference : searchCompact;
      double& total = reference ? referenceSeconds : searchSeconds;
      const auto start = Clock::now();
      for (size_t i = from; i < to; ++i) search(queries[i].c_str(), root, d, answers[i - from]);
      total += secondsSince(start);
      for (Answer& answer : answers) answer.clear();
    }
  }
}

Cell runCell(const Source& source, const std::vector<std::string>& queries, const Node* root, int d,
             const BenchOptions& options, std::ostream& log) {
  Cell cell{source.name, d, {}, {}, 0};
  cell.reference = runQueries(searchReference, queries, root, d, options.referenceSeconds, 0);
  // Every line at d <= 3; above that the search too has a time budget.
  const double budget = d <= 3 ? 0 : options.searchSeconds;
  cell.search = runQueries(searchCompact, queries, root, d, budget, cell.reference.queries);
  const size_t both = cell.reference.queries;
  alternate(queries, root, d, both, cell.turnsReference, cell.turnsSearch);
  for (size_t i = 0; i < both; ++i) {
    if (cell.search.digests[i] == cell.reference.digests[i]) continue;
    ++cell.mismatches;
    if (cell.mismatches <= 5)
      log << "!!! MISMATCH: " << source.name << " d=" << d << " query \"" << queries[i]
          << "\" (line " << i + 1 << "): " << describeMismatch(queries[i], root, d) << "\n";
  }
  if (cell.mismatches > 0)
    log << "!!! MISMATCH: " << cell.mismatches << " of " << both << " answers differ between "
        << "levenstein and levensteinReference on " << source.name << " at d=" << d << "\n";
  return cell;
}

// --- Output ------------------------------------------------------------------

struct DictionaryFigures {
  const char* name;
  std::string file;
  long words = 0;
  size_t records = 0;
  Compiled compiled;
  Loaded loaded;
};

// Makes the folders that the run writes into (the compiled dictionaries and
// the tables) before any work, so that a missing or unwritable one is named
// at once rather than after the run, or as the compile tool failing to start.
bool makeFolders(const BenchOptions& options, std::ostream& log) {
  for (const std::string* dir : {&options.workDir, &options.outDir}) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec || !std::filesystem::is_directory(*dir) || access(dir->c_str(), W_OK) != 0) {
      log << "nearword-bench: cannot write into the folder " << *dir
          << (ec ? ": " + ec.message() : std::string()) << "\n";
      return false;
    }
  }
  return true;
}

bool writeFile(const std::string& path, const std::string& text, std::ostream& log) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  if (!out) {
    log << "nearword-bench: cannot write " << path << "\n";
    return false;
  }
  return true;
}

std::string dictionaryTable(const std::vector<DictionaryFigures>& figures, bool csv) {
  std::string s;
  if (csv)
    s += "dictionary,file,words,records,file_bytes,compile_s,words_per_s,compile_peak_rss_mb,"
         "load_ms,read_ms,check_ms,load_over_read\n";
  else
    s += format("%-16s %9s %9s %7s %9s %10s %9s %8s %8s %8s %9s\n", "dictionary", "words",
                "records", "MB", "compile s", "words/s", "tool MB", "load ms", "read ms",
                "check ms", "load/read");
  for (const auto& f : figures) {
    const double wps = f.words / f.compiled.seconds;
    const double ratio = f.loaded.loadSeconds / f.loaded.readSeconds;
    if (csv)
      s += format("%s,%s,%ld,%zu,%ld,%.3f,%.0f,%.1f,%.3f,%.3f,%.3f,%.2f\n", f.name, f.file.c_str(),
                  f.words, f.records, f.loaded.bytes, f.compiled.seconds, wps,
                  mb(f.compiled.peakKb), f.loaded.loadSeconds * 1e3, f.loaded.readSeconds * 1e3,
                  f.loaded.checkSeconds * 1e3, ratio);
    else
      s += format("%-16s %9ld %9zu %7.1f %9.2f %10.0f %9.0f %8.2f %8.2f %8.2f %9.2f\n", f.name,
                  f.words, f.records, f.loaded.bytes / 1048576.0, f.compiled.seconds, wps,
                  mb(f.compiled.peakKb), f.loaded.loadSeconds * 1e3, f.loaded.readSeconds * 1e3,
                  f.loaded.checkSeconds * 1e3, ratio);
  }
  return s;
}

std::string searchTable(const std::vector<Cell>& cells, bool csv) {
  std::string s;
  if (csv)
    s += "dictionary,d,queries,search_qps,search_slowest_ms,search_peak_rss_mb,"
         "reference_queries,reference_qps,search_qps_same_queries,ratio,reference_slowest_ms,"
         "reference_peak_rss_mb,max_answer_items,mismatches\n";
  else
    s += format("%-16s %2s %7s %11s %8s %7s | %7s %11s %11s %8s %8s %7s | %7s %5s\n", "dictionary",
                "d", "lines", "search q/s", "max ms", "peak MB", "lines", "ref q/s", "search q/s",
                "ratio", "max ms", "peak MB", "answer", "diff");
  for (const Cell& c : cells) {
    if (csv)
      s += format("%s,%d,%zu,%.1f,%.3f,%.1f,%zu,%.2f,%.1f,%.2f,%.3f,%.1f,%zu,%zu\n", c.dictionary,
                  c.d, c.search.queries, c.searchQps(), c.search.slowest * 1e3, mb(c.search.peakKb),
                  c.reference.queries, c.referenceQps(), c.searchSameQps(), c.ratio(),
                  c.reference.slowest * 1e3, mb(c.reference.peakKb), c.search.maxAnswer,
                  c.mismatches);
    else
      s += format(
          "%-16s %2d %7zu %11.0f %8.2f %7.0f | %7zu %11.1f %11.0f %7.1fx %8.1f %7.0f | %7zu %5zu\n",
          c.dictionary, c.d, c.search.queries, c.searchQps(), c.search.slowest * 1e3,
          mb(c.search.peakKb), c.reference.queries, c.referenceQps(), c.searchSameQps(), c.ratio(),
          c.reference.slowest * 1e3, mb(c.reference.peakKb), c.search.maxAnswer, c.mismatches);
  }
  return s;
}

// Compiles the list (timed unless `rounds` is 0 and the file exists) and
// loads it with the load timed.
bool prepare(const Source& source, const BenchOptions& options, int rounds,
             DictionaryFigures& figures, std::vector<Node>& nodes, std::ostream& log) {
  const std::string list = options.dataDir + "/" + source.file;
  const std::string dict = options.workDir + "/" + source.compiled;
  const std::string logPath = options.workDir + "/" + source.compiled + ".log";
  figures.name = source.name;
  figures.file = source.file;
  figures.words = countWords(list);
  if (rounds == 0 && !exists(dict)) rounds = 1;
  std::remove(logPath.c_str());
  for (int round = 0; round < rounds; ++round) {
    log << "compiling " << source.file << " (" << round + 1 << "/" << rounds << ")\n";
    if (!runCompiler(options.compiler, list, dict, logPath, figures.compiled, log)) return false;
  }
  if (!timeLoad(dict, nodes, figures.loaded, log)) return false;
  figures.records = nodes.size();
  return true;
}

// Words of a validated node array: its end-of-word records.
long countWordsOf(const std::vector<Node>& nodes) {
  long words = 0;
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (letterOf(&nodes[i]) != 0) continue;
    ++words;
    if (valueOf(&nodes[i]) == kFrequencyEscape) ++i;  // the escape word is no record
  }
  return words;
}

struct ThreadRun {
  const char* dictionary;
  int d;
  int threads;
  double qps;
  double speedup;
};

// Every line through `threads` threads that share one opened dictionary,
// each thread its own lookups (lines t, t + T, t + 2T, ...): lines over the
// wall time from the first start to the last join.
double threadQps(const nearword::Dictionary& dictionary, const std::vector<std::string>& queries,
                 int d, int threads) {
  std::vector<size_t> answered(static_cast<size_t>(threads), 0);
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      size_t words = 0;
      for (size_t i = static_cast<size_t>(t); i < queries.size(); i += static_cast<size_t>(threads))
        words += dictionary.lookup(queries[i], d).size();
      answered[static_cast<size_t>(t)] = words;
    });
  for (std::thread& thread : pool) thread.join();
  return static_cast<double>(queries.size()) / secondsSince(start);
}

// T = 1, 2, 4, ... and the number of cores, at distance d.
void runThreads(const char* name, const std::string& dict, const std::vector<std::string>& queries,
                int d, std::vector<ThreadRun>& runs, std::ostream& log) {
  const nearword::Dictionary dictionary = nearword::Dictionary::open(dict);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int t = 1; t < cores; t *= 2) counts.push_back(t);
  counts.push_back(cores / 2);  // where each thread should still keep most of its speed
  counts.push_back(cores);
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  double one = 0;
  for (int t : counts) {
    log << name << " d=" << d << " threads=" << t << " ..." << std::flush;
    const double qps = threadQps(dictionary, queries, d, t);
    if (t == 1) one = qps;
    runs.push_back({name, d, t, qps, qps / one});
    log << format(" %.0f q/s, %.2f times one thread\n", qps, qps / one);
  }
}

std::string threadTable(const std::vector<ThreadRun>& runs, bool csv) {
  std::string s = csv ? "dictionary,d,threads,qps,speedup,speedup_per_thread\n"
                      : format("%-16s %2s %7s %11s %8s %10s\n", "dictionary", "d", "threads", "q/s",
                               "speed-up", "per thread");
  for (const ThreadRun& r : runs)
    s += csv ? format("%s,%d,%d,%.1f,%.3f,%.3f\n", r.dictionary, r.d, r.threads, r.qps, r.speedup,
                      r.speedup / r.threads)
             : format("%-16s %2d %7d %11.0f %7.2fx %10.2f\n", r.dictionary, r.d, r.threads, r.qps,
                      r.speedup, r.speedup / r.threads);
  return s;
}

}  // namespace

int runBench(const BenchOptions& options, std::ostream& out, std::ostream& log) {
  if (!checkData(options.dataDir, log)) return kExitBenchNoData;
  if (!makeFolders(options, log)) return kExitBenchFailed;
  const std::string loadBefore = loadAverage();
  const auto started = Clock::now();
  const bool peakResets = resetPeak();
  if (!peakResets)
    log << "nearword-bench: /proc/self/clear_refs is not writable; peak memory covers the "
           "whole run so far\n";
  const std::vector<std::string> queries = readQueries(options.dataDir + "/" + kQueries);

  std::vector<DictionaryFigures> figures;
  std::vector<Cell> cells;
  for (const Source* source : {&kEnglish, &kFreqwords}) {
    DictionaryFigures f;
    std::vector<Node> nodes;
    if (!prepare(*source, options, 5, f, nodes, log)) return kExitBenchFailed;
    figures.push_back(f);
    for (int d = 0; d <= 4; ++d) {
      log << source->name << " d=" << d << " ..." << std::flush;
      cells.push_back(runCell(*source, queries, nodes.data(), d, options, log));
      const Cell& c = cells.back();
      log << format(" search %.0f q/s, reference %.1f q/s on %zu lines, ratio %.1f\n",
                    c.searchQps(), c.referenceQps(), c.reference.queries, c.ratio());
    }
  }

  // Threads sharing one dictionary, at distance 2.
  std::vector<ThreadRun> threadRuns;
  for (const Source* source : {&kEnglish, &kFreqwords})
    runThreads(source->name, options.workDir + "/" + source->compiled, queries, 2, threadRuns, log);

  size_t mismatches = 0;
  for (const Cell& c : cells) mismatches += c.mismatches;
  const std::string machine = machineLine();
  const std::string source = sourceLine();
  const std::string loadAfter = loadAverage();
  const double minutes = secondsSince(started) / 60;

  out << "Machine: " << machine << "\n";
  out << "Source: " << source << "\n";
  out << "Load average: " << loadBefore << " at start, " << loadAfter << " at end; "
      << format("%.1f", minutes) << " minutes\n\n";
  out << "Compile (the tool as a whole process, best of 5) and load (tryLoadDictionary, best "
         "of 5, beside a plain read of the file and the check alone)\n";
  out << dictionaryTable(figures, false) << "\n";
  out << "Queries: the " << queries.size() << " misspellings of " << kQueries
      << "; reference walk budget " << options.referenceSeconds
      << " s per distance, ratio on the lines both ran\n";
  out << searchTable(cells, false);
  out << "\nThreads sharing one Dictionary, each its own lookups, every line at d=2\n"
      << threadTable(threadRuns, false) << "\n";
  if (mismatches > 0)
    out << "!!! MISMATCH: " << mismatches
        << " answers differ between the search and levensteinReference\n";
  else
    out << "Answers identical on every line both methods ran.\n";

  std::ostringstream about;
  about << "machine: " << machine << "\n"
        << "source: " << source << "\n"
        << "load average: " << loadBefore << " at start, " << loadAfter << " at end\n"
        << "run time: " << format("%.1f", minutes) << " minutes\n"
        << "reference budget: " << options.referenceSeconds << " s per distance\n"
        << "peak memory: "
        << (peakResets ? "VmHWM reset before each run" : "VmHWM of the whole run") << "\n";
  if (!writeFile(options.outDir + "/dictionaries.csv", dictionaryTable(figures, true), log) ||
      !writeFile(options.outDir + "/results.csv", searchTable(cells, true), log) ||
      !writeFile(options.outDir + "/threads.csv", threadTable(threadRuns, true), log) ||
      !writeFile(options.outDir + "/machine.txt", about.str(), log))
    return kExitBenchFailed;
  out.flush();
  return mismatches > 0 ? kExitBenchMismatch : 0;
}

int runWorst(const BenchOptions& options, std::ostream& out, std::ostream& log) {
  if (!checkData(options.dataDir, log)) return kExitBenchNoData;
  if (!makeFolders(options, log)) return kExitBenchFailed;
  DictionaryFigures f;
  std::vector<Node> nodes;
  if (!prepare(kFreqwords, options, 0, f, nodes, log)) return kExitBenchFailed;

  // The five longest misspellings, then short words whose neighbourhoods
  // cover much of the dictionary at large distances.
  std::vector<std::string> all = readQueries(options.dataDir + "/" + kQueries);
  std::stable_sort(all.begin(), all.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::vector<std::string> hard;
  for (const std::string& q : all) {
    if (hard.size() == 5) break;
    if (std::find(hard.begin(), hard.end(), q) == hard.end()) hard.push_back(q);
  }
  for (const char* q : {"a", "abc", "hello"}) hard.push_back(q);

  // The one-pass check of the whole array, best of three: the yardstick of
  // a line whose answer is the whole dictionary.
  double check = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    const bool sound = !validateDictionary(nodes);
    check = std::min(check, secondsSince(start));
    if (!sound) return kExitBenchFailed;
  }

  std::string table =
      format("%-36s %4s %3s %9s %9s %10s %10s %9s %11s %9s\n", "query", "len", "d", "walk ms",
             "rank ms", "search ms", "line ms", "answer", "MB beside", "B/word");
  std::string csv =
      "query,length,d,walk_ms,rank_ms,search_ms,line_ms,answer_words,peak_beside_dictionary_mb,"
      "bytes_per_word_above_16mb\n";
  double slowestLine = 0;
  double mostPerWord = 0;
  double wholeLine = 0;  // the line with the largest answer, nearly every word
  size_t wholeAnswer = 0;
  std::string slowestWhat;
  std::string mostWhat;
  const size_t everyWord = static_cast<size_t>(countWordsOf(nodes));
  for (int d : {5, 10, 20, 30}) {
    for (const std::string& q : hard) {
      log << "worst: d=" << d << " " << q << std::flush;
      std::string line;
      resetPeak();
      const long before = statusKb("VmRSS");
      size_t answer = 0;
      double walk = 0, search = 0, whole = 0;
      {
        // The lookup in its two steps, timed apart: the walk (which writes the
        // compact matches) and the ranking; then the answer line.
        nearword::MatchStore matches;
        std::string& words = matches.words;
        std::vector<nearword::MatchEntry>& entries = matches.entries;
        MatchSink sink(matches);
        const auto start = Clock::now();
        findMatches(q.c_str(), nodes.data(), d, sink);
        walk = secondsSince(start);
        rankMatches(words, entries, entries.size());
        search = secondsSince(start);
        answer = entries.size();
        nearword::detail::appendAnswerLine(matches, line);
        whole = secondsSince(start);
      }
      const long peak = statusKb("VmHWM");
      // Resident pages are counted whole, so a small answer can come out a
      // little below zero, shown as 0.
      const double besideMb = std::max(0.0, mb(peak - before));
      const double perWord =
          answer == 0 ? 0
                      : std::max(0.0, (besideMb - 16) * 1048576.0 / static_cast<double>(answer));
      log << format(" %.0f ms, %zu words\n", whole * 1e3, answer);
      table += format("%-36s %4zu %3d %9.1f %9.1f %10.1f %10.1f %9zu %11.1f %9.1f\n", q.c_str(),
                      q.size(), d, walk * 1e3, (search - walk) * 1e3, search * 1e3, whole * 1e3,
                      answer, besideMb, perWord);
      csv += format("%s,%zu,%d,%.3f,%.3f,%.3f,%.3f,%zu,%.1f,%.1f\n", q.c_str(), q.size(), d,
                    walk * 1e3, (search - walk) * 1e3, search * 1e3, whole * 1e3, answer, besideMb,
                    perWord);
      if (whole > slowestLine) {
        slowestLine = whole;
        slowestWhat = format("\"%s\" at d=%d", q.c_str(), d);
      }
      if (perWord > mostPerWord) {
        mostPerWord = perWord;
        mostWhat = format("\"%s\" at d=%d", q.c_str(), d);
      }
      if (answer > wholeAnswer || (answer == wholeAnswer && whole > wholeLine)) {
        wholeAnswer = answer;
        wholeLine = whole;
      }
    }
  }
  out << "Hard queries on " << kFreqwords.name << " (the library's lookup in its two steps, then "
      << "the answer line as the query program formats it)\n"
      << table
      << format(
             "Slowest line: %.0f ms (%s). Most memory per word of an answer, beyond 16 MB "
             "beside the dictionary: %.1f bytes (%s); target at most 100: %s.\n",
             slowestLine * 1e3, slowestWhat.c_str(), mostPerWord, mostWhat.c_str(),
             mostPerWord <= 100 ? "met" : "NOT MET")
      << format(
             "The line with the largest answer, %zu of the %zu words: %.0f ms, %.1f times "
             "the one-pass check of the array (%.1f ms); target at most 10: %s.\n",
             wholeAnswer, everyWord, wholeLine * 1e3, wholeLine / check, check * 1e3,
             wholeLine > 0 && wholeLine / check <= 10 ? "met" : "NOT MET");
  if (!writeFile(options.outDir + "/worst.csv", csv, log)) return kExitBenchFailed;
  out.flush();
  return 0;
}

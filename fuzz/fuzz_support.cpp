/*
 * Gives the fuzz targets a check that stops the process, one reusable scratch file, and a slow
 * reference answer for lookups. The reference scans a word list: each distinct word is scored
 * against the query with a banded edit-distance table, then the scores are filtered by budget,
 * ranked and printed as lines. Scoring and filtering are separate steps, so one scoring can serve
 * several budgets. A compiled node array can also be unfolded into a word list to scan.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

const char* fuzzInputName = nullptr;

// A failure ends in abort(), which runs no atexit handlers, so the scratch file then stays on
// disk.
void require(bool ok, const std::string& what) {
  if (ok) return;
  if (fuzzInputName != nullptr) std::fprintf(stderr, "input %s:\n", fuzzInputName);
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  std::abort();
}

namespace {

std::string scratchPath;

void removeScratch() {
  if (!scratchPath.empty()) ::unlink(scratchPath.c_str());
}

}  // namespace

// Each call overwrites the same file, so the previous contents are gone; the returned pointer
// stays good because the path is set only once.
const char* writeScratch(const uint8_t* data, size_t size) {
  if (scratchPath.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nearword-fuzz-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    require(fd >= 0, "cannot create a scratch file");
    ::close(fd);
    scratchPath = pattern;
    // Registered after scratchPath was constructed, so the handler runs before that string is
    // destroyed.
    std::atexit(removeScratch);
  }
  std::FILE* f = std::fopen(scratchPath.c_str(), "wb");
  require(f != nullptr, "cannot open the scratch file");
  require(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write the scratch file");
  // Buffered bytes may reach the file only at this point, so a full disk can show up as a failed
  // close.
  require(std::fclose(f) == 0, "cannot close the scratch file");
  return scratchPath.c_str();
}

void requireRefusal(const char* path, const std::string& error, int status) {
  const std::string prefix = std::string("Invalid dictionary: ") + path + ": ";
  require(status == kExitInvalidFile, "refusal with status " + std::to_string(status));
  require(error.compare(0, prefix.size(), prefix) == 0 && error.size() > prefix.size(),
          "refusal message does not name the file and the fault: " + error);
  require(error.find('\n') == std::string::npos, "refusal message spans lines");
}

// Edit distance in bytes where swapping two neighbours costs 1; anything above cap comes back as
// cap + 1. Bytes from 128 up match nothing, not even themselves. With cap 1, "ab" and "ba" give 1:
// at i = 2, j = 2 the swap yields up2[0] + 1 = 1, while the other three steps yield 2.
int osaWithin(const std::string& a, const std::string& b, int cap) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  if (cap < 0) cap = 0;
  const int out = cap + 1;
  // One edit changes the length by at most one. Past this test the final cell is sure to lie
  // inside the last row's band.
  if (n - m > cap || m - n > cap) return out;
  // Rows i-2, i-1 and i of the table in turn; cells outside the band read as
  // `out`.
  std::vector<int> rows[3];
  for (auto& r : rows) r.assign(static_cast<size_t>(m) + 1, out);
  for (int j = 0; j <= std::min(m, cap); ++j) rows[0][static_cast<size_t>(j)] = j;
  auto same = [](unsigned char x, unsigned char y) { return x == y && x < 128; };
  int previousMin = 0;  // of row i-1
  for (int i = 1; i <= n; ++i) {
    std::vector<int>& d = rows[i % 3];
    const std::vector<int>& up = rows[(i + 2) % 3];
    const std::vector<int>& up2 = rows[(i + 1) % 3];
    // The band moves right by one per row: cells right of it were never
    // written, and the one cell left of it that is read may hold row i-3's.
    const int lo = std::max(0, i - cap), hi = std::min(m, i + cap);
    if (lo > 0) d[static_cast<size_t>(lo - 1)] = out;
    int rowMin = out;
    for (int j = lo; j <= hi; ++j) {
      if (j == 0) {
        d[0] = i;
        rowMin = i;
        continue;
      }
      const auto x = static_cast<unsigned char>(a[static_cast<size_t>(i - 1)]);
      const auto y = static_cast<unsigned char>(b[static_cast<size_t>(j - 1)]);
      int v = up[static_cast<size_t>(j)] + 1;
      if (d[static_cast<size_t>(j - 1)] + 1 < v) v = d[static_cast<size_t>(j - 1)] + 1;
      if (up[static_cast<size_t>(j - 1)] + (same(x, y) ? 0 : 1) < v)
        v = up[static_cast<size_t>(j - 1)] + (same(x, y) ? 0 : 1);
      if (i > 1 && j > 1 && same(x, static_cast<unsigned char>(b[static_cast<size_t>(j - 2)])) &&
          same(static_cast<unsigned char>(a[static_cast<size_t>(i - 2)]), y))
        v = std::min(v, up2[static_cast<size_t>(j - 2)] + 1);
      // Clamping to `out` lets the early exit below test for equality.
      d[static_cast<size_t>(j)] = std::min(v, out);
      rowMin = std::min(rowMin, d[static_cast<size_t>(j)]);
    }
    // Every later cell comes from this row or the one before it.
    if (rowMin == out && previousMin == out) return out;
    previousMin = rowMin;
  }
  return rows[n % 3][static_cast<size_t>(m)];
}

std::vector<ScoredWord> scoreWords(const WordList& words, const std::string& query, int cap) {
  // First frequency wins, as when the list is compiled.
  std::map<std::string, int32_t> freq;
  for (const auto& [w, f] : words) freq.emplace(w, f);
  std::vector<ScoredWord> scored;
  for (const auto& [w, f] : freq) scored.push_back({w, f, osaWithin(query, w, cap)});
  return scored;
}

// The scores must come from a cap no smaller than budget: with cap 1 every farther word carries 2,
// and a budget of 2 would admit them all.
std::vector<std::string> matchesWithin(const std::vector<ScoredWord>& scored, int budget) {
  std::vector<const ScoredWord*> found;
  for (const ScoredWord& s : scored)
    if (budget <= 0 ? s.distance == 0 : s.distance <= budget) found.push_back(&s);
  std::sort(found.begin(), found.end(), [](const ScoredWord* x, const ScoredWord* y) {
    if (x->distance != y->distance) return x->distance < y->distance;
    if (x->freq != y->freq) return x->freq > y->freq;
    return x->word < y->word;
  });
  std::vector<std::string> lines;
  for (const ScoredWord* s : found)
    lines.push_back(matchLine(s->word.c_str(), s->freq, s->distance));
  return lines;
}

std::vector<std::string> scanMatches(const WordList& words, const std::string& query, int budget) {
  // No distance exceeds the longer word, so a larger budget changes nothing.
  size_t longest = query.size();
  for (const auto& entry : words) longest = std::max(longest, entry.first.size());
  // The limit also keeps cap + 1 from overflowing when budget is INT_MAX.
  const int cap = budget <= 0 ? 0 : static_cast<int>(std::min<long long>(budget, longest));
  return matchesWithin(scoreWords(words, query, cap), budget);
}

std::vector<std::string> answerLines(const std::vector<AnswerItem>& items) {
  std::vector<std::string> lines;
  for (const AnswerItem& item : items)
    lines.push_back(item.word + ' ' + std::to_string(item.freq) + ' ' +
                    std::to_string(item.distance));
  return lines;
}

// Needs at least the root record. The stack makes the output order follow the walk, not the
// alphabet.
WordList wordsOf(const std::vector<Node>& nodes) {
  WordList words;
  const uint32_t rootGroup = valueOf(&nodes[0]);
  if (rootGroup == 0) return words;
  // Each entry is the start of a group and the word spelled down to it.
  std::vector<std::pair<size_t, std::string>> pending{{rootGroup, ""}};
  while (!pending.empty()) {
    auto [start, prefix] = pending.back();
    pending.pop_back();
    for (size_t i = start;; ++i) {
      const uint32_t w = recordWord(&nodes[i]);
      if (letterOf(w) == 0) {
        words.emplace_back(prefix, frequencyAt(&nodes[i]));
        break;
      }
      // Child offsets count from the record itself: a value of 3 at index 5 puts the child group
      // at 8.
      pending.emplace_back(i + valueOf(w), prefix + static_cast<char>(letterOf(w)));
      if (isLast(w)) break;
    }
  }
  return words;
}

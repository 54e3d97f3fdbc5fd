// Writing the UTF-8 format: the records of a word list, breadth-first, and
// the header with their checksum, in the order of the table in
// utf8_format.h.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "compact_format.h"
#include "crc.h"
#include "utf8_format.h"

namespace nearword::detail {

std::vector<Utf8Node> compileUtf8Words(const std::vector<WordEntry>& words,
                                       std::vector<int64_t>* counts) {
  // Valid UTF-8 sorts in code point order when its bytes are compared, and
  // words that share their first k letters share their first bytes, so the
  // words are sorted once as bytes and every group is a range of them that
  // shares a prefix of `bytes` bytes. A stable sort keeps the first entry of
  // a word first among its repeats; that one gives the frequency.
  std::vector<std::string_view> sorted;
  sorted.reserve(words.size());
  std::vector<int64_t> freqOf;
  {
    std::vector<uint32_t> order(words.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto text = [&](uint32_t i) { return std::string_view(words[i].bytes, words[i].length); };
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return text(a) < text(b); });
    for (const uint32_t i : order) {
      if (!sorted.empty() && sorted.back() == text(i)) continue;
      sorted.push_back(text(i));
      freqOf.push_back(words[i].freq);
    }
  }
  struct Task {
    uint32_t lo, hi;  // the words of the group, sorted[lo, hi)
    uint32_t bytes;   // the length of their shared prefix
    size_t parent;    // the record whose child offset points at the group
  };
  std::vector<Utf8Node> records{utf8Record(kRootLetter, true, 0)};
  std::vector<Task> tasks;
  if (!sorted.empty()) tasks.push_back({0, static_cast<uint32_t>(sorted.size()), 0, 0});
  // Breadth-first: the tasks are taken in the order in which they were made.
  for (size_t next = 0; next < tasks.size(); ++next) {
    const Task task = tasks[next];
    const size_t offset = records.size() - task.parent;
    if (records.size() > UINT32_MAX) throw TooMuchNodes();
    records[task.parent].value = static_cast<uint32_t>(offset);
    uint32_t i = task.lo;
    // Only the first word of a range can end here: the words are unique.
    const bool ends = sorted[i].size() == task.bytes;
    if (ends) ++i;
    while (i < task.hi) {
      char32_t letter = 0;
      const int n = decodeUtf8At(sorted[i].substr(task.bytes), letter);
      const std::string_view prefix = sorted[i].substr(0, task.bytes + static_cast<uint32_t>(n));
      uint32_t j = i + 1;
      while (j < task.hi && sorted[j].substr(0, prefix.size()) == prefix) ++j;
      records.push_back(utf8Record(letter, false, 0));
      tasks.push_back({i, j, static_cast<uint32_t>(prefix.size()), records.size() - 1});
      i = j;
    }
    if (ends) {
      const int64_t freq = freqOf[task.lo];
      records.push_back(
          utf8Record(0, true, static_cast<uint32_t>(std::min<int64_t>(freq, kUtf8MaxFrequency))));
      if (counts != nullptr) counts->push_back(freq);
    } else
      records.back().head |= uint32_t{1} << kUtf8LastShift;
  }
  if (records.size() > UINT32_MAX) throw TooMuchNodes();
  return records;
}

namespace {

Utf8Header headerOf(const std::vector<Utf8Node>& records) {
  Utf8Header h{};
  h.zero = 0;
  std::memcpy(h.magic, kUtf8Magic, sizeof h.magic);
  h.version = kUtf8Version;
  h.count = static_cast<uint32_t>(records.size());
  h.words = 0;
  for (const Utf8Node& r : records)
    if (letterOf(r) == 0 && &r != &records[0]) ++h.words;
  h.checksum = crc32c(0, records.data(), records.size() * sizeof(Utf8Node));
  return h;
}

}  // namespace

bool writeUtf8Dictionary(const std::vector<Utf8Node>& records, std::ostream& out) {
  const Utf8Header h = headerOf(records);
  out.write(reinterpret_cast<const char*>(&h), sizeof h);
  out.write(reinterpret_cast<const char*>(records.data()),
            static_cast<std::streamsize>(records.size() * sizeof(Utf8Node)));
  out.flush();
  return static_cast<bool>(out);
}

std::optional<std::vector<Node>> compactFromUtf8(const std::vector<Utf8Node>& wide,
                                                 const std::vector<int64_t>& counts,
                                                 std::vector<char32_t>& alphabet) {
  // The distinct letters, marked in one pass and listed in order.
  std::vector<bool> seen(kMaxCodePoint + 1);
  for (size_t i = 1; i < wide.size(); ++i) seen[letterOf(wide[i])] = true;
  alphabet.assign(1, 0);
  for (char32_t c = 1; c <= kMaxCodePoint; ++c) {
    if (!seen[c]) continue;
    if (alphabet.size() == kCompactLetters) return std::nullopt;
    alphabet.push_back(c);
  }
  const auto indexOf = [&](char32_t c) {
    return static_cast<uint32_t>(std::lower_bound(alphabet.begin() + 1, alphabet.end(), c) -
                                 alphabet.begin());
  };
  // Where each record goes: behind the escape words of the frequencies
  // before it that do not fit a record's 24 bits. counts[k] is the count of
  // the k-th end-of-word record.
  std::vector<uint64_t> at(wide.size() + 1);
  uint64_t next = 0;
  size_t word = 0;
  for (size_t i = 0; i < wide.size(); ++i) {
    at[i] = next;
    const bool escaped =
        i > 0 && letterOf(wide[i]) == 0 && counts[word++] > int64_t{kMaxInlineFrequency};
    next += escaped ? 3 : 1;
  }
  if (next > UINT32_MAX) return std::nullopt;
  std::vector<Node> records;
  records.reserve(static_cast<size_t>(next));
  records.push_back(Node{wide[0].value != 0 ? 1u : 0u, kRootLetter, 1});
  word = 0;
  for (size_t i = 1; i < wide.size(); ++i) {
    const Utf8Node& r = wide[i];
    const char32_t letter = letterOf(r);
    if (letter != 0) {
      const uint64_t offset = at[i + r.value] - at[i];
      if (offset > kMaxChildOffset) return std::nullopt;
      records.push_back(Node{static_cast<uint32_t>(offset), indexOf(letter), isLast(r) ? 1u : 0u});
    } else if (const int64_t freq = counts[word++]; freq <= int64_t{kMaxInlineFrequency}) {
      records.push_back(Node{static_cast<uint32_t>(freq), 0, 1});
    } else {
      records.push_back(Node{kFrequencyEscape, 0, 1});
      Node escaped[2];
      std::memcpy(escaped, &freq, sizeof escaped);
      records.push_back(escaped[0]);
      records.push_back(escaped[1]);
    }
  }
  return records;
}

bool writeCompactDictionary(const std::vector<Node>& records, const std::vector<char32_t>& alphabet,
                            std::ostream& out) {
  CompactHeader h{};
  std::memcpy(h.magic, kUtf8Magic, sizeof h.magic);
  h.version = kCompactVersion;
  h.count = static_cast<uint32_t>(records.size());
  for (size_t i = 1; i < records.size(); ++i) {
    const uint32_t r = recordWord(&records[i]);
    if (letterOf(r) != 0) continue;
    ++h.words;
    if (valueOf(r) == kFrequencyEscape) i += 2;
  }
  h.letters = static_cast<uint32_t>(alphabet.size() - 1);
  for (size_t i = 1; i < alphabet.size(); ++i) h.alphabet[i] = static_cast<uint32_t>(alphabet[i]);
  h.checksum = crc32c(0, reinterpret_cast<const char*>(&h) + 24, kCompactChecked);
  h.checksum = crc32c(h.checksum, records.data(), records.size() * sizeof(Node));
  out.write(reinterpret_cast<const char*>(&h), sizeof h);
  out.write(reinterpret_cast<const char*>(records.data()),
            static_cast<std::streamsize>(records.size() * sizeof(Node)));
  out.flush();
  return static_cast<bool>(out);
}

std::string utf8DictionaryBytes(const std::vector<Utf8Node>& records) {
  std::ostringstream out;
  writeUtf8Dictionary(records, out);
  return out.str();
}

}  // namespace nearword::detail

// nearword::ContextModel: word pairs counted from text and from pair lists,
// the context file read and written.
#include <nearword/nearword.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context_impl.h"
#include "context_model.h"
#include "output_file.h"
#include "read_file.h"
#include "tokens.h"
#include "utf8_text.h"

using namespace nearword::detail;

namespace nearword {

namespace {

// A context file is refused unread above this size (its counts are 32-bit).
constexpr size_t kMaxContextBytes = size_t{1} << 34;
// Text is read and counted a block at a time, cut at a line's end (or,
// in a line longer than a block, at a blank).
constexpr size_t kTextBlock = size_t{1} << 20;

// The words and pairs of one text, fed to `counter`: a sentence's words in
// order between its start and its end, a word next to bytes that are not
// UTF-8 or to a number in no pair with the word on the other side.
class TextCounter {
 public:
  explicit TextCounter(ContextCounter& counter) : counter_(counter) {}

  void add(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
      const size_t end = blockEnd(text, at);
      addBlock(text.substr(at, end - at));
      at = end;
    }
    endSentence();
  }

 private:
  static size_t blockEnd(std::string_view text, size_t at) {
    if (text.size() - at <= kTextBlock) return text.size();
    const std::string_view block = text.substr(at, kTextBlock);
    size_t cut = block.rfind('\n');
    if (cut == std::string_view::npos || cut < kTextBlock / 2) cut = block.find_last_of(" \t");
    if (cut == std::string_view::npos) cut = kTextBlock - 1;
    return at + cut + 1;
  }

  void addBlock(std::string_view block) {
    for (const Token& t : tokensOf(block)) {
      const std::string_view token = block.substr(t.begin, t.end - t.begin);
      // Bytes that are not UTF-8 part the words beside them, as a number
      // or a symbol does.
      const bool valid = isValidUtf8(token);
      if (valid && t.word) {
        addWord(contextKey(token));
        continue;
      }
      const Between b = valid ? betweenWords(token) : Between::kParts;
      if (b == Between::kEndsSentence)
        endSentence();
      else if (b == Between::kParts)
        breakChain();
    }
  }

  void addWord(const std::string& key) {
    if (key.size() > kMaxWordBytes) {
      breakChain();
      return;
    }
    if (counter_.pruneIfFull() && !previous_.empty()) previousId_ = counter_.wordId(previous_);
    const uint32_t id = counter_.wordId(key);
    counter_.addWord(id, 1);
    if (inSentence_ && chained_) {
      counter_.addPair(previousId_, id, 1);
    } else if (!inSentence_) {
      counter_.addPair(kSentenceStart, id, 1);
      counter_.addWord(kSentenceStart, 1);
    }
    inSentence_ = chained_ = true;
    previous_ = key;
    previousId_ = id;
  }

  void breakChain() { chained_ = false; }

  void endSentence() {
    if (inSentence_ && chained_) {
      counter_.addPair(previousId_, kSentenceEnd, 1);
      counter_.addWord(kSentenceEnd, 1);
    }
    inSentence_ = chained_ = false;
    previous_.clear();
  }

  ContextCounter& counter_;
  bool inSentence_ = false;
  bool chained_ = false;
  std::string previous_;
  uint32_t previousId_ = 0;
};

// The pairs of a list, each line "WORD1 WORD2 COUNT" (blanks or tabs
// between, a line's end LF or CR LF, blank lines skipped), into `counter`,
// after the whole list has been checked.
void addPairList(const std::string& path, ContextCounter& counter) {
  const std::string text = readFile(path, static_cast<size_t>(-2), ErrorKind::BadPairList, "");
  struct Pair {
    std::string_view first, second;
    uint64_t count;
  };
  std::vector<Pair> pairs;
  size_t at = 0;
  long line = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view l(text.data() + at, end - at);
    at = end + 1;
    ++line;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    std::string_view fields[4];
    size_t n = 0;
    for (size_t k = 0; k < l.size() && n < 4;) {
      while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) ++k;
      if (k == l.size()) break;
      const size_t start = k;
      while (k < l.size() && l[k] != ' ' && l[k] != '\t') ++k;
      fields[n++] = l.substr(start, k - start);
    }
    if (n == 0) continue;
    auto refuse = [&](const std::string& why) {
      throw Error(ErrorKind::BadPairList,
                  path + ':' + std::to_string(line) + ": " + why + "; nothing written");
    };
    if (n != 3) refuse("is not two words and a count");
    for (const std::string_view w : {fields[0], fields[1]}) {
      if (w.size() > kMaxWordBytes) refuse("has a word longer than 1023 bytes");
      if (w.find('\0') != std::string_view::npos || !isValidUtf8(w))
        refuse("has a word that is not valid UTF-8");
    }
    uint64_t count = 0;
    const auto [end2, ec] =
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), count);
    if (ec != std::errc() || end2 != fields[2].data() + fields[2].size() || count == 0)
      refuse("has a count that is not a whole number from 1 to 18446744073709551615: \"" +
             std::string(fields[2]) + "\"");
    pairs.push_back({fields[0], fields[1], count});
  }
  for (const Pair& p : pairs) {
    counter.pruneIfFull();
    const uint32_t first = counter.wordId(contextKey(p.first));
    const uint32_t second = counter.wordId(contextKey(p.second));
    counter.addWord(first, p.count);
    counter.addPair(first, second, static_cast<double>(p.count));
  }
}

}  // namespace

ContextModel::ContextModel(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

ContextModel ContextModel::open(const std::string& path) {
  const std::string bytes =
      readFile(path, kMaxContextBytes, ErrorKind::InvalidContextModel, "Invalid context model: ");
  ContextTables tables;
  std::string error;
  if (!readContextFile(bytes, tables, error))
    throw Error(ErrorKind::InvalidContextModel, "Invalid context model: " + path + ": " + error);
  return ContextModel(std::make_shared<const Impl>(Impl{PairModel(std::move(tables))}));
}

ContextModel ContextModel::learn(const std::vector<std::string>& textPaths,
                                 const std::vector<std::string>& pairPaths) {
  ContextCounter counter;
  for (const std::string& path : pairPaths) addPairList(path, counter);
  for (const std::string& path : textPaths) {
    TextCounter texts(counter);
    texts.add(readFile(path, static_cast<size_t>(-2), ErrorKind::BadWordList, ""));
  }
  return ContextModel(std::make_shared<const Impl>(Impl{PairModel(counter.finish())}));
}

ContextModel ContextModel::fromPairs(const std::string& pairsPath) {
  return learn({}, {pairsPath});
}

ContextModel ContextModel::fromTexts(const std::vector<std::string>& texts) {
  ContextCounter counter;
  for (const std::string& text : texts) TextCounter(counter).add(text);
  return ContextModel(std::make_shared<const Impl>(Impl{PairModel(counter.finish())}));
}

std::string ContextModel::bytes() const { return contextFileBytes(impl_->model.tables()); }

void ContextModel::save(const std::string& path) const {
  const std::string b = bytes();
  if (const OutputResult failed =
          writeOutputs({{path, [&](std::ostream& out) {
                           out.write(b.data(), static_cast<std::streamsize>(b.size()));
                           return static_cast<bool>(out);
                         }}}))
    throw Error(ErrorKind::OutputFailed, failed->message);
}

size_t ContextModel::words() const { return impl_->model.tables().words() - 2; }
size_t ContextModel::pairs() const { return impl_->model.pairs(); }

}  // namespace nearword

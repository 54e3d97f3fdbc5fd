// The ispell pipe of aspell and hunspell (nearword -a), and the list of a
// text's misspelled words (nearword -l): the words by the library's word
// boundaries, checked against the dictionary, a personal list and the
// session's words, and suggested by suggest().
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nearword/nearword.h>

#include "query.h"
#include "speller.h"
#include "tokens.h"
#include "utf8_text.h"

#ifndef NEARWORD_VERSION
#define NEARWORD_VERSION "unknown"
#endif

namespace {

// The words taken as right beside the dictionary's: a personal list, read
// from its file when it exists and saved to it by #, and the session's.
// They are suggested too, from the dictionary with them beside its own
// words (each counted once), made again once they change.
class ExtraWords {
 public:
  ExtraWords(const nearword::Dictionary& dictionary, std::string path)
      : dictionary_(dictionary), path_(std::move(path)) {
    if (path_.empty()) return;
    std::ifstream in(path_);
    for (std::string w; std::getline(in, w);) {
      if (!w.empty() && w.back() == '\r') w.pop_back();
      if (!w.empty()) personal_.insert(w);
    }
  }

  bool has(const std::string& w) const { return personal_.count(w) != 0 || session_.count(w) != 0; }
  void addPersonal(std::string w) {
    personal_.insert(std::move(w));
    withWords_.reset();
  }
  void addSession(std::string w) {
    session_.insert(std::move(w));
    withWords_.reset();
  }

  // The dictionary that suggests these words as well (withStorableWords).
  const nearword::Dictionary& suggesting() {
    if (personal_.empty() && session_.empty()) return dictionary_;
    if (withWords_) return *withWords_;
    std::vector<nearword::WordFrequency> words;
    for (const std::set<std::string>* list : {&personal_, &session_})
      for (const std::string& w : *list) words.push_back({w, 1});
    withWords_.emplace(withStorableWords(dictionary_, words));
    return *withWords_;
  }

  // The personal list written to its file, a word a line; a list that
  // cannot be written is said on stderr, and its words stay for the session.
  void save() const {
    if (path_.empty()) {
      std::fprintf(stderr, "nearword: no personal word list to save to (--personal FILE)\n");
      return;
    }
    // The folder made first, as a user's data folder may not be there yet.
    for (size_t at = path_.find('/', 1); at != std::string::npos; at = path_.find('/', at + 1))
      ::mkdir(path_.substr(0, at).c_str(), 0755);
    std::ofstream out(path_, std::ios::trunc);
    for (const std::string& w : personal_) out << w << '\n';
    out.flush();
    if (!out)
      std::fprintf(stderr, "nearword: cannot write %s: %s\n", path_.c_str(), std::strerror(errno));
  }

 private:
  const nearword::Dictionary& dictionary_;
  std::string path_;
  std::set<std::string> personal_, session_;
  std::optional<nearword::Dictionary> withWords_;
};

// The line without its end (LF, CR LF).
std::string_view withoutEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Characters (code points) of the text's first `bytes` bytes.
size_t charactersIn(std::string_view text, size_t bytes) {
  size_t n = 0;
  for (size_t i = 0; i < bytes && i < text.size(); ++i)
    n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return n;
}

// `s` with its letters A to Z in lower case.
std::string asciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Whether a word is right (rightWord): the dictionary's (case folded), or a
// personal or a session word as it stands or in lower case.
bool right(const nearword::Dictionary& d, const ExtraWords& extra, std::string_view w) {
  const nearword::LookupOptions folded{.ignoreCase = true};
  return rightWord(w, [&](std::string_view x) {
    if (d.contains(x, folded)) return true;
    const std::string s(x);
    return extra.has(s) || extra.has(asciiLower(s));
  });
}

// What the pipe says of a word: right, or wrong with its suggestions as the
// line gives them (", "-joined after a blank) and their count.
struct Verdict {
  bool right = false;
  size_t count = 0;
  std::string suggestions;
};

Verdict verdictOf(const nearword::Dictionary& d, ExtraWords& extra,
                  const nearword::SuggestOptions& options, std::string_view w) {
  Verdict v;
  v.right = right(d, extra, w);
  if (v.right) return v;
  const std::vector<nearword::Suggestion> s = extra.suggesting().suggest(w, options);
  v.count = s.size();
  for (size_t k = 0; k < s.size(); ++k) v.suggestions += (k == 0 ? " " : ", ") + s[k].word;
  return v;
}

// The verdicts of the words met, made once each (a text repeats its
// words) and made again once the personal or session words change; when
// too many are kept, they are let go.
class Verdicts {
 public:
  template <typename Make>
  const Verdict& of(std::string_view w, const Make& make) {
    const auto it = known_.find(std::string(w));
    if (it != known_.end()) return it->second;
    if (known_.size() >= kMaxWords) known_.clear();
    return known_.emplace(std::string(w), make()).first->second;
  }
  void clear() { known_.clear(); }

 private:
  static constexpr size_t kMaxWords = size_t{1} << 16;
  std::unordered_map<std::string, Verdict> known_;
};

// The checked words of `text`, with their byte offsets in it.
template <typename Each>
void eachWord(std::string_view text, const Each& each) {
  for (const nearword::detail::Token& t : nearword::detail::tokensOf(text))
    if (t.word) each(text.substr(t.begin, t.end - t.begin), t.begin);
}

}  // namespace

int runPipe(const nearword::Dictionary& dictionary, const nearword::SuggestOptions& options,
            const std::string& personal, std::FILE* in, std::FILE* out) {
  if (std::fprintf(out, "@(#) International Ispell Version 3.1.20 (but really nearword %s)\n",
                   NEARWORD_VERSION) < 0 ||
      std::fflush(out) != 0) {
    std::fprintf(stderr, "Cannot write answers: %s\n", std::strerror(errno));
    return kExitWriteFailed;
  }
  ExtraWords extra(dictionary, personal);
  Verdicts verdicts;
  bool terse = false;
  return answerEachLine(
      dictionary, in, out, "text", [&](std::string_view raw, std::string& answer) {
        const std::string_view line = withoutEnd(raw);
        if (line.empty()) return;
        const std::string rest(line.substr(1));
        switch (line[0]) {
          case '*':
            extra.addPersonal(rest);
            verdicts.clear();
            return;
          case '&':
            extra.addPersonal(asciiLower(rest));
            verdicts.clear();
            return;
          case '@':
            extra.addSession(rest);
            verdicts.clear();
            return;
          case '#': extra.save(); return;
          case '!': terse = true; return;
          case '%': terse = false; return;
          case '-':
          case '+':
          case '~':
          case '`':
          case '$': return;  // modes and settings the pipe takes and has no use for
          default: break;
        }
        // A line that starts with ^ is checked whatever follows it; offsets
        // count from the line's start, the ^ included.
        const size_t skip = line[0] == '^' ? 1 : 0;
        const std::string_view text = line.substr(skip);
        eachWord(text, [&](std::string_view w, size_t at) {
          const Verdict& v =
              verdicts.of(w, [&] { return verdictOf(dictionary, extra, options, w); });
          if (v.right) {
            if (!terse) answer += "*\n";
            return;
          }
          const std::string offset = std::to_string(skip + charactersIn(text, at));
          if (v.count == 0) {
            answer += "# " + std::string(w) + ' ' + offset + '\n';
            return;
          }
          answer += "& " + std::string(w) + ' ' + std::to_string(v.count) + ' ' + offset + ':' +
                    v.suggestions + '\n';
        });
        answer += '\n';
      });
}

int runList(const nearword::Dictionary& dictionary, const std::string& personal, std::FILE* in,
            std::FILE* out) {
  const ExtraWords extra(dictionary, personal);
  return answerEachLine(dictionary, in, out, "text",
                        [&](std::string_view raw, std::string& answer) {
                          eachWord(withoutEnd(raw), [&](std::string_view w, size_t) {
                            if (!right(dictionary, extra, w)) answer.append(w).push_back('\n');
                          });
                        });
}

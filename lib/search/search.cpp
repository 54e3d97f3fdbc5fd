// The bounded search: a depth-first walk of the compiled trie, read in place,
// that carries the optimal-string-alignment table of the query against the
// trie path one row per trie level. Each record is entered at most once per
// query, so the work is bounded by (records) x (query length + 1) and one
// item is made per word found.
//
// Row t holds, for every query prefix q[0..j), its distance to the path of
// length t. A child's row follows from its parent's row (match or
// substitution, insertion), from itself (deletion) and from its grandparent's
// row (transposition of the last two letters). Four engines, behind one
// contract (engines.h), each written once over letters and compiled for both
// formats (formats.h); engineFor says which serves a query:
// - the plain lookup below, for budgets of 0 or less;
// - the bit-parallel rows (bit_rows.cpp), where level k of a row is a mask of
//   the cells that hold at most k, with the group scans of group_scan.h;
// - the bit-parallel columns (bit_columns.cpp), where a trie level's column
//   is the signs of its steps down the query, for large budgets;
// - the banded table of cells (band_table.cpp).
//
// What is pruned, and why no match is lost:
// - A subtree is left when no cell of its row is within the budget b. A
//   descendant's cell is this row's plus edits (never less), or the parent's
//   row plus a transposition, which costs at least as much as the
//   substitution into this row that would then have been within b.
// - A cell with |j - t| > b holds more than b (the lengths differ by more),
//   so the table computes only the band [t - b, t + b].
// - Where every live cell holds exactly b and no transposition is pending,
//   only letters equal to the query letter after a live cell can follow, so the
//   other records of the group are passed over after one letter test, and a
//   path with one live cell is followed as a plain lookup of the query's rest.
// - Where the lowest live level is b - 1 (one edit left), every child whose
//   letter neither matches the query after a live cell nor takes part in a
//   transposition gets the same row: the cells of level b - 1 and the ones
//   after them, at level b. The groups of all such children are searched at
//   once for the query letters after those cells (in the first format eight
//   or four records to a compare where the records read ahead of a group's
//   end lie inside the array, at or below the highest record the query has
//   reached; one by one elsewhere).
// - With a budget of 0 or less only the query word itself can match; that is
//   a plain lookup too.
//
// Words are found at their smallest distance, which is the greatest budget
// left that any sequence of edits of the plain walk reaches them with, so
// after the ranking the answers are those of the reference walk.
#include "search.h"

#include <string>
#include <string_view>
#include <vector>

#include "engines.h"

namespace nearword::detail {

namespace {

// The word `letters` (m of them), whose path leads to `group`, at distance
// 0, if the group ends a word: its end-of-word record is always its last.
template <class F>
void emitIfWord(const typename F::Letter* letters, int m, const typename F::Record* group,
                MatchSink& sink) {
  const typename F::Record* r = group;
  while (!F::last(r)) ++r;
  if (F::letter(r) != 0) return;
  std::string& words = sink.words;
  const size_t at = words.size();
  F::append(words, letters, static_cast<size_t>(m));
  sink.entries.push_back({at, words.size() - at, F::frequency(r), 0});
}

// Budget 0 or less: only the query word itself, at distance 0.
template <class F>
void lookup(const typename F::Letter* query, int m, int /*budget*/, const typename F::Record* group,
            MatchSink& sink) {
  for (int i = 0; i < m; ++i) {
    const typename F::Record* r = group;
    while (F::letter(r) != query[i] && !F::last(r)) ++r;
    // Also a letter that no record holds; a letter 0 would be an end-of-word
    // record, which has no children.
    if (F::letter(r) != query[i] || query[i] == 0) return;
    group = F::child(r);
  }
  emitIfWord<F>(query, m, group, sink);
}

// Budget 0 or less under a fold: the words that fold to the query (folded
// already), each spelled as the dictionary spells it. A group may hold
// several letters of one class (a and A), so each is followed, depth first.
template <class F>
void lookupFolded(const typename F::Letter* query, int m, int i, const typename F::Record* group,
                  typename F::Letter* path, MatchSink& sink, const LetterFold& fold) {
  if (i == m) {
    emitIfWord<F>(path, m, group, sink);
    return;
  }
  for (const typename F::Record* r = group;; ++r) {
    const auto c = F::letter(r);
    if (c == 0) return;  // an end-of-word record ends its group
    if (F::fold(fold, static_cast<typename F::Letter>(c)) == query[i]) {
      path[i] = static_cast<typename F::Letter>(c);
      lookupFolded<F>(query, m, i + 1, F::child(r), path, sink, fold);
    }
    if (F::last(r)) return;
  }
}

// With a budget of at least the query's length, every word of up to
// `budget` letters is within it (the distance of two words is at most the
// longer one's length), and from this budget on that is most of a
// dictionary. Such a search takes the bit-parallel columns or the banded
// table, which find their words in byte order, item after item in memory,
// so that the ranking orders them by frequency alone; on such answers that
// gains more than the bit-parallel rows would, which are no faster there.
constexpr int kWholeWordsBudget = 8;

// Such budgets over a query of this many letters or more take the
// bit-parallel columns, whose dozen word operations per record cost less
// than a row of cells as long as the query; a shorter query's rows are
// cheaper. Below kWholeWordsBudget the banded table's rows, which end where
// no cell is within the budget, leave more of the trie unread.
constexpr int kLeastColumnQuery = 4;

// The engine that serves a query of m letters with this budget.
template <class F>
Engine<F> engineFor(int m, int budget) {
  if (budget <= 0) return lookup<F>;
  if (m <= kMaxBitQuery && budget <= kMaxBitBudget && (budget < m || budget < kWholeWordsBudget))
    return walkBitRows<F>;
  if (m >= kLeastColumnQuery && m <= kMaxBitQuery && budget >= kWholeWordsBudget)
    return walkBitColumns<F>;
  return walkBandTable<F>;
}

template <class F>
void findIn(const typename F::Letter* query, int m, const typename F::Record* root, int budget,
            MatchSink& sink) {
  if (!F::anyWord(root)) return;  // no word at all
  engineFor<F>(m, budget)(query, m, budget, F::child(root), sink);
}

// Under a fold, the bit-parallel rows and columns serve the budgets they
// serve unfolded, with each record's letter folded where its mask is looked
// up (Rows: formats.h, Folded), the banded table the others, with each
// record's letter folded before it is compared, and budgets of 0 and below
// the folded lookup, which follows every record of a letter's class where
// the plain lookup follows the one record of a letter.
template <class F, class Rows>
void findFoldedIn(const typename F::Letter* query, int m, const typename F::Record* root,
                  int budget, MatchSink& sink, const LetterFold& fold) {
  if (!F::anyWord(root)) return;
  // A query word has at most kMaxWordLength bytes, so as many letters.
  if (m > kMaxWordLength) return;
  typename F::Letter folded[kMaxWordLength];
  for (int j = 0; j < m; ++j) folded[j] = static_cast<typename F::Letter>(F::fold(fold, query[j]));
  const Engine<F> engine = engineFor<F>(m, budget);
  if (engine == lookup<F>) {
    typename F::Letter path[kMaxWordLength + 1];
    path[0] = 0;  // (an empty query's word is the empty path)
    lookupFolded<F>(folded, m, 0, F::child(root), path, sink, fold);
  } else if (engine == walkBitRows<F>)
    walkBitRows<Rows>(folded, m, budget, F::child(root), sink);
  else if (engine == walkBitColumns<F>)
    walkBitColumns<Rows>(folded, m, budget, F::child(root), sink);
  else
    walkBandTableFolded<F>(folded, m, budget, F::child(root), sink, fold);
}

// A compact dictionary's search under a fold, for the query's letters as
// the indices that name their classes (kNoLetter where the alphabet holds
// none of a class): as findFoldedIn, with the alphabet's class masks in the
// rows and columns.
template <int kFold>
void findCompactFoldedIn(const unsigned char* query, int m, const Node* root, int budget,
                         MatchSink& sink, const LetterFold& fold) {
  using F = CompactRecords;
  if (!F::anyWord(root)) return;
  const Engine<F> engine = engineFor<F>(m, budget);
  if (engine == lookup<F>) {
    unsigned char path[kMaxWordLength + 1];
    path[0] = 0;
    lookupFolded<F>(query, m, 0, F::child(root), path, sink, fold);
  } else if (engine == walkBitRows<F>)
    walkBitRows<CompactFolded<kFold>>(query, m, budget, F::child(root), sink);
  else if (engine == walkBitColumns<F>)
    walkBitColumns<CompactFolded<kFold>>(query, m, budget, F::child(root), sink);
  else
    walkBandTableFolded<F>(query, m, budget, F::child(root), sink, fold);
}

}  // namespace

void findMatches(std::u32string_view letters, const CompactAlphabet& alphabet, const Node* root,
                 int budget, MatchSink& sink, const LetterFold& fold) {
  const int m = static_cast<int>(letters.size());
  if (m > kMaxWordLength) return;
  const CompactScope scope(alphabet);
  unsigned char q[kMaxWordLength];
  if (!fold.any()) {
    for (int j = 0; j < m; ++j) q[j] = alphabet.indexOf(letters[static_cast<size_t>(j)]);
    findIn<CompactRecords>(q, m, root, budget, sink);
    return;
  }
  const int k = foldIndex(fold);
  for (int j = 0; j < m; ++j) q[j] = alphabet.classOf(k, fold.of(letters[static_cast<size_t>(j)]));
  switch (k) {
    case 0: findCompactFoldedIn<0>(q, m, root, budget, sink, fold); break;
    case 1: findCompactFoldedIn<1>(q, m, root, budget, sink, fold); break;
    default: findCompactFoldedIn<2>(q, m, root, budget, sink, fold); break;
  }
}

void findMatches(std::string_view bytes, const Node* root, int budget, MatchSink& sink,
                 const LetterFold& fold) {
  const auto* q = reinterpret_cast<const unsigned char*>(bytes.data());
  const int m = static_cast<int>(bytes.size());
  if (fold.caseless)
    findFoldedIn<ByteRecords, CaselessBytes>(q, m, root, budget, sink, fold);
  else
    findIn<ByteRecords>(q, m, root, budget, sink);
}

void findMatches(std::u32string_view letters, const Utf8Node* root, int budget, MatchSink& sink,
                 const LetterFold& fold) {
  const int m = static_cast<int>(letters.size());
  if (fold.caseless && fold.accentless)
    findFoldedIn<Utf8Records, Folded<Utf8Records, true, true>>(letters.data(), m, root, budget,
                                                               sink, fold);
  else if (fold.caseless)
    findFoldedIn<Utf8Records, Folded<Utf8Records, true, false>>(letters.data(), m, root, budget,
                                                                sink, fold);
  else if (fold.accentless)
    findFoldedIn<Utf8Records, Folded<Utf8Records, false, true>>(letters.data(), m, root, budget,
                                                                sink, fold);
  else
    findIn<Utf8Records>(letters.data(), m, root, budget, sink);
}

}  // namespace nearword::detail

// The reference: the plain forms of the search, the ranking and the file
// handling (heap items, a walk without bounds, loaders that end the
// process), which the tests, the fuzzers and the benchmark hold the library
// against; the installed library holds none of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dictionary.h"
#include "exit_status.h"

// --- Files ---------------------------------------------------------------------

namespace nearword::detail {

// Fills `nodes` from the compiled file at `path` with one block read, checks
// it, and logs "[Log] Read: N entries." to stderr. Ends the process with
// "File not found: PATH" (255) or "Invalid dictionary: PATH: WHAT" (3).
void loadDictionary(const char* path, std::vector<Node>& nodes);

// What loadDictionary does, without ending the process: true and `nodes`
// filled, or false with `nodes` as it was, `error` holding the one-line
// message and `status` the exit status. A UTF-8 dictionary is refused: its
// first word, 0, is a record count below 1.
bool tryLoadDictionary(const char* path, std::vector<Node>& nodes, std::string& error, int& status);

// Reads the word list at `path` (whitespace-separated word and frequency
// tokens, by the rules of WordListScanner) into a new trie. Reading stops at
// the first frequency that cannot be read; that word is kept with frequency
// 0. Ends the process with "File not found: PATH" (255) when the file cannot
// be opened.
TrieNode* parseDictionary(const char* path);

// Writes the compiled dictionary of the trie to `path`. An output file that
// cannot be opened is passed over silently; "Too much nodes." passes on.
void saveDictionary(const TrieNode* root, const char* path);

// The graph dumps of dictionary.h written to `path`, passed over when it
// cannot be opened (the array's still prints "Nodes: N").
void printDictionary(const std::vector<Node>& nodes, const char* path);
void printDictionary(const TrieNode* root, const char* path);

// --- Search --------------------------------------------------------------------

// One match. The answer's distance is the query distance minus `remaining`.
struct ResultItem {
  char word[kMaxWordLength + 1];
  int32_t remaining;
  int32_t freq;
};

// Finds every word within `budget` of `query` below `root` (record 0 of a
// validated node array) and leaves them ranked in `results`, one item per
// word, each a heap object that the caller frees: the bounded search
// (search.h), its answer made into items.
void levenstein(const char* query, const Node* root, int budget, std::vector<ResultItem*>& results);

// The walk of levenstein without the ranking: appends one item per word
// within `budget`, in the order the walk finds them.
void collectMatches(const char* query, const Node* root, int budget,
                    std::vector<ResultItem*>& results);

// The reference search: the plain budgeted walk from every record of the
// root's group, followed by the same ranking. It keeps no table of visited
// states, so its work grows exponentially with the budget; it stays as the
// yardstick that levenstein is tested and measured against.
void levensteinReference(const char* query, const Node* root, int budget,
                         std::vector<ResultItem*>& results);

// The recursive walk at `record` with the query position `query`, `budget`
// edits left and the path so far in buffer[0..depth-1]. Appends one item per
// arrival at an end-of-word record with the query used up.
void levenstein_(const char* query, const Node* record, int budget, char* buffer, int depth,
                 std::vector<ResultItem*>& results);

// Keeps the best item of each word (freeing the others), then orders them by
// remaining budget, frequency and word.
void rankResults(std::vector<ResultItem*>& results);

// Word ascending; of equal words, the one with more budget left first.
bool op_less_str(const ResultItem* a, const ResultItem* b);
// Equal words: frees b and answers true.
bool op_cmp_uniq(ResultItem* a, ResultItem* b);
// More budget left first, then greater frequency.
bool op_less_occurence(const ResultItem* a, const ResultItem* b);

}  // namespace nearword::detail

// compile_words WORDLIST DICT: the word list compiled as the library does it,
// so that the golden runs need no other program than the one under test.
#include <cstdio>

#include "reference.h"

using namespace nearword::detail;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WORDLIST DICT\n", argv[0]);
    return 2;
  }
  TrieNode* root = parseDictionary(argv[1]);
  saveDictionary(root, argv[2]);
  freeTrie(root);
  return 0;
}

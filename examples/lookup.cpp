// A program written on the installed nearword library: looks a word up in a
// compiled dictionary and prints its matches, best first, one a line as
// "word<TAB>frequency<TAB>distance".
//
//   lookup DICT WORD [DISTANCE]     DISTANCE defaults to 1
//
// Exit status: 0; 1 for a usage error; the library's status for a failure
// (255 for a missing dictionary, 3 for an invalid one); 4 when the matches
// cannot be written.
#include <nearword/nearword.h>

#include <charconv>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  int distance = 1;
  if (argc == 4) {
    const char* end = argv[3] + std::strlen(argv[3]);
    const auto [last, error] = std::from_chars(argv[3], end, distance);
    if (error != std::errc() || last != end) argc = 0;
  }
  if (argc != 3 && argc != 4) {
    std::cerr << "Usage: lookup DICT WORD [DISTANCE]\n";
    return 1;
  }
  try {
    const nearword::Dictionary dict = nearword::Dictionary::open(argv[1]);
    for (const nearword::Match& m : dict.lookup(argv[2], distance))
      std::cout << m.word << '\t' << m.freq << '\t' << m.distance << '\n';
  } catch (const nearword::Error& e) {
    std::cerr << e.what() << '\n';
    return e.kind() == nearword::ErrorKind::FileNotFound ? 255 : 3;
  }
  std::cout.flush();
  return std::cout ? 0 : 4;
}

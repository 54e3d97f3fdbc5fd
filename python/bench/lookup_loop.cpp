// The C++ side of the module's call overhead (overhead.py): the same lookup
// many times over from C++, so that the Python loop's extra time per call is
// the difference of the two.
//
//   nearword-lookup-loop DICT WORD DISTANCE ITERATIONS
//
// Prints the nanoseconds per lookup and the matches of one lookup.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nearword/nearword.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DICT WORD DISTANCE ITERATIONS\n", argv[0]);
    return 1;
  }
  try {
    const nearword::Dictionary dictionary = nearword::Dictionary::open(argv[1]);
    const std::string word = argv[2];
    const int distance = std::atoi(argv[3]);
    const long iterations = std::atol(argv[4]);
    size_t matches = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) matches += dictionary.lookup(word, distance).size();
    const auto end = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(end - start).count();
    std::printf("%.1f %zu\n", ns / static_cast<double>(iterations),
                matches / static_cast<size_t>(iterations > 0 ? iterations : 1));
    return 0;
  } catch (const nearword::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

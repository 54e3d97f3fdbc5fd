// nearword-compile WORDLIST DICT: compiles a word list into a dictionary.
#include <iostream>
#include <string>
#include <vector>

#include "compile.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = runCompile(args, std::cout, std::cerr);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "nearword-compile: cannot write to standard output\n";
    return status != 0 ? status : kExitOutputFailed;
  }
  return status;
}

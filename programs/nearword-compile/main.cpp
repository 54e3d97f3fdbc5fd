// nearword-compile WORDLIST DICT: compiles a word list into a dictionary.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "output_file.h"
#include "standard_descriptors.h"
#include "tool.h"

using namespace nearword::detail;

int main(int argc, char** argv) {
  openStandardDescriptors();
  installOutputCleanup();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = runCompile(args, std::cout, std::cerr);
  // The usage and version text; a failed run has reported its own fault.
  std::cout.flush();
  if (status == 0 && (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))) {
    std::cerr << "nearword-compile: cannot write to standard output\n";
    return kExitWriteFailed;
  }
  return status;
}

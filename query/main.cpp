// nearword DICT: answers approximate-match queries from stdin.
#include <csignal>
#include <string_view>
#include <vector>

#include "query.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  openStandardDescriptors();
  // A write past the file-size limit then fails with "File too large" and is
  // reported like any failed write, instead of ending the process mid-line.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) usage(argv);
  const std::string_view first = argv[1];
  if (first == "--help") return printHelp(stdout);
  if (first == "--version") return printVersion(stdout);
  std::vector<Node> nodes;
  loadDictionary(argv[1], nodes);
  return runQueries(nodes, stdin, stdout);
}

// nearword DICT: answers approximate-match queries from stdin.
#include <csignal>
#include <vector>

#include "query.h"
#include "standard_descriptors.h"

int main(int argc, char** argv) {
  openStandardDescriptors();
  // A write past the file-size limit then fails with "File too large" and is
  // reported like any failed write, instead of ending the process mid-line.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2) usage(argv);
  std::vector<Node> nodes;
  loadDictionary(argv[1], nodes);
  return runQueries(nodes, stdin, stdout);
}

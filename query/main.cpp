// nearword DICT: answers approximate-match queries from stdin.
#include <vector>

#include "query.h"

int main(int argc, char** argv) {
  if (argc < 2) usage(argv);
  std::vector<Node> nodes;
  loadDictionary(argv[1], nodes);
  return runQueries(nodes, stdin, stdout);
}

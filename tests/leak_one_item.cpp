// Makes one result item and drops its address without freeing it, for the
// test that memcheck still sees every item (item_under_valgrind.sh).
#include "search.h"

int main() {
  ResultItem* volatile item = new ResultItem;
  item->freq = 0;
  const int status = item->freq;
  item = nullptr;
  return status;
}

// Compiled by a test with -std=c++17, where the header must stop at once
// with its own message.
#include <nearword/nearword.h>

int main() { return 0; }

// Under --mmap, a program's dictionary is the file's own pages: a program
// that truncates or writes into the file makes the next read of it fault.
// This turns such a fault into one line and kExitDictionaryChanged,
// instead of a silent death by the signal; any program that maps a
// dictionary can install it.
#pragma once

#include <string>

#include <nearword/nearword.h>

#include "exit_status.h"

// From now on, a SIGBUS raised by the kernel for an access writes
// "Dictionary changed while in use: PATH" to stderr and ends the process with
// kExitDictionaryChanged: while the file is mapped and checked, it is the
// only file the program maps besides its own code. Any other SIGBUS or
// SIGSEGV ends the process by that signal, as it would have without this.
// For a program's main, once, before the mapped dictionary is opened.
void reportFaultsInMapping(const std::string& path);

// Once the dictionary is open: only a SIGBUS or SIGSEGV at an address in
// `range` is the dictionary's.
void narrowFaultsToMapping(nearword::Dictionary::AddressRange range);

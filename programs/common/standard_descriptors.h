// Both programs start with descriptors 0, 1 and 2 open, so that no file they
// open is given one of them: a dump opened while standard output is closed
// would otherwise receive what is meant for standard output.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, the
// wrong way round: standard input for writing only, standard output and
// error for reading only. A read or write of a closed standard stream then
// fails with EBADF, as it would on the closed descriptor, and the program
// reports it instead of losing its output to /dev/null.
void openStandardDescriptors();

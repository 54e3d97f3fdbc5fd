// Both programs start with descriptors 0, 1 and 2 open, so that no file they
// open is given one of them: a dump opened while standard output is closed
// would otherwise receive what is meant for standard output.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed.
void openStandardDescriptors();

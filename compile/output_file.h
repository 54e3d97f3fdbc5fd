// The compile tool's output files: written in full before any of them is put
// in place, never replacing what the path names with something else, and
// leaving no temporary file behind when a run fails or is interrupted.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// One file to write: its path as given, and what writes its bytes (false
// when the stream failed).
struct Output {
  std::string path;
  std::function<bool(std::ostream&)> write;
};

// What a path names, and so how it is written:
// - a regular file, or nothing yet: a new file is written beside it and put
//   in its place only when complete; an existing file's mode and owner carry
//   over. A symlink is followed, so the file it points to is the one
//   replaced and the link stays a link;
// - a character or block device or a FIFO (/dev/null, /dev/stdout on a
//   pipe): written straight into, since it cannot be replaced by a file;
// - a folder or a socket: refused with a message of its own.
//
// writeOutputs opens every output first, then writes each one, then puts
// them in place in the order given, so a failure in any write leaves every
// replaced path as it was. Returns "" or the one-line message.
//
// The file beside the path is made without a name (O_TMPFILE) where the file
// system offers it and linked into place at the end, so not even SIGKILL
// leaves it behind; elsewhere, or when `unnamedTemporary` is false, it has a
// name from the start. Named temporaries are removed by the handlers of
// installOutputCleanup.
std::string writeOutputs(const std::vector<Output>& outputs, bool unnamedTemporary = true);

// Makes SIGINT, SIGTERM and SIGHUP remove the named temporaries that exist
// at that moment before the process ends by the signal as it would have
// anyway; a signal ignored at start stays ignored. SIGXFSZ is ignored, so a
// write past the file-size limit fails with "File too large" and is reported
// like any failed write. For a program's main, not for a library.
void installOutputCleanup();

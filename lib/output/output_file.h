// The compile tool's output files: written in full before any of them is put
// in place, never replacing what the path names with something else, and
// leaving no temporary file behind when a run fails or is interrupted.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace nearword::detail {

// One file to write: its path as given, and what writes its bytes (false
// when the stream failed).
struct Output {
  std::string path;
  std::function<bool(std::ostream&)> write;
};

// Why outputs were not written: the kind of fault, and the one-line
// message the programs print ("dict.bin: write failed: No space left on
// device").
enum class OutputFaultKind {
  kSameFile,      // an output is an input, or another output
  kNotAFile,      // a folder or a socket
  kCannotOpen,    // the path cannot be opened for writing, or its links followed
  kCannotCreate,  // no file can be made beside it
  kWriteFailed,   // a write, a sync or a close failed
  kCannotPlace,   // the new file cannot be put in its place
  kCannotSync,    // its folder cannot be synced after the rename
};
struct OutputFault {
  OutputFaultKind kind;
  std::string message;
};
// Nothing when every output is in place, else the fault.
using OutputResult = std::optional<OutputFault>;

// What a path names, and so how it is written:
// - a regular file, or nothing yet: a new file is written beside it and put
//   in its place only when complete; an existing file's mode and owner carry
//   over. A symlink is followed, so the file it points to is the one
//   replaced and the link stays a link;
// - a character or block device or a FIFO (/dev/null, /dev/stdout on a
//   pipe): written straight into, since it cannot be replaced by a file;
// - a folder or a socket: refused with a message of its own.
//
// An existing file that the user could not open for writing is refused, as
// a shell's `> PATH` refuses it, though its folder would let it be replaced.
//
// writeOutputs opens every output first, then writes and syncs each one,
// then puts them all in place in the order given as one
// step: SIGINT, SIGTERM and SIGHUP are held back until every output is in
// place, and when one cannot be put in place the ones before it are taken
// back, so that a failure anywhere leaves every path as it was. Each new
// file swaps names with the old one where the file system can do that
// (renameat2's RENAME_EXCHANGE), else the old one keeps a second name until
// the end. The folders are synced after the renames. Returns nothing, or
// the fault that stopped it.
//
// The file beside the path is made without a name (O_TMPFILE) where the file
// system offers it and only given one for the commit, so not even SIGKILL
// while it is written leaves it behind; elsewhere, or when
// `unnamedTemporary` is false, it has a name from the start. Named
// temporaries (".NAME.PID.XXXXXX") are removed by the handlers of
// installOutputCleanup; those that SIGKILL leaves during the commit (up to
// one for each output, the new file or the old one) are removed by the next
// write of the same output, once their process no longer runs.
OutputResult writeOutputs(const std::vector<Output>& outputs, bool unnamedTemporary = true);

// Nothing when no output is the same regular file as an input or as an
// output before it (the same device and inode, symlinks followed) or, where
// no file is yet, the same name in the same folder as an output before it;
// else a fault kSameFile, "OUTPUT: is the same file as the input INPUT;
// nothing written". For a check before anything is read or written: a
// compile whose output is its own word list would replace the list with the
// dictionary.
OutputResult refuseSameFiles(const std::vector<std::string>& inputs,
                             const std::vector<std::string>& outputs);

// For tests: called at the start of step `step` (0 for the first output) of
// the commit, with the signals held back. A return value other than 0 is
// taken as the errno of that output's rename, which then fails.
using CommitStepHook = int (*)(size_t step);
void setCommitStepHook(CommitStepHook hook);

// Makes SIGINT, SIGTERM and SIGHUP remove the named temporaries that exist
// at that moment before the process ends by the signal as it would have
// anyway; a signal ignored at start stays ignored. SIGXFSZ is ignored, so a
// write past the file-size limit fails with "File too large" and is reported
// like any failed write. Once a commit of writeOutputs has put every output
// in place, the three signals stay blocked to the process's end: one that
// arrives then is dropped at the exit, and the program's status says what
// it did. For a program's main, not for a library.
void installOutputCleanup();

}  // namespace nearword::detail

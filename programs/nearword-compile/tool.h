// The nearword-compile tool's entry, written on nearword::compile.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "exit_status.h"

// The tool, with its arguments after the program name. Usage and version go
// to `out`; the summary and every error to `err`; the array dump's "Nodes: "
// line goes to standard output. Returns the exit status.
int runCompile(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

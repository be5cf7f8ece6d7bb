// A run over several files: each file runs in a process of its own, as if
// it were the only one, up to -j at once; the output of each comes whole and
// in the order of the arguments, and the status is the worst of theirs.
#pragma once

#include <functional>

#include "command_options.h"

// `runFile` runs the one file of the options it is given and answers its
// status. Text output gets a header line before each file's listing, as
// head(1) writes it.
int RunEachFile(const Options& options, const std::function<int(Options&)>& runFile);

// --diff A B: the same template over two files, and their fields compared
// by path: changed, added and removed fields with both values and offsets.
// Fields of one path under one fold (chunks of one name, the fields of
// records that are not folded) are matched in order, and the Nth repeat is
// shown as PATH#N. Exit status as diff(1): 0 the same, 1 different, 2
// trouble (either run failed or was stopped).
#pragma once

#include <functional>

#include "command_options.h"

// `runFile` runs the one file of the options it is given and answers its
// status; both runs go at once, each in a process of its own.
int CompareFiles(const Options& options, const std::function<int(Options&)>& runFile);

// Files without a name: the copy of standard input that templates read (they
// seek, which a pipe cannot), and the output a run over several files holds
// back until its turn. Having no name from the start, they vanish however
// the process ends: at exit, on an error, a signal, or SIGKILL.
#pragma once

#include <string>

// A new empty file in $TMPDIR (else /tmp), open for reading and writing;
// -1 with `problem` set.
int OpenNamelessFile(std::string& problem);

// Copies standard input whole into a nameless file and answers the path it
// can be opened by (/proc/self/fd/N); empty with `problem` set. The file
// stays open for the process and the runs it starts.
std::string CopyStandardInput(std::string& problem);

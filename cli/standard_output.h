// Standard output with its write errors kept: stdio alone forgets them, and
// a listing lost on a full disk would end with status 0.
#pragma once

// Puts `stdout` on a writer that remembers the first write error. A closed
// pipe is told apart from other errors, so SIGPIPE is ignored until the end.
void CheckStandardOutput();

// Flushes standard output. After a closed pipe the process ends as SIGPIPE
// ends cat, quietly (the caller has already unloaded the module); after any
// other write error it reports on standard error and returns 2; otherwise it
// returns `exitCode`.
int FinishStandardOutput(int exitCode);

// A write to standard output has failed (a closed pipe, a full disk).
bool StandardOutputFailed();

// Standard output now feeds a pager: a user who leaves it early closes the
// pipe, which is no failure of the run; the status stays the template's.
void OutputFeedsPager();

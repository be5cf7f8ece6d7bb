// Runs of the command in child processes, for commands over several files:
// each file's run is a process of its own, forked before the parent loads
// the module or starts a thread, so that it starts from the same state as a
// run alone (the module keeps its number mode, byte order and find text
// between invocations in one process). The children have process groups of
// their own: a stop signal reaches each once, through the parent.
#pragma once

#include <sys/types.h>

#include <functional>

// The stop signals (SIGINT, SIGTERM, SIGHUP) and SIGCHLD, taken from the
// parent's normal handling and read from a descriptor instead.
class ChildSignals {
public:
    ChildSignals();
    ~ChildSignals();
    ChildSignals(const ChildSignals&) = delete;
    ChildSignals& operator=(const ChildSignals&) = delete;

    int Descriptor() const { return fd_; }
    // The next signal that came, or 0 when none is waiting.
    int Take();

private:
    int fd_;
};

// Starts `run` in a child whose standard output and error are `out` and
// `err` (-1: the parent's) and whose standard input is /dev/null. The
// child ends with what `run` answers, through the command's handling of
// standard output. -1 when no process could be made.
pid_t StartChild(const std::function<int()>& run, int out, int err);

// A child's end as the shell shows it: its exit status, or 128 + the signal.
int ShellStatus(int waitStatus);

/*
 * Forks one child per run and turns the parent's stop signals and SIGCHLD into reads from a
 * signalfd. ChildSignals blocks the watched signals for its lifetime, so they queue on the
 * descriptor. StartChild unblocks them in each child, redirects its streams and exits with run's
 * result.
 */
#include "child_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "standard_output.h"

namespace {

sigset_t Watched() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, number);
    return set;
}

}  // namespace

ChildSignals::ChildSignals() {
    sigset_t set = Watched();
    // The signals must be blocked before signalfd can receive them; if signalfd fails, fd_ is -1.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

ChildSignals::~ChildSignals() {
    if (fd_ >= 0) close(fd_);
    sigset_t set = Watched();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int ChildSignals::Take() {
    signalfd_siginfo info;
    // The descriptor is non-blocking, so with nothing waiting the read comes up short and 0 is
    // answered.
    return read(fd_, &info, sizeof info) == (ssize_t)sizeof info ? (int)info.ssi_signo : 0;
}

pid_t StartChild(const std::function<int()>& run, int out, int err) {
    // Nothing buffered may reach the child, or it would be written twice.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child != 0) return child;
    setpgid(0, 0);
    sigset_t set = Watched();
    // The blocked mask survives fork; unblocking gives the child normal handling of the stop
    // signals again.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) dup2(nothing, STDIN_FILENO);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    exit(FinishStandardOutput(run()));
}

int ShellStatus(int waitStatus) {
    // Example: a child killed by SIGTERM (15) gives 143.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

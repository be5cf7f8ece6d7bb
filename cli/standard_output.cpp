#include "standard_output.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

int WriteError;
bool FeedsPager;

// Once a write has failed the rest is dropped: whoever reads has the
// listing cut short already, and the status tells them.
ssize_t WriteOut(void*, const char* data, size_t size) {
    for (size_t done = 0; !WriteError && done < size;) {
        ssize_t n = write(STDOUT_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            WriteError = n < 0 ? errno : EIO;
            break;
        }
        done += (size_t)n;
    }
    return (ssize_t)size;
}

}  // namespace

void CheckStandardOutput() {
    cookie_io_functions_t functions = {nullptr, WriteOut, nullptr, nullptr};
    FILE* out = fopencookie(nullptr, "w", functions);
    if (!out) return;
    setvbuf(out, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, 64 * 1024);
    // glibc's standard streams are plain variables meant to be reassigned.
    stdout = out;
    signal(SIGPIPE, SIG_IGN);
}

int FinishStandardOutput(int exitCode) {
    fflush(stdout);
    if (WriteError == EPIPE && FeedsPager) return exitCode;
    if (WriteError == EPIPE) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    if (WriteError) {
        fprintf(stderr, "fieldscope: cannot write the output: %s\n", strerror(WriteError));
        return 2;
    }
    return exitCode;
}

void OutputFeedsPager() { FeedsPager = true; }

bool StandardOutputFailed() {
    fflush(stdout);
    return WriteError != 0;
}

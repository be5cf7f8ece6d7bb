#include "pager.h"
#include "standard_output.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "listing_document.h"

namespace {

pid_t Pager = -1;

bool OnPath(const char* program) {
    const char* path = getenv("PATH");
    std::string folders = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// At exit: the pager sees the end of its input, and keeps the terminal
// until the user leaves it.
void WaitForPager() {
    fflush(stdout);
    close(STDOUT_FILENO);
    int status;
    while (waitpid(Pager, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

const char* PagerCommand() {
    const char* chosen = getenv("FIELDSCOPE_PAGER");
    if (!chosen) chosen = getenv("PAGER");
    if (!chosen) return OnPath("less") ? "less -R" : "";
    while (*chosen == ' ') ++chosen;
    return strcmp(chosen, "cat") == 0 ? "" : chosen;
}

size_t ListingRows(const ListingDocument& listing, size_t columns, size_t extra) {
    const size_t margins = 12;  // address bar and fold column at most
    if (columns <= margins) columns = margins + 1;
    size_t rows = extra;
    for (intptr_t line = 0; line < listing.LineCount(); ++line) {
        size_t width = margins + (size_t)(listing.LineEndWithoutEol(line) - listing.LineStart(line));
        rows += (width + columns - 1) / columns;
    }
    return rows;
}

bool PageLongOutput(const ListingDocument& listing, size_t extraRows) {
    if (!isatty(STDOUT_FILENO)) return false;
    const char* command = PagerCommand();
    if (!*command) return false;
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return false;
    if (ListingRows(listing, size.ws_col ? size.ws_col : 80, extraRows) < size.ws_row) return false;

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    if (child == 0) {
        // The pager gets the signals this program keeps for itself.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        dup2(pipeEnds[0], STDIN_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        // As git does: quit at once when it fits, keep colours, leave the
        // screen as it is on leaving.
        if (!getenv("LESS")) setenv("LESS", "FRX", 1);
        execl("/bin/sh", "sh", "-c", command, (char*)nullptr);
        _exit(127);
    }
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    // Ctrl-C belongs to the pager now; the template has finished. A pager
    // left early leaves the rest of the listing unread, which is no failure
    // of the run: the exit status stays the template's.
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    OutputFeedsPager();
    Pager = child;
    atexit(WaitForPager);
    return true;
}

/*
 * Makes temporary files that have no name in the file system, and copies standard input into one
 * so it can be reopened by path. OpenNamelessFile tries O_TMPFILE first, then falls back to
 * mkostemp followed by unlink. CopyStandardInput reads in 1 MiB pieces, retries reads and writes
 * interrupted by signals, and answers a /proc/self/fd path while keeping the descriptor open.
 */
#include "nameless_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

int OpenNamelessFile(std::string& problem) {
    const char* folder = getenv("TMPDIR");
    if (!folder || !*folder) folder = "/tmp";
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean the folder's file system cannot make unnamed files, so a named one is
    // tried. Any other error ends the attempt.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without O_TMPFILE: a named file, unnamed at once.
        std::string path = std::string(folder) + "/fieldscope-XXXXXX";
        fd = mkostemp(&path[0], O_CLOEXEC);
        if (fd >= 0) unlink(path.c_str());
    }
    // errno is from whichever call failed last, open or mkostemp.
    if (fd < 0) problem = std::string("cannot make a temporary file in ") + folder + ": " + strerror(errno);
    return fd;
}

std::string CopyStandardInput(std::string& problem) {
    int fd = OpenNamelessFile(problem);
    if (fd < 0) return "";
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem = std::string("cannot read standard input: ") + strerror(errno);
            close(fd);
            return "";
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(fd, buffer.data() + done, (size_t)(got - done));
            if (put < 0 && errno == EINTR) continue;
            // A write that stores nothing without an error is reported as EIO, ending the loop
            // instead of spinning.
            if (put <= 0) {
                problem = std::string("cannot keep standard input: ") + strerror(put < 0 ? errno : EIO);
                close(fd);
                return "";
            }
            done += put;
        }
    }
    // The path works only while fd stays open, which is why it is never closed on success.
    return "/proc/self/fd/" + std::to_string(fd);
}

#include "each_file.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "child_runs.h"
#include "nameless_files.h"
#include "standard_output.h"

namespace {

struct Job {
    pid_t pid = -1;
    // The output held back until the files before it are out; -1 for a run
    // that writes straight to the command's own.
    int out = -1, err = -1;
    bool done = false;
    int status = 0;
};

bool HasHeaders(OutputFormat format) {
    return format == OutputFormat::Text || format == OutputFormat::Ansi || format == OutputFormat::Terminal;
}

void CopyOut(int from, FILE* to) {
    char buffer[1 << 16];
    ssize_t got;
    lseek(from, 0, SEEK_SET);
    while ((got = read(from, buffer, sizeof buffer)) > 0) fwrite(buffer, 1, (size_t)got, to);
    fflush(to);
}

}  // namespace

int RunEachFile(const Options& options, const std::function<int(Options&)>& runFile) {
    const size_t count = options.files.size();
    std::vector<Job> jobs(count);
    ChildSignals signals;
    size_t started = 0, written = 0, running = 0;
    int worst = 0, stopSignal = 0;
    bool outputClosed = false;

    auto header = [&](size_t i) {
        if (!HasHeaders(options.format)) return;
        fprintf(stdout, "%s==> %s <==\n", i ? "\n" : "", ShownName(options, options.files[i]).c_str());
        fflush(stdout);
    };
    auto start = [&](size_t i) {
        Job& job = jobs[i];
        // The first file not yet written goes straight out, as it runs;
        // the others wait in nameless files.
        if (i != written) {
            std::string problem;
            job.out = OpenNamelessFile(problem);
            job.err = job.out >= 0 ? OpenNamelessFile(problem) : -1;
            if (job.err < 0) {
                fprintf(stderr, "fieldscope: %s\n", problem.c_str());
                job.done = true;
                job.status = EXIT_INVOCATION_FAILED;
                return;
            }
        } else {
            header(i);
            // A run started now would inherit the failed output and report it again.
            if (StandardOutputFailed()) {
                outputClosed = true;
                job.done = true;
                job.status = EXIT_INVOCATION_FAILED;
                return;
            }
        }
        Options one = options;
        one.file = options.files[i];
        one.fileName = ShownName(options, one.file);
        one.pager = false;
        one.answers.interactive = false;
        job.pid = StartChild([&] { return runFile(one); }, job.out, job.err);
        if (job.pid < 0) {
            fprintf(stderr, "fieldscope: %s: cannot start its run: %s\n", one.fileName.c_str(), strerror(errno));
            job.done = true;
            job.status = EXIT_INVOCATION_FAILED;
            return;
        }
        ++running;
    };
    auto finishWritten = [&] {
        while (written < started && jobs[written].done) {
            Job& job = jobs[written];
            if (job.out >= 0) {
                // Runs stopped for a closed output have nothing to say.
                if (!outputClosed) {
                    header(written);
                    CopyOut(job.out, stdout);
                    CopyOut(job.err, stderr);
                }
                close(job.out);
                close(job.err);
            }
            worst = std::max(worst, job.status);
            ++written;
            if (StandardOutputFailed()) outputClosed = true;
        }
    };

    while (written < count) {
        while (!stopSignal && !outputClosed && running < options.jobs && started < count) start(started++);
        finishWritten();
        if (running == 0) {
            if (stopSignal || outputClosed || written == count) break;
            continue;
        }
        pollfd watch = {signals.Descriptor(), POLLIN, 0};
        if (poll(&watch, 1, -1) < 0 && errno != EINTR) break;
        while (int number = signals.Take()) {
            if (number == SIGCHLD) continue;
            // Each run stops as it would alone, and no other starts.
            stopSignal = number;
            for (const Job& job : jobs)
                if (job.pid > 0 && !job.done) kill(job.pid, number);
        }
        int status;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            for (Job& job : jobs)
                if (job.pid == pid) {
                    job.done = true;
                    job.status = ShellStatus(status);
                    --running;
                    // A run that wrote straight out and met a closed pipe
                    // ended as cat does: so does the whole command.
                    if (job.out < 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) outputClosed = true;
                }
        }
        if (outputClosed)
            for (const Job& job : jobs)
                if (job.pid > 0 && !job.done) kill(job.pid, SIGTERM);
    }
    if (outputClosed && !StandardOutputFailed()) {
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    if (stopSignal && written < count) worst = std::max(worst, stopSignal == SIGINT ? 1 : 128 + stopSignal);
    return worst;
}

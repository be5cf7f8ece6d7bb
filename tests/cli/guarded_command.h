// The command run as a process under the conditions a fault needs: a time
// limit (so that a run that blocks fails instead of hanging the test), an
// address-space limit, and standard output sent somewhere other than a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "fieldscope_run.h"

struct Guard {
    unsigned seconds = 20;           // killed by SIGALRM after this long
    uint64_t addressSpace = 0;       // RLIMIT_AS in bytes, 0 for none
    std::string stdoutPath;          // empty: a file the result reads back
    int stdoutFd = -1;               // given: standard output; closed here once the child has it
    std::map<std::string, std::string> env;
};

// Status as the shell shows it: the exit status, or 128 + the signal.
inline CommandResult RunGuarded(const std::vector<std::string>& arguments, const Guard& guard = {}) {
    TempFolder folder;
    std::string outPath = guard.stdoutPath.empty() ? folder.Path() + "/out" : guard.stdoutPath;
    std::string errPath = folder.Path() + "/err";
    pid_t child = fork();
    if (child == 0) {
        int out = guard.stdoutFd >= 0 ? guard.stdoutFd : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        for (const auto& e : guard.env) setenv(e.first.c_str(), e.second.c_str(), 1);
        if (guard.addressSpace) {
            struct rlimit limit = {guard.addressSpace, guard.addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        signal(SIGPIPE, SIG_DFL);
        alarm(guard.seconds);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ProgramPath));
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(ProgramPath, argv.data());
        _exit(127);
    }
    if (guard.stdoutFd >= 0) close(guard.stdoutFd);
    int status = 0;
    waitpid(child, &status, 0);
    std::string out = guard.stdoutPath.empty() && guard.stdoutFd < 0 ? ReadWholeFile(outPath) : std::string();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out, ReadWholeFile(errPath)};
}

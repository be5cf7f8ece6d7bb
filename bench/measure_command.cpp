// Runs a command with its output to /dev/null and reports its wall time,
// peak memory and voluntary context switches (the counter /usr/bin/time shows
// as %w): measure_command LINES COMMAND [ARGS...] prints lines per second and
// switches per line for a command that produces LINES listing lines. The
// figures cover the command's waited-for children too, so a command run
// under timeout(1) is measured as itself.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: measure_command LINES COMMAND [ARGS...]\n");
        return 2;
    }
    double lines = atof(argv[1]);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status;
    rusage usage;
    wait4(child, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    printf("exit %d, %.2f s, %.0f lines/s, peak memory %.1f MiB, %.3f voluntary context switches per line\n",
           WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds, lines / seconds, (double)usage.ru_maxrss / 1024.0,
           (double)usage.ru_nvcsw / lines);
    return 0;
}

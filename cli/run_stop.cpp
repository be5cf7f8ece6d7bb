/*
 * Turns Ctrl-C, SIGTERM, SIGHUP and a run's time limit into cancelling the active dialog. The
 * handler only writes the signal to a pipe; a detached thread reads it, counts it and wakes every
 * Stopper through the shared lock and condition variable. Each Stopper's thread waits for a signal
 * or its limit, then keeps cancelling until its destructor sets done_ and joins it.
 */
#include "run_stop.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "desktop.h"
#include "desktop_terminal.h"

namespace {

std::mutex StopLock;
std::condition_variable StopWake;
// Never reset, so once a signal has come, any Stopper made later stops at once.
std::atomic<int> Signals{0};
std::atomic<int> Ending{0};

// The handler only writes the signal's number to a pipe, whichever thread
// it lands on (the process may have threads that were not ours to mask,
// such as a sanitizer's); a thread of ours reads it.
int SignalPipe[2] = {-1, -1};

void OnSignal(int number) {
    int saved = errno;
    char byte = (char)number;
    if (write(SignalPipe[1], &byte, 1) < 0) _exit(128 + number);
    errno = saved;
}

}  // namespace

void WatchForStopSignals() {
    if (pipe(SignalPipe) != 0) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
    std::thread([] {
        for (;;) {
            char byte;
            if (read(SignalPipe[0], &byte, 1) != 1) continue;
            // The first signal only wakes the stoppers; a second ends the process, so a second
            // Ctrl-C gives status 128 + 2 = 130.
            if (++Signals > 1) {
                // The viewer's terminal is put back before the quick end.
                RestoreTerminalNow();
                _exit(128 + byte);
            }
            if (byte == SIGTERM || byte == SIGHUP) Ending = byte;
            // Notifying under the lock means a Stopper that has tested its condition but not yet
            // started waiting cannot miss the wake-up.
            std::lock_guard<std::mutex> guard(StopLock);
            StopWake.notify_all();
        }
    }).detach();
}

int EndingSignal() { return Ending; }

Stopper::Stopper(double timeout) {
    limit_ = timeout > 0 ? std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(timeout))
                         : std::chrono::steady_clock::time_point::max();
    thread_ = std::thread([this, limit = limit_] {
        std::unique_lock<std::mutex> guard(StopLock);
        auto stopping = [&] { return done_ || Signals > 0 || std::chrono::steady_clock::now() >= limit; };
        while (!stopping()) {
            if (limit == std::chrono::steady_clock::time_point::max())
                StopWake.wait(guard);
            else
                StopWake.wait_until(guard, limit);
        }
        while (!done_) {
            CancelActiveDialog();
            StopWake.wait_for(guard, std::chrono::milliseconds(50));
        }
    });
}

Stopper::~Stopper() {
    {
        std::lock_guard<std::mutex> guard(StopLock);
        done_ = true;
    }
    StopWake.notify_all();
    // Joining keeps `this` alive for as long as the thread reads done_ through it.
    thread_.join();
}

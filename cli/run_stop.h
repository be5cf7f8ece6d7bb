// What stops a run before its template ends: Ctrl-C, SIGTERM and SIGHUP, and
// the time limit. Each stops the template as Esc does in its progress box,
// pressed again until the run is over (the template may not have reached
// its progress box yet), so the listing is finished and written as for any
// abort. A second signal ends the process at once.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

// Installs the handlers; from then on a signal is noted and wakes the
// stopper of the run.
void WatchForStopSignals();

// SIGTERM or SIGHUP when one of them stopped the run, else 0: the process
// then ends with 128 + that number, as if killed, once its output is out.
int EndingSignal();

// Watches one run: stops it when a signal comes or `timeout` seconds (0: no
// limit) pass.
class Stopper {
public:
    explicit Stopper(double timeout);
    ~Stopper();
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    // When the time limit passes, as the steady clock counts, or the
    // largest time point for none.
    std::chrono::steady_clock::time_point Limit() const { return limit_; }

private:
    bool done_ = false;
    std::chrono::steady_clock::time_point limit_;
    std::thread thread_;
};

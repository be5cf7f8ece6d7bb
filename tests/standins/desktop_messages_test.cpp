// The desktop stand-in's messages between threads: a message sent from
// another thread never runs beside the owner's own work, whether the owner
// or the sender ends up running it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop.h"

namespace {

enum : UINT { WM_PROBE = WM_USER + 1, WM_NESTED = WM_USER + 2 };
enum { BUSY_TIMER = 7 };

std::atomic<HWND> Window;
std::atomic<bool> OwnerBusy;
std::atomic<int> Overlaps, Probes, Nested, Ticks;

INT_PTR CALLBACK OwnerProc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        SetTimer(window, BUSY_TIMER, 1, nullptr);
        Window = window;
        return 1;
    case WM_TIMER:
        // The owner at work: a sent message must wait for the end of it.
        OwnerBusy = true;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        OwnerBusy = false;
        ++Ticks;
        return 1;
    case WM_PROBE:
        if (OwnerBusy) ++Overlaps;
        ++Probes;
        // Sent on from inside the handler, to the same window: runs at once.
        return SendMessageA(window, WM_NESTED, wparam, 0) + 1;
    case WM_NESTED:
        if (OwnerBusy) ++Overlaps;
        ++Nested;
        return (LRESULT)wparam;
    default:
        return 0;
    }
}

TEST(DesktopMessages, SentFromAnotherThreadNeverBesideTheOwnersWork) {
    Window = nullptr;
    std::thread owner([] { DialogBoxParamA(nullptr, nullptr, nullptr, OwnerProc, 0); });
    while (!Window) std::this_thread::yield();
    const int count = 20000;
    int wrongAnswers = 0;
    for (int i = 0; i < count; ++i)
        if (SendMessageA(Window, WM_PROBE, (WPARAM)i, 0) != i + 1) ++wrongAnswers;
    // Keep sending until the owner has done some work of its own, so that
    // the two had the chance to meet.
    while (Ticks < 20) SendMessageA(Window, WM_PROBE, 0, 0);
    EndDialog(Window, 0);
    owner.join();
    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(Overlaps, 0);
    EXPECT_EQ(Nested.load(), Probes.load());
    EXPECT_GE(Probes, count);
}

}  // namespace

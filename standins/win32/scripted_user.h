// The user of the host program under test: answers the module's dialogs as
// told on the command line and, for a scenario, drives the template browser,
// the progress box, the viewer's menu, keys and find like a person would,
// recording what it sees. Runs on a thread of its own.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include <windows.h>

struct UserOptions {
    std::string scenario;              // empty: answer dialogs only
    std::vector<std::string> answers;  // in order: "yes", "no", "cancel", an entry number, "dbl:N", "close"
    int yesNo = 0;                     // the default answer: 1 yes, 0 no
    int choice = -1;                   // the default entry, -1 cancel
    std::string pick;                  // the template row a scenario chooses
    std::string shots;                 // folder for screenshots (Windows path)
    std::string ready;                 // a file the user makes when the template may go on
    long gotoLine = 0;                 // go to this listing line (from 1)
    unsigned pauseMs = 0;
};

// Starts the user's thread; the main thread is the one that runs the module.
// `runOver` is called with the listing's control once the template's run is
// over, before the user acts on the listing.
void StartUser(const UserOptions& options, DWORD mainThread, unsigned timeoutS, void (*runOver)(HWND control));
// Called on the main thread once the viewer window is up and the template
// has ended; the user then acts on the listing and ends the viewer.
void UserViewerReady(HWND viewer, HWND control);
// Stops the user's thread once the invocation is over.
void StopUser();

// What the user answered, as the members of the run's closing JSON object:
// "dialogs": [...]; the checks and observations are user_report.h's.
void WriteDialogs(FILE* out);

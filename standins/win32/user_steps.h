// The scripted user's steps, one file per part of the module's face
// (browser_user.cpp, progress_user.cpp, dialog_user.cpp, viewer_user.cpp,
// find_user.cpp), and what they share.
#pragma once

#include <stdint.h>

#include <string>

#include <windows.h>

#include "scripted_user.h"

// The module's dialogs, known by their captions or by a control only they hold.
enum {
    TEMPLATE_TREE = 1000, TEMPLATE_LIST = 1001, ABORT_BUTTON = 1002, LINE_COUNT = 1003, FIND_TEXT = 1004,
    FIND_WHOLE_WORD = 1005, FIND_MATCH_CASE = 1006, CHOICE_LIST = 1006, CHOICE_PROMPT = 1007,
    MESSAGE_TEXT = 0xFFFF, MESSAGE_ICON = 0x0440,
};

const UserOptions& Options();
bool IsScenario(const char* name);
// The next answer for a dialog: the command line's in order, else the default.
std::string NextAnswer(bool question);
// Makes the file that lets the template go on (UserOptions::ready).
void LetTemplateGoOn();

// The template browser once it shows a selection; it records what it
// shows, then chooses as the scenario says.
HWND BrowserWithSelection();
void DriveBrowser(HWND browser);
// The progress box while the template runs.
HWND ProgressBox();
void DriveProgressBox(HWND box);
// The progress box the template's run closed before the user saw it: the
// count it showed then, or empty.
void WatchProgressBoxClosing(DWORD mainThread);
std::string ProgressBoxClosedShowing();
// A template's dialogs.
void AnswerMessageBox(HWND box);
void AnswerChoice(HWND dialog);

// The viewer, once the run is over: the listing's control, and requests to it.
HWND Viewer();
HWND Control();
intptr_t Sci(UINT message, uintptr_t wparam = 0, intptr_t lparam = 0);
// False, with a failed check, when the viewer has gone: checks on a window
// that has gone would pass on its zero answers.
bool ViewerOpen(const std::string& step);
void CaretToLine(intptr_t line);
// "line:selected text", lines from 1.
std::string Selection();
void ExpectSelection(const std::string& what, const std::string& expected);
// What the scenario does with the finished listing; false when it ended the viewer.
bool DriveListing();
void DriveFind();
void DriveFindKeys();

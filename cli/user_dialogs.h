// The user's answers to the dialogs a run opens: asked on the terminal, or
// given on the command line, and recorded for the JSON output.
#pragma once

#include <string>
#include <vector>

#include "listing_writer.h"

struct DialogAnswers {
    bool interactive = false;  // ask on the terminal
    bool viewer = false;       // the user answers in the terminal viewer's dialogs
    int yesNo = 0;             // +1 yes, -1 no, 0 not given (No)
    int choice = -2;           // index, -1 cancel, -2 not given (cancel)
    std::string templateName;  // -t: a path or a template's name
    std::string templatePath;  // the template chosen before the run; empty: ask
    struct Offer {
        std::string name, origin, description, path;
    };
    std::vector<Offer> offered;  // what a choice on the terminal lists
    bool listOnly = false;     // --list: print the templates, choose none
    long gotoLine = 0;         // --goto: go to this line's offset (from 1)
    std::string findText;      // --find: go to the offset of the first line holding this (ANSI code page)
    bool findWholeWord = false;
    bool findMatchCase = false;
};

// Installs the answers with the desktop and the viewer.
void InstallUserDialogs(const DialogAnswers& answers);
const std::vector<DialogRecord>& RecordedDialogs();
// Why no template was chosen, when none was; empty otherwise.
const std::string& TemplateChoiceProblem();
bool TemplateWasChosen();
// The path of the template the run uses, once chosen; empty before.
const std::string& ChosenTemplate();

// What the answers asked of the viewer that could not be done. The go to
// line lay beyond the listing: its line count, else -1.
long GotoLineMissedListing();
// The text to find was nowhere in the listing; there was no go to.
bool FindFoundNothing();

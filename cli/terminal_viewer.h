// The viewer on the terminal: when the command runs on one and nothing asks
// for printed output, the module's viewer window is drawn full screen and
// the user browses the listing there, in place of a listing printed through
// the pager.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "hex_editor.h"
#include "template_detection.h"

struct ViewerRequest {
    bool formatGiven = false;   // --format
    bool refused = false;       // --no-viewer
    bool answersGiven = false;  // --goto or --find act for the user
    bool otherRun = false;      // --list, --detect, --diff, several files or standard input
};

// Standard input and output are a terminal that can show a screen, and
// nothing asks for printed output.
bool TerminalViewerWanted(const ViewerRequest& request);

// Takes over the terminal for the invocation to come, with colours unless
// they are turned off (then attributes only); false when the terminal
// cannot be driven, and the listing is printed instead.
bool StartTerminalViewer(HexEditor& host, uint32_t base, bool colours);
// Gives the terminal back as it was.
void EndTerminalViewer();

// The template browser shows every templates folder, in their order.
void BrowseEveryFolder(const std::vector<TemplateFolder>& folders);

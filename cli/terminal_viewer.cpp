/*
 * Connects the HexEditor to the terminal viewer. A GlyphonFile carries the base, the file size, a
 * read callback and a template-name callback, each given the host as its context.
 * StartTerminalViewer opens the terminal before anything is shown, and EndTerminalViewer clears
 * the shown file before closing it.
 */
#include "terminal_viewer.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "desktop_terminal.h"
#include "glyphon.h"
#include "quillon.h"

namespace {

size_t ReadFile(void* context, uint64_t offset, uint8_t* buffer, size_t count) {
    return static_cast<HexEditor*>(context)->ReadForViewer(offset, buffer, count);
}

const char* TemplateName(void*) { return QuillonScriptPath(); }

}  // namespace

// A terminal that cannot place the cursor (TERM=dumb, or none named) gets
// the printed listing.
bool TerminalViewerWanted(const ViewerRequest& request) {
    const char* term = getenv("TERM");
    return !request.formatGiven && !request.refused && !request.answersGiven && !request.otherRun &&
           isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && term && *term && strcmp(term, "dumb") != 0;
}

bool StartTerminalViewer(HexEditor& host, uint32_t base, bool colours) {
    // The unary plus makes the flag a plain integer, so both branches of the conditional have an
    // arithmetic type.
    if (!OpenTerminal(colours ? +TERMINAL_COLOURS : 0u)) return false;
    GlyphonFile file = {base, host.FileSize(), ReadFile, TemplateName, &host};
    GlyphonShowOnTerminal(&file);
    return true;
}

void BrowseEveryFolder(const std::vector<TemplateFolder>& folders) {
    std::vector<const char*> paths;
    // The pointers point into the `folders` strings.
    for (const TemplateFolder& folder : folders) paths.push_back(folder.path.c_str());
    SetBrowsedTemplateFolders(paths.data(), (int)paths.size());
}

void EndTerminalViewer() {
    GlyphonShowOnTerminal(nullptr);
    CloseTerminal();
}

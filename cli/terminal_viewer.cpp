#include "terminal_viewer.h"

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

bool TerminalViewerWanted(const ViewerRequest& request) {
    return !request.formatGiven && !request.refused && !request.answersGiven && !request.listOrDetect &&
           isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

bool StartTerminalViewer(HexEditor& host, uint32_t base, bool colours) {
    if (!OpenTerminal(colours ? +TERMINAL_COLOURS : 0u)) return false;
    GlyphonFile file = {base, host.FileSize(), ReadFile, TemplateName, &host};
    GlyphonShowOnTerminal(&file);
    return true;
}

void OfferOtherFolders(const std::vector<TemplateFolder>& folders, const std::string& seen) {
    std::vector<const char*> others;
    for (const TemplateFolder& folder : folders)
        if (folder.path != seen) others.push_back(folder.path.c_str());
    SetExtraTemplateFolders(others.data(), (int)others.size());
}

void EndTerminalViewer() {
    GlyphonShowOnTerminal(nullptr);
    CloseTerminal();
}

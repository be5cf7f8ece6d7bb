/*
 * Runs one invocation for the host. It checks the record and reads the open file's size and
 * current offset into the read cursor. It then checks the templates folder and connects the viewer
 * and the script host. The user picks a template, the viewer window runs, and a goto ending
 * becomes the host's goto request. Only a short record or a failed file-info request returns
 * HEM_ERR_BAD_RECORD; every later stop returns HEM_OK.
 */
#include "invocation.h"

#include <string.h>

#include "host_gate.h"
#include "module_paths.h"
#include "platform.h"
#include "read_cursor.h"
#include "script_runtime.h"
#include "system_layer.h"
#include "template_choice.h"
#include "viewer_calls.h"
#include "viewer_window.h"


static_assert(TEMPLATES_FOLDER_MAX == 245, "the message below names the limit");

int32_t InvocationEntry(InvocationRecord* record) {
    if (record->size < INVOCATION_RECORD_MIN_SIZE) return HEM_ERR_BAD_RECORD;

    GateFileInfo info;
    memset(&info, 0, sizeof info);
    if (RequestFileInfo(&info) != 0) return HEM_ERR_BAD_RECORD;
    uint64_t size = (uint64_t)info.fileSizeHigh << 32 | info.fileSizeLow;
    if (size > 0xFFFFFFFFu) {
        ReportError("Sorry, files bigger than 4G are not supported");
        return HEM_OK;
    }
    Cursor.size = (uint32_t)size;
    // Cursor.base is the host's current offset, and the goto target below is counted from it.
    Cursor.base = info.currentOffset;
    ResetReadCursor();

    if (TemplatesFolderTooLong) {
        ReportError("Templates directory path is too long (the limit is 245 characters)");
        return HEM_OK;
    }
    if (!TemplatesFolder[0] || !PathIsDirectoryA(TemplatesFolder)) {
        ReportError("Templates directory (%HIEW%\\LuaScripts\\Fieldscope) does not exist");
        return HEM_OK;
    }
    if (!ConnectViewer()) return HEM_OK;
    if (!OpenScriptHost()) return HEM_OK;

    CallViewer(VIEW_GET_INFO);
    if (ShowTemplateBrowser(TheViewRequest.info.owner)) {
        // Storing windowProc overwrites info.owner, which shares offset 8 of the union, so the
        // owner had to be read first.
        TheViewRequest.windowProc = ViewerWindowProc;
        int32_t endCode = CallViewer(VIEW_RUN);
        if (endCode == VIEW_END_GOTO) {
            record->gotoRequested = 1;
            // The high half is 0 because files past 4G were refused above.
            record->gotoOffsetLow = Cursor.base + (uint32_t)GotoLineState;
            record->gotoOffsetHigh = 0;
        } else if (endCode == -1) {
            ReportError("Could not create Glyphon window");
        }
    }
    // Every path past OpenScriptHost reaches this line, so the script host is always closed.
    CloseScriptHost();
    return HEM_OK;
}

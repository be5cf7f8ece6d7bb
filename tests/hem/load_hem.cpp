// Loads Fieldscope.hem as the hex editor does and talks to it through the
// records of the host interface: Hem_Load's version check and module
// information, the invocation entry's first checks and its messages through
// the host gate, and the module's own resources.
//
//   usage: load_hem.exe path\to\Fieldscope.hem
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "host_interface.h"

static int Failures;

static void Expect(bool condition, const char* what) {
    if (!condition) {
        printf("FAILED: %s\n", what);
        ++Failures;
    }
}

// The host's side of the gate: a file of a chosen size, and the last message.
static uint32_t FileSizeHigh;
static uint32_t GateHandleSeen;
static char LastMessage[512];

static int32_t Gate(void* request) {
    GateHeader* header = static_cast<GateHeader*>(request);
    GateHandleSeen = header->hostHandle;
    switch (header->code) {
    case GATE_FILE_INFO: {
        GateFileInfo* info = static_cast<GateFileInfo*>(request);
        info->fileSizeLow = 0x100;
        info->fileSizeHigh = FileSizeHigh;
        info->currentOffset = 0;
        return 0;
    }
    case GATE_MESSAGE: {
        GateMessage* message = static_cast<GateMessage*>(request);
        snprintf(LastMessage, sizeof LastMessage, "%s|%s", message->caption, message->text);
        return 0;
    }
    default:
        return -1;
    }
}

static INT_PTR CALLBACK IgnoreMessages(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

typedef int32_t (*HemLoadFunction)(LoadRecord*);

static int32_t CallHemLoad(HemLoadFunction load, uint8_t high, uint8_t low, LoadRecord* record) {
    memset(record, 0, sizeof *record);
    record->versionHigh = high;
    record->versionLow = low;
    record->gate = Gate;
    record->hostHandle = 0x1234;
    return load(record);
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc != 2) {
        printf("usage: load_hem PATH\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) {
        printf("FAILED: LoadLibrary(%s): error %lu\n", argv[1], GetLastError());
        return 1;
    }
    HemLoadFunction load = reinterpret_cast<HemLoadFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "Hem_Load")));
    Expect(load != NULL, "Hem_Load is exported");
    if (!load) return 1;

    LoadRecord record;
    Expect(CallHemLoad(load, 0, 29, &record) == -4 && record.moduleInfo == NULL, "version 29 is refused");
    Expect(CallHemLoad(load, 0, 0, &record) == -4, "version 0 is refused");
    Expect(CallHemLoad(load, 1, 0, &record) == 0, "version 256 is accepted");
    Expect(CallHemLoad(load, 0, 30, &record) == 0 && record.moduleInfo != NULL, "version 30 is accepted");
    const ModuleInfo* info = record.moduleInfo;
    if (!info) return 1;
    Expect(info->size == sizeof(ModuleInfo) && info->hostVersionLow == 30 && info->versionMajor == 1 &&
               info->versionMinor == 3 && info->hostFlags == 0xFDF,
           "module information header");
    Expect(!strcmp(info->name, "Fieldscope") && !strcmp(info->description, "Scriptable Structure Browser"),
           "module name and description");
    Expect(strlen(info->about[1]) == 46, "about line of 46 characters");

    // The invocation entry: a short record is refused in silence; a file of
    // 4 GiB is refused with a message; otherwise, with no templates folder
    // beside this program, the folder is reported missing.
    InvocationRecord invocation;
    memset(&invocation, 0, sizeof invocation);
    invocation.size = 139;
    LastMessage[0] = '\0';
    Expect(info->invoke(&invocation) == -1 && !LastMessage[0], "a 139-byte record gives -1 and no message");
    invocation.size = 140;
    FileSizeHigh = 1;
    Expect(info->invoke(&invocation) == 0 &&
               !strcmp(LastMessage, "Fieldscope Error|Sorry, files bigger than 4G are not supported"),
           "a 4 GiB file is refused with the message");
    Expect(GateHandleSeen == 0x1234, "the gate requests carry the host's handle");
    FileSizeHigh = 0;
    Expect(info->invoke(&invocation) == 0 &&
               !strcmp(LastMessage,
                       "Fieldscope Error|Templates directory (%HIEW%\\LuaScripts\\Fieldscope) does not exist"),
           "a missing templates folder is reported");
    // With LuaScripts\Fieldscope beside the program the folder is found, and
    // the invocation goes on to look for the viewer plug-in, which this host
    // does not have.
    char parent[MAX_PATH], folder[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, parent, sizeof parent);
    char* separator = strrchr(parent, '\\');
    if (length && length < sizeof parent - 32 && separator) {
        strcpy(separator, "\\LuaScripts");
        snprintf(folder, sizeof folder, "%s\\Fieldscope", parent);
        bool madeParent = CreateDirectoryA(parent, NULL) != FALSE;
        bool madeFolder = CreateDirectoryA(folder, NULL) != FALSE;
        Expect(info->invoke(&invocation) == 0 && !strcmp(LastMessage, "Fieldscope Error|Could not load Glyphon plugin"),
               "the templates folder beside the program is found");
        if (madeFolder) RemoveDirectoryA(folder);
        if (madeParent) RemoveDirectoryA(parent);
    }
    Expect(invocation.gotoRequested == 0 && invocation.gotoOffsetLow == 0, "nothing written into the record");

    // The resources come from the module's own file.
    HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(100));
    Expect(menu && GetMenuItemCount(GetSubMenu(menu, 0)) == 11, "menu 100's context menu has 11 entries");
    if (menu) DestroyMenu(menu);
    // Each dialog can be created from its template (the tree and list classes
    // were registered when the module attached) and holds its controls.
    static const struct {
        int dialog;
        int controls[6];
    } dialogs[] = {
        {101, {1000, 1001}},
        {102, {1002, 1003}},
        {103, {1004, 1005, 1006, IDOK, IDCANCEL}},
        {111, {1006, 1007}},
    };
    for (const auto& expected : dialogs) {
        HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCEA(expected.dialog), NULL, IgnoreMessages, 0);
        char what[64];
        snprintf(what, sizeof what, "dialog %d is created", expected.dialog);
        Expect(dialog != NULL, what);
        if (!dialog) continue;
        for (int control : expected.controls) {
            if (!control) break;
            snprintf(what, sizeof what, "dialog %d holds control %d", expected.dialog, control);
            Expect(GetDlgItem(dialog, control) != NULL, what);
        }
        DestroyWindow(dialog);
    }
    HICON icon = (HICON)LoadImageA(module, MAKEINTRESOURCEA(106), IMAGE_ICON, 16, 16, 0);
    Expect(icon != NULL, "icon 106 loads at 16 x 16");
    if (icon) DestroyIcon(icon);

    Expect(FreeLibrary(module) != FALSE, "the module unloads");
    printf(Failures ? "load_hem: %d failure(s)\n" : "load_hem: all checks passed\n", Failures);
    return Failures ? 1 : 0;
}

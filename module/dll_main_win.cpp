// DLL attach and detach: the module-wide state that lives as long as the
// module stays loaded in the host.

#include "module_resources.h"
// After windows.h, which the module_resources header brings in.
#include <commctrl.h>
#include "resource_ids.h"
#include "system_layer.h"

HINSTANCE ModuleInstance;
HMENU ViewerMenu;

static void AttachModule(HINSTANCE instance) {
    // The template browser's tree and list.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    ModuleInstance = instance;
    DisableThreadLibraryCalls(instance);
    ViewerMenu = LoadMenuA(instance, MAKEINTRESOURCEA(IDR_VIEWER_MENU));
    ModuleAttached();
}

static void DetachModule() {
    if (ViewerMenu) {
        DestroyMenu(ViewerMenu);
        ViewerMenu = NULL;
    }
    ModuleDetaching();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        AttachModule(instance);
    else if (reason == DLL_PROCESS_DETACH)
        DetachModule();
    return TRUE;
}

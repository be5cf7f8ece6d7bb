// Everything a system layer supplies to the module. The rest of the module is
// one core for every system; to port it, write each function below and name
// the files so that cmake/ModuleSources.cmake puts them into that system's
// build. The Linux layer lives in ui/posix/ and the files ending in
// _posix.cpp, the Windows layer in ui/win32/ and the files ending in _win.cpp.
//
// Threads: the host's thread calls the module (load, invocation, unload); the
// viewer window and the dialogs it opens run on the viewer's thread; a
// template runs on the script host's thread.
#pragma once

#include <stddef.h>

#include <atomic>

#include "platform.h"

struct lua_State;

// --- Loading and unloading (module/dll_main_*.cpp) --------------------------
// The layer hooks the system's load and unload of the module (DllMain, or a
// shared object's constructor and destructor), does its own set-up there and
// calls these two, which the core supplies: ModuleAttached once at load,
// before any invocation, ModuleDetaching once at unload.
void ModuleAttached();
void ModuleDetaching();

// --- Templates folder (host/module_paths_*.cpp) -----------------------------
// Writes the templates folder into `folder`, without a trailing separator;
// leaves it empty when it cannot be formed, and sets TemplatesFolderTooLong
// (module_paths.h) when it is longer than TEMPLATES_FOLDER_MAX. Called by
// ModuleAttached.
void FormTemplatesFolder(char* folder, size_t size);

// --- Folders (ui/*/list_folder.cpp) -----------------------------------------
// Calls `found` for each entry of `folder` ("." and ".." may come too), with
// whether it is a folder (a link counts as what it points to; an entry that
// cannot be looked at may be left out). `found` may list other folders in
// turn. False when the folder cannot be read. Any thread.
typedef void (*FolderEntryFunction)(void* context, const char* name, bool isFolder);
bool ListFolder(const char* folder, FolderEntryFunction found, void* context);

// --- The remembered template (ui/*/settings.cpp) ----------------------------
// Load sets SelectedTemplatePath (module_paths.h) from the settings, or
// empties it when none is kept or the file has gone; Save keeps a non-empty
// SelectedTemplatePath there. Called by ModuleAttached and ModuleDetaching.
void LoadBrowserSettings();
void SaveBrowserSettings();

// --- Template browser (ui/*/template_browser.cpp) ---------------------------
// Lets the user choose a template among those WalkTemplateFolder
// (template_choice.h) finds below TemplatesFolder, SelectedTemplatePath
// preselected. Returns
// SelectedTemplatePath, set to the choice, when a template was chosen and
// still exists, else NULL (cancelled). Host's thread, before the viewer runs;
// `parent` is the viewer's owner.
const char* ShowTemplateBrowser(HWND parent);

// --- Progress box (ui/*/progress_box.cpp) -----------------------------------
// Shows the box over the viewer window while a template runs and returns
// when it closes. While it is open ProgressWindow (below) holds it:
// the dialogs of the template are owned by it. It shows the listing's line
// count now and then, closes on WM_SCRIPT_DONE, and when the user aborts it
// sends IDM_ABORT to `owner` and closes. Viewer's thread.
void ShowProgressBox(HWND owner);
// The open box, or NULL. Owner of the dialogs that a template opens: set on
// the window's thread, read on the script's.
extern std::atomic<HWND> ProgressWindow;

// --- Find dialog (ui/*/find_dialog.cpp) -------------------------------------
// Asks for the text and the flags in Find (find.h), pre-filled with them;
// true when the user asked to search for a non-empty text. Cancel may keep
// what was typed. Viewer's thread.
bool RunFindDialog(HWND owner);

// --- Choice dialog (ui/*/choice_dialog.cpp) ---------------------------------
// Shows ChoicePrompt (output/choice_dialog.h) over the accepted values (strings and
// numbers, in lua_next order) of the table at stack position 2, with
// ChoicePreselect selected, owned by ProgressWindow. Returns the chosen
// position among the accepted values from 0, or -1 when the user cancels,
// nothing is selected or the dialog cannot be shown. Must not raise a Lua
// error. Script's thread.
int RunChoiceDialog(lua_State* L);

// --- Viewer context menu (ui/*/viewer_menu.cpp) -----------------------------
// Shows the menu of IDM_ commands (viewer_commands.h) at the mouse cursor,
// with the system's menu calls (CreatePopupMenu, TrackPopupMenu and
// EnableMenuItem, which ui/viewer_menu.cpp uses as the popups open). A
// system without a context menu leaves it empty. Viewer's thread.
void ShowViewerMenu(HWND window);
// Greys or enables the commands of an opening popup by ViewerCommandEnabled
// (viewer_window.h); the core's, in ui/viewer_menu.cpp.
void UpdateViewerMenu(void* popup);

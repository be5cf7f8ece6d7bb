/*
 * Creates one shell link per spec line through IShellLinkW and saves each with IPersistFile;
 * COBJMACROS supplies the C call macros used. It exits with 2 on bad arguments or an unreadable
 * spec, with 1 if a link cannot be created or any save fails, and otherwise with 0.
 */
#define COBJMACROS
#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <wchar.h>

/* Each line of the spec file makes one shortcut, its fields separated by
   tabs: output, target, arguments, description, working directory, icon,
   icon index, hot key, show command, relative path (empty: not set). */
static wchar_t *field(wchar_t **cursor) {
    wchar_t *start = *cursor, *tab = wcschr(start, L'\t');
    /* Cuts the field by writing a NUL over its tab. Past the last tab the cursor rests on the
       terminator, so a line with fewer than ten fields yields empty strings for the rest. */
    if (tab) { *tab = 0; *cursor = tab + 1; } else *cursor = start + wcslen(start);
    return start;
}

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) return 2;
    FILE *spec = _wfopen(argv[1], L"rt, ccs=UTF-8");
    if (!spec) return 2;
    CoInitialize(NULL);
    wchar_t line[4096];
    int failures = 0;
    while (fgetws(line, 4096, spec)) {
        /* Strips the line end so it does not end up in the last field. */
        line[wcscspn(line, L"\r\n")] = 0;
        wchar_t *cursor = line, *f[10];
        for (int i = 0; i < 10; i++) f[i] = field(&cursor);
        IShellLinkW *link;
        IPersistFile *file;
        if (FAILED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW, (void **)&link))) return 1;
        IShellLinkW_SetPath(link, f[1]);
        if (*f[2]) IShellLinkW_SetArguments(link, f[2]);
        if (*f[3]) IShellLinkW_SetDescription(link, f[3]);
        if (*f[4]) IShellLinkW_SetWorkingDirectory(link, f[4]);
        if (*f[5]) IShellLinkW_SetIconLocation(link, f[5], _wtoi(f[6]));
        if (*f[7]) IShellLinkW_SetHotkey(link, (WORD)wcstol(f[7], NULL, 0));
        if (*f[8]) IShellLinkW_SetShowCmd(link, _wtoi(f[8]));
        if (*f[9]) IShellLinkW_SetRelativePath(link, f[9], 0);
        IShellLinkW_QueryInterface(link, &IID_IPersistFile, (void **)&file);
        if (FAILED(IPersistFile_Save(file, f[0], TRUE))) failures++;
        IPersistFile_Release(file);
        IShellLinkW_Release(link);
    }
    return failures ? 1 : 0;
}

/* mkdump OUT TYPE: writes a minidump of this process with dbghelp's
   MiniDumpWriteDump, TYPE being the MINIDUMP_TYPE flags. */
#include <windows.h>
#include <dbghelp.h>
#include <stdio.h>
int wmain(int argc, wchar_t **argv) {
    if (argc < 3) return 2;
    HANDLE f = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return 1;
    MINIDUMP_TYPE type = (MINIDUMP_TYPE)wcstol(argv[2], NULL, 0);
    BOOL ok = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), f, type, NULL, NULL, NULL);
    CloseHandle(f);
    return ok ? 0 : 1;
}

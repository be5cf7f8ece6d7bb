// Time, paths and modules.
#include <dlfcn.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "desktop.h"

// Milliseconds on the monotonic clock, cut to 32 bits, so the count wraps about every 49.7 days;
// differences taken as DWORD stay right across the wrap.
DWORD GetTickCount(void) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (DWORD)((uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000);
}

void Sleep(DWORD milliseconds) { usleep((useconds_t)milliseconds * 1000); }

BOOL PathFileExistsA(LPCSTR path) {
    struct stat info;
    return path && stat(path, &info) == 0;
}

BOOL PathIsDirectoryA(LPCSTR path) {
    struct stat info;
    return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// A module handle is the dlopen handle of the shared object.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) {
    *module = nullptr;
    const char* path = nameOrAddress;
    Dl_info info;
    // Here the second argument is an address, and the shared object holding it is found by dladdr.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        if (!dladdr(nameOrAddress, &info) || !info.dli_fname) return FALSE;
        path = info.dli_fname;
    }
    // RTLD_NOLOAD only finds an object already loaded and never loads one; a success adds a
    // reference.
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return FALSE;
    // Like the Windows flag, the reference is not kept.
    if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(handle);
    *module = reinterpret_cast<HMODULE>(handle);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    return reinterpret_cast<FARPROC>(dlsym(reinterpret_cast<void*>(module), name));
}

DWORD GetModuleFileNameA(HMODULE module, char* path, DWORD size) {
    // Only a null module, meaning the program itself, is answered.
    if (module || size == 0) return 0;
    char program[4096];
    ssize_t length = readlink("/proc/self/exe", program, sizeof program);
    // A link filling the whole buffer may have been cut, so it is refused.
    if (length <= 0 || (size_t)length >= sizeof program) return 0;
    // With length 10 and size 8, seven bytes and a terminator are kept and 8 is returned, marking
    // the cut.
    DWORD kept = (DWORD)length < size ? (DWORD)length : size - 1;
    memcpy(path, program, kept);
    path[kept] = '\0';
    return (DWORD)length < size ? kept : size;
}

/*
 * Redirects one module's import of gdi32's GetTextExtentExPointA to MeasureWithRoom by rewriting
 * its slot in the import address table. The wrapper calls the saved original with a scratch array
 * twice the byte count, copies back only the widths the caller's array holds, and caps the fit
 * count at the byte count. The patch has to be in place before the module first measures text, and
 * only the first matching import is rewritten.
 */
#include "text_extent_fix.h"

#include <string.h>

#include <vector>

namespace {

typedef BOOL(WINAPI* MeasureText)(HDC, LPCSTR, int, int, LPINT, LPINT, LPSIZE);
MeasureText Measure;

BOOL WINAPI MeasureWithRoom(HDC dc, LPCSTR text, int count, int maxExtent, LPINT fit, LPINT widths, LPSIZE size) {
    // Counts of zero or less go straight through, with no scratch array to size.
    if (count <= 0) return Measure(dc, text, count, maxExtent, fit, widths, size);
    // One width per byte and one more per lead byte at most.
    std::vector<INT> room((size_t)count * 2);
    BOOL ok = Measure(dc, text, count, maxExtent, fit, widths ? room.data() : nullptr, size);
    if (widths) memcpy(widths, room.data(), (size_t)count * sizeof(INT));
    // A fit of 7 against a count of 5 comes back as 5.
    if (fit && *fit > count) *fit = count;
    return ok;
}

}  // namespace

void GiveTextMeasuringRoom(HMODULE module) {
    BYTE* base = reinterpret_cast<BYTE*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return;
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name; ++dll) {
        // The name table behind OriginalFirstThunk is needed to find the import by name, so
        // descriptors without one are skipped.
        if (_stricmp(reinterpret_cast<char*>(base + dll->Name), "gdi32.dll") != 0 || !dll->OriginalFirstThunk) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // Imports by ordinal carry no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char*>(byName->Name), "GetTextExtentExPointA") != 0) continue;
            DWORD protection;
            // The table is made writable only for this one slot; its old protection goes back
            // right after the write.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) return;
            Measure = reinterpret_cast<MeasureText>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(MeasureWithRoom);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return;
        }
    }
}

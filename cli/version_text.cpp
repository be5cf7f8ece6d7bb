/*
 * Prints the command's version, then loads the module and prints its name and version, or why it
 * could not be loaded or refused this host.
 */
#include "version_text.h"

#include "fieldscope_version.h"
#include "hex_editor.h"
#include "install_layout.h"

int PrintVersion(FILE* out) {
    fprintf(out, "fieldscope %s\n", FIELDSCOPE_VERSION);
    HexEditor host;
    std::string error, path = ModulePath();
    if (!host.LoadModule(path, error)) {
        fprintf(out, "module: cannot be loaded: %s\n", error.c_str());
    } else if (host.CallHemLoad() != 0 || !host.Info()) {
        fprintf(out, "module: %s refused this host\n", path.c_str());
    } else {
        const ModuleInfo* info = host.Info();
        // The name field holds 16 bytes with no room kept for a NUL, hence %.16s; a high byte 0
        // and low byte 30 print as interface 30.
        fprintf(out, "module: %.16s %u.%02u, host interface %u\n", info->name, info->versionMajor,
                info->versionMinor, info->hostVersionHigh * 256u + info->hostVersionLow);
    }
    return 0;
}

// The handshake with the host: Hem_Load and the module information record.
#include <locale.h>

#include "exports.h"
#include "host_gate.h"
#include "invocation.h"

// It is static and const, so the pointer handed to the host in Hem_Load stays valid as long as the
// module is loaded. The interface version is split into its high and low bytes.
static const ModuleInfo TheModuleInfo = {
    sizeof(ModuleInfo),
    4,
    (uint8_t)(HOST_INTERFACE_VERSION >> 8),
    (uint8_t)HOST_INTERFACE_VERSION,
    MODULE_VERSION_MAJOR,
    MODULE_VERSION_MINOR,
    0x00000FDF,
    0,
    InvocationEntry,
    {0},
    "Fieldscope",
    "Scriptable Structure Browser",
    {"**********************************************",
     "* Fieldscope (c) The Fieldscope Developers   *",
     "**********************************************"},
};

static_assert(sizeof "* Fieldscope (c) The Fieldscope Developers   *" == 47,
              "the about lines are 46 characters wide");

FIELDSCOPE_EXPORT int32_t Hem_Load(LoadRecord* record) {
    // Character classes (escaping) follow the user's locale.
    setlocale(LC_ALL, "");
    // The host's version is taken as one number, high byte times 256 plus low: 6 and 1 give 1537.
    // A value below HOST_INTERFACE_VERSION is refused.
    if (record->versionHigh * 256u + record->versionLow < HOST_INTERFACE_VERSION)
        return HEM_ERR_INTERFACE_VERSION;
    HostGate = record->gate;
    HostHandle = record->hostHandle;
    record->moduleInfo = &TheModuleInfo;
    return HEM_OK;
}

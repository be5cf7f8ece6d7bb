// A script host that answers the protocol but carries no Lua API, as an old
// or foreign plug-in might: the module must refuse it.
#include <stdint.h>

#include "script_host_interface.h"

extern "C" __declspec(dllexport) int32_t ScriptService(ScriptRequest* request) {
    switch (request->op) {
    case SCRIPT_VERSION_MAJOR: return 1;
    case SCRIPT_VERSION_MINOR: return 2;
    default: return 0;
    }
}

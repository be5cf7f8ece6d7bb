// Loading and unloading the shared object stand for DLL attach and detach.
#include "system_layer.h"

__attribute__((constructor)) static void ModuleAttach() { ModuleAttached(); }

__attribute__((destructor)) static void ModuleDetach() { ModuleDetaching(); }

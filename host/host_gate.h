// Requests to the hex editor through its service function.
#pragma once

#include <stdint.h>

#include "host_interface.h"

extern HostGateFunction HostGate;
extern uint32_t HostHandle;

// Stamps the host's handle into the request and passes it on; -7 without a gate.
int32_t CallHostGate(void* request);

int32_t RequestFileInfo(GateFileInfo* record);
// Asks for a plug-in's service function; it is left in `record->service`.
int32_t FindHostModule(GateFindModule* record, const char* name);
// Reads `count` bytes at an absolute offset; returns the number delivered.
int32_t ReadHostFile(uint32_t offset, void* buffer, uint32_t count);
void ShowHostMessage(const char* caption, const char* text);

// The host's message box with the module's error caption.
int ReportError(const char* text);

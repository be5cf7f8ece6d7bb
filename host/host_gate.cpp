/*
 * Sends requests to the host. Each helper fills a record's size and code, then passes it through
 * CallHostGate, which stamps HostHandle into it. Until HostGate is set, every request returns
 * HEM_ERR_NO_GATE.
 */
#include "host_gate.h"

#include <string.h>

HostGateFunction HostGate;
uint32_t HostHandle;

int32_t CallHostGate(void* request) {
    if (!HostGate) return HEM_ERR_NO_GATE;
    static_cast<GateHeader*>(request)->hostHandle = HostHandle;
    return HostGate(request);
}

int32_t RequestFileInfo(GateFileInfo* record) {
    record->header.size = sizeof *record;
    record->header.code = GATE_FILE_INFO;
    return CallHostGate(record);
}

int32_t FindHostModule(GateFindModule* record, const char* name) {
    record->header.size = sizeof *record;
    record->header.code = GATE_FIND_MODULE;
    strncpy(record->name, name, sizeof record->name - 1);
    return CallHostGate(record);
}

int32_t ReadHostFile(uint32_t offset, void* buffer, uint32_t count) {
    GateRead request;
    // Zeroing first leaves every field not set below at 0.
    memset(&request, 0, sizeof request);
    request.header.size = sizeof request;
    request.header.code = GATE_READ;
    request.offsetLow = offset;
    // The high half is always 0, so only offsets below 4 GiB can be read.
    request.offsetHigh = 0;
    request.buffer = buffer;
    request.count = count;
    return CallHostGate(&request);
}

void ShowHostMessage(const char* caption, const char* text) {
    GateMessage request;
    memset(&request, 0, sizeof request);
    request.header.size = sizeof request;
    request.header.code = GATE_MESSAGE;
    request.caption = caption;
    request.text = text;
    CallHostGate(&request);
}

// Always returns 0 after showing the message.
int ReportError(const char* text) {
    ShowHostMessage("Fieldscope Error", text);
    return 0;
}

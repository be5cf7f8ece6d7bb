// The hex editor's external module interface: the records that the host and
// the module exchange, and the host's service requests.
//
// Calling convention: Hem_Load, the invocation entry (ModuleInfo.invoke) and
// the host gate all use the C convention, cdecl on 32-bit Windows: the one
// argument goes on the stack, the caller removes it, the result comes back in
// EAX, and the export keeps its plain name "Hem_Load" (no _ prefix, no @4).
// The declarations carry no attribute, so the compiler's default (cdecl)
// applies; a host built from these same declarations agrees by construction,
// and scripts/check-hem checks the built module's export.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fieldscope_version.h"

typedef int32_t (*HostGateFunction)(void* request);

struct ModuleInfo;

// What the host hands to Hem_Load. Only the fields named here are ours.
struct LoadRecord {
    uint32_t size;
    uint8_t versionHigh;
    uint8_t versionLow;
    uint8_t hostReserved1[2];
    HostGateFunction gate;
    uint32_t hostHandle;
    uint8_t hostReserved2[276 - 16];
    const ModuleInfo* moduleInfo;
};

typedef int32_t (*InvocationFunction)(struct InvocationRecord* record);

struct ModuleInfo {
    uint32_t size;
    uint32_t hostConstant;
    uint8_t hostVersionHigh;
    uint8_t hostVersionLow;
    uint8_t versionMajor;
    uint8_t versionMinor;
    uint32_t hostFlags;
    uint32_t hostZero;
    InvocationFunction invoke;
    uint8_t hostZeros[24];
    char name[16];
    char description[60];
    char about[3][48];
};

struct InvocationRecord {
    uint32_t size;
    uint32_t hostReserved;
    uint32_t gotoRequested;
    uint32_t gotoOffsetLow;
    uint32_t gotoOffsetHigh;
    uint8_t hostReserved2[140 - 20];
};

enum : uint32_t {
    GATE_FILE_INFO = 1,
    GATE_FIND_MODULE = 2,
    GATE_READ = 6,
    GATE_MESSAGE = 8,
};

// Every request starts with size, code and the host's handle (the gate call
// fills the handle in).
struct GateHeader {
    uint32_t size;
    uint32_t code;
    uint32_t hostHandle;
};

struct GateFileInfo {
    GateHeader header;
    uint8_t hostFields[272 - 12];
    uint32_t fileSizeLow;
    uint32_t fileSizeHigh;
    uint32_t currentOffset;
    uint8_t hostFields2[312 - 284];
};

struct GateFindModule {
    GateHeader header;
    char name[16];
    void* service;
};

struct GateRead {
    GateHeader header;
    uint32_t offsetLow;
    uint32_t offsetHigh;
    void* buffer;
    uint32_t count;
};

struct GateMessage {
    GateHeader header;
    const char* caption;
    const char* text;
};

// The lowest host interface version the module works with, and its own.
// The module's version is the project's (fieldscope_version.h, made by CMake).
enum : uint32_t {
    HOST_INTERFACE_VERSION = 30,
    MODULE_VERSION_MAJOR = FIELDSCOPE_VERSION_MAJOR,
    MODULE_VERSION_MINOR = FIELDSCOPE_VERSION_MINOR,
};
static_assert(MODULE_VERSION_MAJOR < 256 && MODULE_VERSION_MINOR < 100,
              "the host shows the version as one byte and two minor digits");

enum : uint32_t { INVOCATION_RECORD_MIN_SIZE = 140 };

enum : int32_t {
    HEM_OK = 0,
    HEM_ERR_BAD_RECORD = -1,
    HEM_ERR_INTERFACE_VERSION = -4,
    HEM_ERR_NO_GATE = -7,
};

#if defined(_WIN32) && !defined(_WIN64)
// The 32-bit host reads these records at fixed offsets.
static_assert(offsetof(LoadRecord, versionHigh) == 4 && offsetof(LoadRecord, gate) == 8 &&
                  offsetof(LoadRecord, hostHandle) == 12 && offsetof(LoadRecord, moduleInfo) == 276,
              "LoadRecord layout");
static_assert(sizeof(ModuleInfo) == 268 && offsetof(ModuleInfo, hostConstant) == 4 &&
                  offsetof(ModuleInfo, hostVersionHigh) == 8 && offsetof(ModuleInfo, hostVersionLow) == 9 &&
                  offsetof(ModuleInfo, versionMajor) == 10 && offsetof(ModuleInfo, versionMinor) == 11 &&
                  offsetof(ModuleInfo, hostFlags) == 12 && offsetof(ModuleInfo, hostZero) == 16 &&
                  offsetof(ModuleInfo, invoke) == 20 && offsetof(ModuleInfo, hostZeros) == 24 &&
                  offsetof(ModuleInfo, name) == 48 && offsetof(ModuleInfo, description) == 64 &&
                  offsetof(ModuleInfo, about) == 124 && offsetof(ModuleInfo, about[1]) == 172 &&
                  offsetof(ModuleInfo, about[2]) == 220,
              "ModuleInfo layout");
static_assert(offsetof(InvocationRecord, size) == 0 && offsetof(InvocationRecord, gotoRequested) == 8 &&
                  offsetof(InvocationRecord, gotoOffsetLow) == 12 &&
                  offsetof(InvocationRecord, gotoOffsetHigh) == 16 && sizeof(InvocationRecord) == 140,
              "InvocationRecord layout");
static_assert(sizeof(GateHeader) == 12 && offsetof(GateHeader, code) == 4 && offsetof(GateHeader, hostHandle) == 8,
              "gate request header layout");
static_assert(sizeof(GateFileInfo) == 312 && offsetof(GateFileInfo, fileSizeLow) == 272 &&
                  offsetof(GateFileInfo, fileSizeHigh) == 276 && offsetof(GateFileInfo, currentOffset) == 280,
              "GATE_FILE_INFO layout");
static_assert(sizeof(GateFindModule) == 32 && offsetof(GateFindModule, name) == 12 &&
                  offsetof(GateFindModule, service) == 28,
              "GATE_FIND_MODULE layout");
static_assert(sizeof(GateRead) == 28 && offsetof(GateRead, offsetLow) == 12 && offsetof(GateRead, offsetHigh) == 16 &&
                  offsetof(GateRead, buffer) == 20 &&
                  offsetof(GateRead, count) == 24,
              "GATE_READ layout");
static_assert(sizeof(GateMessage) == 20 && offsetof(GateMessage, caption) == 12 && offsetof(GateMessage, text) == 16,
              "GATE_MESSAGE layout");
#endif

// The hex editor's part on Linux: loads the module, answers its service
// requests by reading the file, and invokes it.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "host_interface.h"

struct HostMessage {
    std::string caption;
    std::string text;
};

struct GotoRequest {
    bool requested = false;
    uint32_t offset = 0;
};

class HexEditor {
public:
    HexEditor();
    ~HexEditor();
    HexEditor(const HexEditor&) = delete;
    HexEditor& operator=(const HexEditor&) = delete;

    // Loads the module's shared object; false with `error` set on failure.
    bool LoadModule(const std::string& path, std::string& error);
    void UnloadModule();

    // Opens the file read-only; false with `error` set on failure. Only a
    // regular file is taken, and the check comes before anything can block
    // (a FIFO without a writer, a terminal).
    bool OpenFile(const std::string& path, std::string& error);
    // No file: size 0 and nothing to read.
    void OpenNothing();
    uint64_t FileSize() const { return size_; }
    // Up to `count` bytes at `offset`, for the viewer's bytes pane: read
    // apart from the template's reads, from any thread. How many were read.
    size_t ReadForViewer(uint64_t offset, uint8_t* buffer, size_t count) const;
    void SetCurrentOffset(uint32_t offset) { currentOffset_ = offset; }

    // The plug-ins found by name; any other name fails.
    void SetPlugin(const std::string& name, void* service) { plugins_[name] = service; }
    void RemovePlugin(const std::string& name) { plugins_.erase(name); }
    // When the file information request should fail (as a host would on a
    // closed file).
    void FailFileInfo(bool fail) { failFileInfo_ = fail; }

    int32_t CallHemLoad(uint8_t versionHigh = 0, uint8_t versionLow = 30, bool withGate = true);
    const ModuleInfo* Info() const { return info_; }
    int32_t Invoke(uint32_t recordSize = 140);

    const std::vector<HostMessage>& Messages() const { return messages_; }
    const GotoRequest& Goto() const { return goto_; }
    // Called for each message the module shows, as it arrives.
    void OnMessage(void (*show)(const HostMessage&)) { show_ = show; }

    // For tests, for every host of the process: reads deliver nothing at or
    // past `endOfReads` (an absolute offset) though the file is longer, as a
    // host whose reads come back short in the middle of a file. With a
    // negative `failure`, every read returns it instead. ~0 and 0 undo.
    static void SimulateReadFaults(uint64_t endOfReads, int32_t failure);

private:
    static int32_t Gate(void* request);
    int32_t Answer(void* request);
    // Reads up to `count` bytes at `offset`; fewer when the file has become
    // shorter, -1 when nothing could be read for an error.
    int32_t ReadAt(uint64_t offset, uint8_t* buffer, uint32_t count);

    void* module_ = nullptr;
    int32_t (*hemLoad_)(LoadRecord*) = nullptr;
    const ModuleInfo* info_ = nullptr;
    int fd_ = -1;
    uint64_t size_ = 0;
    // One block of the file read ahead, so that templates reading a few
    // bytes at a time cost no system call each.
    std::vector<uint8_t> block_;
    uint64_t blockStart_ = 0;
    size_t blockLength_ = 0;
    uint32_t currentOffset_ = 0;
    bool failFileInfo_ = false;
    std::map<std::string, void*> plugins_;
    std::vector<HostMessage> messages_;
    GotoRequest goto_;
    void (*show_)(const HostMessage&) = nullptr;
};

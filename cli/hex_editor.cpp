/*
 * Hosts a loaded module that reads a file through a gate callback. LoadModule opens the library
 * and finds Hem_Load; CallHemLoad passes it a LoadRecord holding the gate and keeps the module
 * info it returns; Invoke calls that info's invoke and collects any goto request. During those
 * calls the module calls Gate, a plain function that forwards to the last HexEditor constructed,
 * and Answer serves the file size, module lookups, reads and messages. Reads go through ReadAt,
 * which serves small requests from one cached 64 KiB block. SimulateReadFaults sets process-wide
 * limits that end reads early or make them fail.
 */
#include "hex_editor.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The gate is a plain function; it finds the one host of the process here.
static HexEditor* ActiveHost;
// All ones means no limit; reads at or past this offset look like the end of the file.
static uint64_t EndOfReads = ~(uint64_t)0;
// A negative value makes every gate read fail with that value.
static int32_t ReadFailure;

void HexEditor::SimulateReadFaults(uint64_t endOfReads, int32_t failure) {
    EndOfReads = endOfReads;
    ReadFailure = failure;
}

// The last host constructed receives gate calls; the destructor clears this only if it is still
// this host.
HexEditor::HexEditor() { ActiveHost = this; }

HexEditor::~HexEditor() {
    UnloadModule();
    OpenNothing();
    if (ActiveHost == this) ActiveHost = nullptr;
}

bool HexEditor::LoadModule(const std::string& path, std::string& error) {
    UnloadModule();
    // RTLD_NOW resolves every symbol at load, so a missing one fails here and not in the middle of
    // a call.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) {
        error = dlerror();
        return false;
    }
    hemLoad_ = reinterpret_cast<int32_t (*)(LoadRecord*)>(dlsym(module_, "Hem_Load"));
    if (!hemLoad_) {
        error = path + ": no Hem_Load";
        UnloadModule();
        return false;
    }
    return true;
}

void HexEditor::UnloadModule() {
    if (module_) dlclose(module_);
    module_ = nullptr;
    hemLoad_ = nullptr;
    // info_ points into the module, so it is cleared when the module is unloaded.
    info_ = nullptr;
}

bool HexEditor::OpenFile(const std::string& path, std::string& error) {
    OpenNothing();
    // Without O_NONBLOCK, opening a FIFO waits for a writer; the type is
    // checked on the open descriptor, so nothing can swap the file between.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        error = path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        close(fd);
        return false;
    }
    // The file is read, never mapped: a map turns a file that shrinks under
    // the template into SIGBUS, and maps of 4 GiB and more fail under memory
    // limits before the module can refuse them.
    fd_ = fd;
    // The size is taken once, at open; if the file shrinks later, ReadAt stops at the new end.
    size_ = (uint64_t)info.st_size;
    return true;
}

void HexEditor::OpenNothing() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
    blockStart_ = 0;
    blockLength_ = 0;
}

namespace {

enum : size_t { BLOCK_SIZE = 64 * 1024 };

// pread until `count` bytes or the end of the file; -1 for an error before
// any byte.
ssize_t ReadFully(int fd, uint8_t* buffer, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, buffer + done, count - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // An error after some bytes returns the partial count.
        if (n < 0) return done ? (ssize_t)done : -1;
        if (n == 0) break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

}  // namespace

// For example, with the block at 0x10000 cached, a read of 0x20 bytes at 0x1FFF0 copies 16 bytes
// from the block. It then loads the block at 0x20000 and copies the other 16.
int32_t HexEditor::ReadAt(uint64_t offset, uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        uint64_t at = offset + done;
        if (at >= blockStart_ && at < blockStart_ + blockLength_) {
            size_t available = (size_t)(blockStart_ + blockLength_ - at);
            size_t take = count - done < available ? count - done : available;
            memcpy(buffer + done, block_.data() + (at - blockStart_), take);
            done += (uint32_t)take;
            continue;
        }
        // Large reads skip the block cache and leave it as it was; ReadFully already goes to the
        // count or the end of the file, so the loop stops.
        if (count - done >= BLOCK_SIZE) {
            // Large reads go straight to the caller's buffer.
            ssize_t n = ReadFully(fd_, buffer + done, count - done, at);
            if (n < 0) return done ? (int32_t)done : -1;
            done += (uint32_t)n;
            break;
        }
        if (block_.empty()) block_.resize(BLOCK_SIZE);
        // The block is aligned to its size: an offset of 0x12345 loads the block at 0x10000.
        blockStart_ = at - at % BLOCK_SIZE;
        ssize_t n = ReadFully(fd_, block_.data(), BLOCK_SIZE, blockStart_);
        // On failure the length becomes 0, so the block never counts as cached.
        blockLength_ = n > 0 ? (size_t)n : 0;
        if (n < 0) return done ? (int32_t)done : -1;
        // The file ends before `at`: it has become shorter.
        if (at >= blockStart_ + blockLength_) break;
    }
    return (int32_t)done;
}

size_t HexEditor::ReadForViewer(uint64_t offset, uint8_t* buffer, size_t count) const {
    // Reads for the viewer go straight to the file, bypassing and not touching the block cache; an
    // error reads as 0 bytes.
    ssize_t n = fd_ >= 0 ? ReadFully(fd_, buffer, count, offset) : -1;
    return n > 0 ? (size_t)n : 0;
}

int32_t HexEditor::CallHemLoad(uint8_t versionHigh, uint8_t versionLow, bool withGate) {
    LoadRecord record;
    // Zeroed first, so every field not set below reaches the module as 0.
    memset(&record, 0, sizeof record);
    record.size = sizeof record;
    record.versionHigh = versionHigh;
    record.versionLow = versionLow;
    record.gate = withGate ? &HexEditor::Gate : nullptr;
    record.hostHandle = 0x48454D31;
    int32_t result = hemLoad_(&record);
    // The module info is kept only when Hem_Load reports success.
    if (result == 0) info_ = record.moduleInfo;
    return result;
}

int32_t HexEditor::Invoke(uint32_t recordSize) {
    messages_.clear();
    goto_ = GotoRequest();
    // The buffer is at least a whole InvocationRecord, so the goto fields read back after the call
    // stay inside it even when `recordSize` is smaller. The vector starts zeroed.
    std::vector<uint8_t> storage(recordSize < sizeof(InvocationRecord) ? sizeof(InvocationRecord) : recordSize);
    InvocationRecord* record = reinterpret_cast<InvocationRecord*>(storage.data());
    record->size = recordSize;
    int32_t result = info_->invoke(record);
    // Only a value of exactly 1 counts as a request, and only the low part of the offset is kept.
    goto_.requested = record->gotoRequested == 1;
    goto_.offset = record->gotoOffsetLow;
    return result;
}

// With no host alive, the module gets -1.
int32_t HexEditor::Gate(void* request) { return ActiveHost ? ActiveHost->Answer(request) : -1; }

int32_t HexEditor::Answer(void* request) {
    GateHeader* header = static_cast<GateHeader*>(request);
    switch (header->code) {
    case GATE_FILE_INFO: {
        if (failFileInfo_) return -1;
        GateFileInfo* info = static_cast<GateFileInfo*>(request);
        // The 64-bit size goes out as two 32-bit halves.
        info->fileSizeLow = (uint32_t)size_;
        info->fileSizeHigh = (uint32_t)(size_ >> 32);
        info->currentOffset = currentOffset_;
        return 0;
    }
    case GATE_FIND_MODULE: {
        GateFindModule* find = static_cast<GateFindModule*>(request);
        // The name may fill its array with no terminator, so its length is bounded by the array's
        // size.
        std::string name(find->name, strnlen(find->name, sizeof find->name));
        auto plugin = plugins_.find(name);
        if (plugin == plugins_.end()) return -1;
        find->service = plugin->second;
        return 0;
    }
    case GATE_READ: {
        if (ReadFailure < 0) return ReadFailure;
        GateRead* read = static_cast<GateRead*>(request);
        uint64_t offset = (uint64_t)read->offsetHigh << 32 | read->offsetLow;
        // The end is the file size or the simulated limit, whichever is smaller; a read starting
        // at or past it returns 0 bytes.
        uint64_t end = size_ < EndOfReads ? size_ : EndOfReads;
        if (offset >= end) return 0;
        uint64_t count = read->count;
        if (count > end - offset) count = end - offset;
        // A count that does not fit the result is more than the module ever asks.
        if (count > 0x7FFFFFFF) count = 0x7FFFFFFF;
        return ReadAt(offset, static_cast<uint8_t*>(read->buffer), (uint32_t)count);
    }
    case GATE_MESSAGE: {
        GateMessage* message = static_cast<GateMessage*>(request);
        // A null caption or text is stored as empty, and each message is passed to show_ as it
        // arrives.
        messages_.push_back({message->caption ? message->caption : "", message->text ? message->text : ""});
        if (show_) show_(messages_.back());
        return 0;
    }
    default:
        return -1;
    }
}

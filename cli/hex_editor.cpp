#include "hex_editor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// The gate is a plain function; it finds the one host of the process here.
static HexEditor* ActiveHost;
static uint64_t EndOfReads = ~(uint64_t)0;
static int32_t ReadFailure;

void HexEditor::SimulateReadFaults(uint64_t endOfReads, int32_t failure) {
    EndOfReads = endOfReads;
    ReadFailure = failure;
}

HexEditor::HexEditor() { ActiveHost = this; }

HexEditor::~HexEditor() {
    UnloadModule();
    OpenNothing();
    if (ActiveHost == this) ActiveHost = nullptr;
}

bool HexEditor::LoadModule(const std::string& path, std::string& error) {
    UnloadModule();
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
    info_ = nullptr;
}

bool HexEditor::OpenFile(const std::string& path, std::string& error) {
    OpenNothing();
    int fd = open(path.c_str(), O_RDONLY);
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
    if (info.st_size > 0) {
        void* map = mmap(nullptr, (size_t)info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            error = path + ": " + strerror(errno);
            close(fd);
            return false;
        }
        data_ = static_cast<const uint8_t*>(map);
    }
    fd_ = fd;
    size_ = (uint64_t)info.st_size;
    return true;
}

void HexEditor::OpenNothing() {
    if (data_) munmap(const_cast<uint8_t*>(data_), (size_t)size_);
    if (fd_ >= 0) close(fd_);
    data_ = nullptr;
    fd_ = -1;
    size_ = 0;
}

int32_t HexEditor::CallHemLoad(uint8_t versionHigh, uint8_t versionLow, bool withGate) {
    LoadRecord record;
    memset(&record, 0, sizeof record);
    record.size = sizeof record;
    record.versionHigh = versionHigh;
    record.versionLow = versionLow;
    record.gate = withGate ? &HexEditor::Gate : nullptr;
    record.hostHandle = 0x48454D31;
    int32_t result = hemLoad_(&record);
    if (result == 0) info_ = record.moduleInfo;
    return result;
}

int32_t HexEditor::Invoke(uint32_t recordSize) {
    messages_.clear();
    goto_ = GotoRequest();
    std::vector<uint8_t> storage(recordSize < sizeof(InvocationRecord) ? sizeof(InvocationRecord) : recordSize);
    InvocationRecord* record = reinterpret_cast<InvocationRecord*>(storage.data());
    record->size = recordSize;
    int32_t result = info_->invoke(record);
    goto_.requested = record->gotoRequested == 1;
    goto_.offset = record->gotoOffsetLow;
    return result;
}

int32_t HexEditor::Gate(void* request) { return ActiveHost ? ActiveHost->Answer(request) : -1; }

int32_t HexEditor::Answer(void* request) {
    GateHeader* header = static_cast<GateHeader*>(request);
    switch (header->code) {
    case GATE_FILE_INFO: {
        if (failFileInfo_) return -1;
        GateFileInfo* info = static_cast<GateFileInfo*>(request);
        info->fileSizeLow = (uint32_t)size_;
        info->fileSizeHigh = (uint32_t)(size_ >> 32);
        info->currentOffset = currentOffset_;
        return 0;
    }
    case GATE_FIND_MODULE: {
        GateFindModule* find = static_cast<GateFindModule*>(request);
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
        uint64_t end = size_ < EndOfReads ? size_ : EndOfReads;
        if (offset >= end) return 0;
        uint64_t count = read->count;
        if (count > end - offset) count = end - offset;
        memcpy(read->buffer, data_ + offset, (size_t)count);
        return (int32_t)count;
    }
    case GATE_MESSAGE: {
        GateMessage* message = static_cast<GateMessage*>(request);
        messages_.push_back({message->caption ? message->caption : "", message->text ? message->text : ""});
        if (show_) show_(messages_.back());
        return 0;
    }
    default:
        return -1;
    }
}

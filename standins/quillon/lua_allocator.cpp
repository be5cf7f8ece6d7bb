#include "lua_allocator.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

extern "C" {
#include <lua.h>
}

namespace {

const size_t HugePage = (size_t)2 << 20;

size_t PageSize() {
    static const size_t size = (size_t)sysconf(_SC_PAGESIZE);
    return size;
}

// Sizes beyond this cannot be mapped anyway; refusing them early keeps the
// rounding below from overflowing.
const size_t MaxMapped = SIZE_MAX / 4;

// Whole huge pages when that adds at most an eighth to the block, else
// whole small pages for the part after the last huge one. Small pages cost
// far more per byte to bring in than huge ones (on this kind of virtual
// machine about 7 us each), but a 2 MiB tail on a 2.1 MiB block would
// nearly double its memory.
size_t MappedLength(size_t size) {
    size_t huge = (size + HugePage - 1) & ~(HugePage - 1);
    return huge - size <= size / 8 ? huge : (size + PageSize() - 1) & ~(PageSize() - 1);
}

// A mapping of `length` bytes that starts on a huge-page boundary, so that
// huge pages can back every whole 2 MiB of it.
void* MapAligned(size_t length) {
    size_t span = length + HugePage - PageSize();
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    uintptr_t start = (uintptr_t)mapped;
    uintptr_t aligned = (start + HugePage - 1) & ~(uintptr_t)(HugePage - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    size_t tail = start + span - (aligned + length);
    if (tail > 0) munmap((void*)(aligned + length), tail);
    // Advice only: without huge pages the block still works.
    madvise((void*)aligned, length, MADV_HUGEPAGE);
    return (void*)aligned;
}

// Lua writes every block it asks for, so its pages are made present at
// once: one call instead of a fault per page, which matters most when no
// huge pages are to be had (half the time in small pages). Advice as well.
void Populate(void* start, size_t length) {
#ifdef MADV_POPULATE_WRITE
    madvise(start, (length + PageSize() - 1) & ~(PageSize() - 1), MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)length;
#endif
}

void* Map(size_t size) {
    void* block = size > MaxMapped ? nullptr : MapAligned(MappedLength(size));
    if (block) Populate(block, size);
    return block;
}

void Unmap(void* block, size_t size) { munmap(block, MappedLength(size)); }

// A mapped block at another size; shrinking keeps it where it is. NULL
// when it cannot grow, and then it is left as it was.
void* Remap(void* block, size_t oldSize, size_t newSize) {
    if (newSize > MaxMapped) return nullptr;
    size_t oldLength = MappedLength(oldSize), newLength = MappedLength(newSize);
    if (newLength < oldLength) munmap(static_cast<char*>(block) + newLength, oldLength - newLength);
    if (newLength <= oldLength) return block;
    // In place when the addresses after it are free, else its pages move
    // (no copy) to a fresh aligned range.
    void* grown = mremap(block, oldLength, newLength, 0);
    if (grown == MAP_FAILED) {
        void* target = MapAligned(newLength);
        if (!target) return nullptr;
        grown = mremap(block, oldLength, newLength, MREMAP_MAYMOVE | MREMAP_FIXED, target);
        if (grown == MAP_FAILED) {
            munmap(target, newLength);
            return nullptr;
        }
    }
    Populate(static_cast<char*>(grown) + oldLength, newSize - oldLength);
    return grown;
}

size_t KeptIndex(const LuaAllocator* self, void* block) {
    for (size_t i = 0; i < self->keptCount; ++i)
        if (self->kept[i] == block) return i;
    return self->keptCount;
}

void Forget(LuaAllocator* self, void* block) {
    size_t i = KeptIndex(self, block);
    if (i < self->keptCount) self->kept[i] = self->kept[--self->keptCount];
}

// The message luaL_newstate's panic function prints.
int Panic(lua_State* L) {
    fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    return 0;
}

// A block from malloc at its new size, as luaL_newstate's allocator does it.
inline void* AllocateSmall(void* block, size_t newSize) {
    if (newSize == 0) {
        free(block);
        return nullptr;
    }
    return block ? realloc(block, newSize) : malloc(newSize);
}

// Everything but a small block staying small.
__attribute__((noinline)) void* AllocateLarge(LuaAllocator* self, void* block, size_t oldSize, size_t newSize) {
    bool mapped = block && (oldSize >= LuaLargeBlock || KeptIndex(self, block) < self->keptCount);
    if (!mapped) {
        if (newSize < LuaLargeBlock) return AllocateSmall(block, newSize);
        void* large = Map(newSize);
        if (large && block) {
            memcpy(large, block, oldSize);
            free(block);
        }
        return large;
    }
    if (newSize == 0) {
        Forget(self, block);
        Unmap(block, oldSize);
        return nullptr;
    }
    if (newSize >= LuaLargeBlock) {
        void* moved = Remap(block, oldSize, newSize);
        if (moved) Forget(self, block);
        return moved;
    }
    if (void* small = malloc(newSize)) {
        memcpy(small, block, newSize < oldSize ? newSize : oldSize);
        Forget(self, block);
        Unmap(block, oldSize);
        return small;
    }
    // A shrink must not fail: the block stays mapped, trimmed.
    if (newSize > oldSize) return nullptr;
    if (KeptIndex(self, block) == self->keptCount) {
        if (self->keptCount == LuaAllocator::KeptLimit) return nullptr;
        self->kept[self->keptCount++] = block;
    }
    return Remap(block, oldSize, newSize);
}

}  // namespace

// Nearly every call is a small block: kept to a few instructions before
// malloc, realloc or free.
static_assert((LuaLargeBlock & (LuaLargeBlock - 1)) == 0, "one test of both sizes needs a power of two");

void* LuaAllocate(void* ud, void* block, size_t oldSize, size_t newSize) {
    LuaAllocator* self = static_cast<LuaAllocator*>(ud);
    if ((oldSize | newSize) >= LuaLargeBlock || self->keptCount > 0)
        return AllocateLarge(self, block, oldSize, newSize);
    return AllocateSmall(block, newSize);
}

lua_State* NewLuaState() {
    LuaAllocator* allocator = new (std::nothrow) LuaAllocator();
    if (!allocator) return nullptr;
    lua_State* L = lua_newstate(LuaAllocate, allocator);
    if (!L) {
        delete allocator;
        return nullptr;
    }
    lua_atpanic(L, Panic);
    return L;
}

void CloseLuaState(lua_State* L) {
    void* allocator = nullptr;
    lua_getallocf(L, &allocator);
    lua_close(L);
    delete static_cast<LuaAllocator*>(allocator);
}

// The script host's Lua allocator: blocks keep their bytes as they move
// between malloc and their own mappings, and a refused request leaves the
// block as it was.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lua_allocator.h"

namespace {

const size_t MiB = (size_t)1 << 20;

unsigned char Pattern(size_t i, unsigned seed) { return (unsigned char)(i * 131 + (i >> 12) + seed); }

void Fill(void* block, size_t size, unsigned seed) {
    unsigned char* bytes = static_cast<unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) bytes[i] = Pattern(i, seed);
}

// The first index where the block differs from the pattern, or `size`.
size_t Intact(const void* block, size_t size, unsigned seed) {
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != Pattern(i, seed)) return i;
    return size;
}

bool HugePageAligned(const void* block) { return (uintptr_t)block % (2 * MiB) == 0; }

TEST(LuaAllocator, BlocksKeepTheirBytesAcrossTheLargeBlockSize) {
    // Each step resizes the block and checks the bytes both sizes share,
    // then fills all of the new size (a mapping cut short would fault).
    const std::vector<std::vector<size_t>> walks = {
        {100, LuaLargeBlock, 100},
        {LuaLargeBlock - 1, LuaLargeBlock, LuaLargeBlock - 1},
        {5000, 3 * MiB + 7, 9 * MiB, 4 * MiB + 1, 2 * MiB, 700 * 1024, 16},
        {64 * MiB, 64 * MiB + 4096, 65 * MiB - 1, 3},
    };
    for (const std::vector<size_t>& walk : walks) {
        LuaAllocator allocator;
        void* block = nullptr;
        size_t size = 0;
        unsigned seed = 1;
        for (size_t next : walk) {
            block = LuaAllocate(&allocator, block, size, next);
            ASSERT_NE(block, nullptr) << size << " -> " << next;
            size_t shared = size < next ? size : next;
            EXPECT_EQ(Intact(block, shared, seed), shared) << size << " -> " << next;
            if (next >= LuaLargeBlock) {
                EXPECT_TRUE(HugePageAligned(block)) << next;
            }
            size = next;
            Fill(block, size, ++seed);
        }
        EXPECT_EQ(LuaAllocate(&allocator, block, size, 0), nullptr);
        EXPECT_EQ(allocator.keptCount, 0u);
    }
}

TEST(LuaAllocator, ALargeBlockThatCannotGrowInPlaceMovesWithItsBytes) {
    LuaAllocator allocator;
    void* block = LuaAllocate(&allocator, nullptr, 0, 2 * MiB);
    ASSERT_NE(block, nullptr);
    Fill(block, 2 * MiB, 7);
    // Whatever sits right after the block keeps it from growing where it is.
    void* after = static_cast<char*>(block) + 2 * MiB;
    void* blocker = mmap(after, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    void* grown = LuaAllocate(&allocator, block, 2 * MiB, 6 * MiB);
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, block);
    EXPECT_TRUE(HugePageAligned(grown));
    EXPECT_EQ(Intact(grown, 2 * MiB, 7), 2 * MiB);
    Fill(grown, 6 * MiB, 8);
    if (blocker == after) munmap(blocker, 4096);
    LuaAllocate(&allocator, grown, 6 * MiB, 0);
}

TEST(LuaAllocator, ARefusedRequestLeavesTheBlockAsItWas) {
    // Sizes no address space holds, including ones whose rounding to pages
    // would wrap around.
    const size_t impossible[] = {SIZE_MAX, SIZE_MAX - 4096, (size_t)1 << 50};
    for (size_t from : {(size_t)300, LuaLargeBlock - 1, LuaLargeBlock, 5 * MiB + 3}) {
        LuaAllocator allocator;
        void* block = LuaAllocate(&allocator, nullptr, 0, from);
        ASSERT_NE(block, nullptr);
        Fill(block, from, 3);
        for (size_t to : impossible) {
            EXPECT_EQ(LuaAllocate(&allocator, block, from, to), nullptr) << from << " -> " << to;
            EXPECT_EQ(Intact(block, from, 3), from) << from << " -> " << to;
        }
        // Still a working block: it grows and is freed as before.
        void* grown = LuaAllocate(&allocator, block, from, from + 2 * MiB);
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(Intact(grown, from, 3), from);
        LuaAllocate(&allocator, grown, from + 2 * MiB, 0);
    }
    LuaAllocator allocator;
    for (size_t to : impossible) EXPECT_EQ(LuaAllocate(&allocator, nullptr, 0, to), nullptr) << to;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool SanitizerAllocator = true;
#else
const bool SanitizerAllocator = false;
#endif

// Address space in use now, from /proc/self/status.
size_t AddressSpaceInUse() {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    size_t kib = 0;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmSize: %zu kB", &kib) == 1) break;
    fclose(status);
    return kib * 1024;
}

// Whether the page at `address` is mapped.
bool Mapped(void* address) { return msync(address, 4096, MS_ASYNC) == 0; }

TEST(LuaAllocator, AShrinkBelowTheLargeBlockSizeSucceedsWithoutMemoryToMoveTo) {
    if (SanitizerAllocator) GTEST_SKIP() << "the sanitizers' allocators do not survive an address-space limit";
    LuaAllocator allocator;
    const size_t large = 8 * MiB, small = LuaLargeBlock / 2;
    void* blocks[2];
    for (int i = 0; i < 2; ++i) {
        blocks[i] = LuaAllocate(&allocator, nullptr, 0, large);
        ASSERT_NE(blocks[i], nullptr);
        Fill(blocks[i], large, 5 + i);
    }
    // With no address space to spare, malloc cannot give a shrunk block a
    // new home once the room its heap has left is taken.
    std::vector<void*> taken;
    taken.reserve(4096);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = AddressSpaceInUse();
    ASSERT_GT(tight.rlim_cur, 0u);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    // Each shrink gives address space back: taken again before the next.
    void* shrunk[2];
    for (int i = 0; i < 2; ++i) {
        while (taken.size() < taken.capacity()) {
            void* room = malloc(small);
            if (!room) break;
            taken.push_back(room);
        }
        shrunk[i] = LuaAllocate(&allocator, blocks[i], large, small);
    }
    setrlimit(RLIMIT_AS, &saved);
    for (void* room : taken) free(room);
    ASSERT_LT(taken.size(), taken.capacity());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(shrunk[i], blocks[i]);
        EXPECT_EQ(Intact(shrunk[i], small, 5 + i), small);
    }
    // The blocks stay mapped although their sizes say otherwise: growing or
    // freeing one must unmap it, not hand it to realloc or free.
    void* grown = LuaAllocate(&allocator, shrunk[0], small, small + 1000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(Intact(grown, small, 5), small);
    EXPECT_FALSE(Mapped(shrunk[0]));
    EXPECT_EQ(LuaAllocate(&allocator, grown, small + 1000, 0), nullptr);
    EXPECT_EQ(LuaAllocate(&allocator, shrunk[1], small, 0), nullptr);
    EXPECT_FALSE(Mapped(shrunk[1]));
    EXPECT_EQ(allocator.keptCount, 0u);
}

}  // namespace

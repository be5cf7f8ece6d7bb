/*
 * Keeps each frozen block as one LZ4 buffer appended to packed_, with blocks_ recording where each
 * buffer sits and where its text starts. Freeze writes line lengths, state differences and styles
 * into a raw buffer and compresses it; Unpack reverses this into one of four cache slots,
 * rebuilding starts and states by running sums. Line numbers are shifted by skipped_, the lines
 * already dropped from the first block. ThawFrom and DropFront remove blocks and then call Forget,
 * so that no cache slot keeps an index that now names another block.
 */
#include "frozen_lines.h"

#include <lz4.h>

#include <algorithm>
#include <new>

namespace {

// A block packed: the line lengths, the differences of the line states
// (neighbouring lines usually differ by a few bytes of the file) and the
// styles, all of which repeat a lot.
constexpr size_t kLengthsBytes = FrozenLines::kBlockLines * sizeof(uint32_t);
constexpr size_t kStatesBytes = FrozenLines::kBlockLines * sizeof(int32_t);

// Raw layout is lengths, then state deltas, then styles; with 1024 lines and 50000 bytes of text
// that is 4096 + 4096 + 50000 = 58192 bytes.
size_t RawSize(uint32_t textLength) { return kLengthsBytes + kStatesBytes + textLength; }

}  // namespace

// The sum is taken in 64 bits so that a huge length cannot wrap past the limit, and negative
// lengths are refused.
bool FrozenLines::Fits(intptr_t textLength) {
    return textLength >= 0 && static_cast<uint64_t>(textLength) + kLengthsBytes + kStatesBytes <= LZ4_MAX_INPUT_SIZE;
}

void FrozenLines::Freeze(const intptr_t* starts, const int32_t* states, const char* styles) {
    const uint32_t textLength = static_cast<uint32_t>(starts[kBlockLines] - starts[0]);
    std::string raw(RawSize(textLength), '\0');
    auto* lengths = reinterpret_cast<uint32_t*>(&raw[0]);
    auto* deltas = reinterpret_cast<uint32_t*>(&raw[kLengthsBytes]);
    uint32_t previous = 0;
    for (intptr_t i = 0; i < kBlockLines; ++i) {
        lengths[i] = static_cast<uint32_t>(starts[i + 1] - starts[i]);
        // Differences use unsigned wraparound, so negative states survive: states 5 then 3 store 5
        // and 0xFFFFFFFE, and Unpack's sum gives 3 again.
        deltas[i] = static_cast<uint32_t>(states[i]) - previous;
        previous = static_cast<uint32_t>(states[i]);
    }
    std::copy(styles, styles + textLength, &raw[kLengthsBytes + kStatesBytes]);
    std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
    const int size = LZ4_compress_default(raw.data(), &packed[0], static_cast<int>(raw.size()),
                                          static_cast<int>(packed.size()));
    // A failed compression is reported as running out of memory, as for the other failures.
    if (size <= 0) throw std::bad_alloc();
    const size_t at = packed_.size();
    packed_.append(packed.data(), static_cast<size_t>(size));
    // If recording the block fails, packed_ is cut back so that it and blocks_ still describe the
    // same blocks.
    try {
        blocks_.push_back({starts[0], at, static_cast<uint32_t>(size), textLength});
    } catch (...) {
        packed_.resize(at);
        throw;
    }
    textEnd_ = starts[kBlockLines];
}

void FrozenLines::Forget() const {
    for (Unpacked& slot : cache_) slot.block = -1;
}

// Finds the block in the cache, or else takes the slot with the smallest use count; empty slots
// have a count of 0, so they are filled first.
const FrozenLines::Unpacked& FrozenLines::Unpack(intptr_t block) const {
    Unpacked* slot = &cache_[0];
    for (Unpacked& cached : cache_) {
        if (cached.block == block) {
            cached.used = ++uses_;
            return cached;
        }
        if (cached.used < slot->used) slot = &cached;
    }
    const Block& b = blocks_[static_cast<size_t>(block)];
    std::string raw(RawSize(b.textLength), '\0');
    const int size = LZ4_decompress_safe(packed_.data() + b.at, &raw[0], static_cast<int>(b.packedSize),
                                         static_cast<int>(raw.size()));
    if (size != static_cast<int>(raw.size())) throw std::bad_alloc();  // never: the bytes are our own
    slot->starts.resize(kBlockLines + 1);
    slot->states.resize(kBlockLines);
    const auto* lengths = reinterpret_cast<const uint32_t*>(raw.data());
    const auto* deltas = reinterpret_cast<const uint32_t*>(raw.data() + kLengthsBytes);
    uint32_t start = 0, state = 0;
    for (intptr_t i = 0; i < kBlockLines; ++i) {
        slot->starts[static_cast<size_t>(i)] = start;
        start += lengths[i];
        state += deltas[i];
        slot->states[static_cast<size_t>(i)] = static_cast<int32_t>(state);
    }
    slot->starts[kBlockLines] = start;
    // The styles are whatever follows the two arrays of the raw buffer.
    slot->styles.assign(raw, kLengthsBytes + kStatesBytes, std::string::npos);
    slot->block = block;
    slot->used = ++uses_;
    return *slot;
}

intptr_t FrozenLines::LineStart(intptr_t line) const {
    const intptr_t block = BlockOf(line);
    return blocks_[static_cast<size_t>(block)].textStart + Unpack(block).starts[static_cast<size_t>(IndexIn(line))];
}

int32_t FrozenLines::LineState(intptr_t line) const {
    return Unpack(BlockOf(line)).states[static_cast<size_t>(IndexIn(line))];
}

const uint8_t* FrozenLines::LineStyles(intptr_t line) const {
    const Unpacked& unpacked = Unpack(BlockOf(line));
    return reinterpret_cast<const uint8_t*>(unpacked.styles.data()) + unpacked.starts[static_cast<size_t>(IndexIn(line))];
}

// upper_bound finds the first block starting after the position; the block before it holds the
// position, with 0 for anything before the first block.
intptr_t FrozenLines::LineFromPosition(intptr_t position) const {
    auto after = std::upper_bound(blocks_.begin(), blocks_.end(), position,
                                  [](intptr_t p, const Block& b) { return p < b.textStart; });
    const intptr_t block = std::max<intptr_t>(after - blocks_.begin() - 1, 0);
    const Unpacked& unpacked = Unpack(block);
    const uint32_t offset = static_cast<uint32_t>(position - blocks_[static_cast<size_t>(block)].textStart);
    const intptr_t index = std::upper_bound(unpacked.starts.begin(), unpacked.starts.end() - 1, offset) -
                           unpacked.starts.begin() - 1;
    return std::max<intptr_t>(block * kBlockLines + index - skipped_, 0);
}

intptr_t FrozenLines::ThawFrom(intptr_t line, std::vector<intptr_t>& starts, std::vector<int32_t>& states,
                               std::string& styles) {
    // A line past the end gives first equal to the block count, so nothing is handed back and
    // nothing is cut.
    const intptr_t first = std::clamp<intptr_t>(BlockOf(std::max<intptr_t>(line, 0)), 0,
                                                static_cast<intptr_t>(blocks_.size()));
    for (intptr_t block = first; block < static_cast<intptr_t>(blocks_.size()); ++block) {
        const Unpacked& unpacked = Unpack(block);
        const intptr_t textStart = blocks_[static_cast<size_t>(block)].textStart;
        // In block 0 the dropped lines are skipped, and its styles start at the first kept line.
        const size_t from = block == 0 ? static_cast<size_t>(skipped_) : 0;
        for (size_t i = from; i < static_cast<size_t>(kBlockLines); ++i) {
            starts.push_back(textStart + unpacked.starts[i]);
            states.push_back(unpacked.states[i]);
        }
        styles.append(unpacked.styles, unpacked.starts[from], std::string::npos);
    }
    const intptr_t firstLine = std::max<intptr_t>(first * kBlockLines - skipped_, 0);
    if (first < static_cast<intptr_t>(blocks_.size())) {
        // With nothing left held, TextEnd falls to 0, which Freeze allows when nothing is held.
        textEnd_ = first == 0 ? 0 : blocks_[static_cast<size_t>(first)].textStart;
        packed_.resize(blocks_[static_cast<size_t>(first)].at);
        blocks_.resize(static_cast<size_t>(first));
    }
    if (first == 0) skipped_ = 0;
    Forget();
    return firstLine;
}

void FrozenLines::DropFront(intptr_t lines, intptr_t bytes) {
    skipped_ += lines;
    // Only whole blocks are erased: skipped_ 2500 erases two blocks and leaves skipped_ at 452;
    // the other offsets in packed_ move down by the bytes cut.
    const size_t whole = std::min(static_cast<size_t>(skipped_ / kBlockLines), blocks_.size());
    if (whole > 0) {
        const size_t cut = whole < blocks_.size() ? blocks_[whole].at : packed_.size();
        packed_.erase(0, cut);
        blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<ptrdiff_t>(whole));
        for (Block& block : blocks_) block.at -= cut;
        skipped_ -= static_cast<intptr_t>(whole) * kBlockLines;
    }
    for (Block& block : blocks_) block.textStart -= bytes;
    textEnd_ -= bytes;
    // Without this reset, Count would return minus skipped_ once every block is gone.
    if (blocks_.empty()) skipped_ = 0;
    Forget();
}

// The line starts, line states and styles of a listing's older lines, kept
// compressed a block of lines at a time. Once a line lies far enough behind
// the end, nothing a template does changes it any more; compressed, its
// starts, state and styles take a few bytes instead of one byte per
// character and twelve per line, so that a listing of millions of lines
// costs little more than its text. The fold levels and display flags stay
// outside, as the fold commands read and change them all the time.
//
// Lines count from the first line held here; positions are the listing's,
// as given to Freeze.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "mapped_vector.h"

class FrozenLines {
public:
    static constexpr intptr_t kBlockLines = 1024;

    intptr_t Count() const { return static_cast<intptr_t>(blocks_.size()) * kBlockLines - skipped_; }
    // Where the text after the last line held here starts.
    intptr_t TextEnd() const { return textEnd_; }

    // Whether a block of kBlockLines lines over `textLength` bytes fits the
    // compressor; the lines stay where they are when not.
    static bool Fits(intptr_t textLength);
    // Takes the next block: kBlockLines + 1 starts (the last is where the
    // next line starts), kBlockLines states and the styles of the text from
    // starts[0] to starts[kBlockLines]. starts[0] must be TextEnd(), unless
    // nothing is held. Throws std::bad_alloc when memory runs out, holding
    // what it held.
    void Freeze(const intptr_t* starts, const int32_t* states, const char* styles);

    intptr_t LineStart(intptr_t line) const;
    int32_t LineState(intptr_t line) const;
    // The styles of the text from the line's start to its end (line end
    // included). Valid until the next call on this object.
    const uint8_t* LineStyles(intptr_t line) const;
    // The line that holds `position`, which lies before TextEnd().
    intptr_t LineFromPosition(intptr_t position) const;

    // Gives back the lines from the block that holds `line` to the last,
    // appended to the three arrays (absolute starts without the final one,
    // states, the styles of their text), and holds them no more. Returns
    // the first line given back.
    intptr_t ThawFrom(intptr_t line, std::vector<intptr_t>& starts, std::vector<int32_t>& states,
                      std::string& styles);
    // The first `lines` lines and `bytes` bytes of text leave the listing;
    // every position moves down by `bytes`.
    void DropFront(intptr_t lines, intptr_t bytes);

private:
    struct Block {
        intptr_t textStart;  // where the block's first line starts, dropped or not
        size_t at;           // its compressed bytes in packed_
        uint32_t packedSize;
        uint32_t textLength;
    };
    // One block's arrays, unpacked: kBlockLines + 1 starts from the block's
    // text start, the states, the styles of its text.
    struct Unpacked {
        intptr_t block = -1;
        uint64_t used = 0;
        std::vector<uint32_t> starts;
        std::vector<int32_t> states;
        std::string styles;
    };

    intptr_t BlockOf(intptr_t line) const { return (line + skipped_) / kBlockLines; }
    intptr_t IndexIn(intptr_t line) const { return (line + skipped_) % kBlockLines; }
    const Unpacked& Unpack(intptr_t block) const;
    void Forget() const;

    std::vector<Block> blocks_;
    MappedVector<char> packed_;
    intptr_t skipped_ = 0;  // lines of the first block dropped already
    intptr_t textEnd_ = 0;
    // The blocks read last; the screen and a writer read a few blocks over
    // and over.
    static constexpr int kCached = 4;
    mutable Unpacked cache_[kCached];
    mutable uint64_t uses_ = 0;
};

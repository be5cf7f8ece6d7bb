/*
 * Tracks a stack of open folds, each holding the path and key lengths at its header and the counts
 * of names already seen under it. Enter cuts the current path back to the innermost fold the line
 * stays inside, Name appends its segment, and Open pushes the current lengths for the lines below.
 */
#include "field_paths.h"

#include <string_view>

size_t FieldPaths::Enter(int level) {
    size_t closed = 0;
    // A fold at this level or deeper cannot contain the line, so it is closed.
    while (!open_.empty() && open_.back().level >= level) {
        open_.pop_back();
        ++closed;
    }
    foldPath_ = open_.empty() ? 0 : open_.back().pathLength;
    foldKey_ = open_.empty() ? 0 : open_.back().keyLength;
    path_.resize(foldPath_);
    key_.resize(foldKey_);
    return closed;
}

std::unordered_map<uint64_t, uint32_t>& FieldPaths::Seen() { return open_.empty() ? topSeen_ : open_.back().seen; }

void FieldPaths::Name(const std::string& segment) {
    if (segment.empty()) return;
    if (foldPath_) path_ += '/';
    path_ += segment;
    if (!keyed_) return;
    if (foldKey_) key_ += '/';
    key_ += segment;
    // Hashes stand for the names: a fold of a million records keeps a
    // number per name, not the names.
    uint32_t earlier = Seen()[std::hash<std::string_view>()(segment)]++;
    // The third "id" under one fold finds 2 earlier ones and gets the key ".../id#2".
    if (earlier) key_ += '#' + std::to_string(earlier);
}

void FieldPaths::Open(int level) {
    open_.push_back({level, path_.size(), key_.size(), {}});
    foldPath_ = path_.size();
    foldKey_ = key_.size();
}

size_t FieldPaths::CloseAll() { return Enter(-1); }

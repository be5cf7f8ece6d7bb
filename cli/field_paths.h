// Where each listing line lies among the folds: the folds it closes, and the
// path of names that addresses its field ("IHDR/Width", "Section[3]/sh_name").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

class FieldPaths {
public:
    // With `keyed`, each path also gets a key that tells apart fields of
    // the same path under one fold ("id", "id#1", ...), for matching the
    // fields of two listings.
    explicit FieldPaths(bool keyed = false) : keyed_(keyed) {}

    // The next line lies at fold depth `level`: closes the open folds it
    // is not inside and answers how many.
    size_t Enter(int level);
    // The line's field has this segment (its name, with "[index]" when it
    // has one); Path() and Key() are then its own until the next Enter.
    // An empty segment is a line without a name: it has the path of the
    // fold it lies in and adds nothing to its children's paths.
    void Name(const std::string& segment);
    // The line heads a fold at `level`: the lines below it lie under its path.
    void Open(int level);
    // Every fold still open is closed; answers how many.
    size_t CloseAll();

    const std::string& Path() const { return path_; }
    const std::string& Key() const { return key_; }

private:
    struct Fold {
        int level;
        size_t pathLength, keyLength;
        std::unordered_map<uint64_t, uint32_t> seen;  // segment's hash -> fields of it so far
    };
    std::unordered_map<uint64_t, uint32_t>& Seen();

    bool keyed_;
    std::vector<Fold> open_;
    std::unordered_map<uint64_t, uint32_t> topSeen_;
    std::string path_, key_;            // the current line's
    size_t foldPath_ = 0, foldKey_ = 0;  // the lengths that are the innermost fold's
};

// Picking a template by the file's contents: each template may declare, in
// its opening comment block, the byte patterns and file name extensions of
// the files it reads, and the parameters it takes:
//
//   -- PNG image: ...
//   -- magic: 0 89 50 4E 47 0D 0A 1A 0A
//   -- extensions: png apng
//   -- param: limit the most chunks listed (default 20000; all: every one)
//
// A pattern is hex byte pairs, ?? for any byte and "quoted ASCII", all
// consecutive from OFFSET (decimal or 0x hex). A template without a pattern
// may ask with "content: text" that a file be text before its extensions
// pick it. The module itself reads these lines as plain comments.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

struct Magic {
    uint32_t offset = 0;
    std::vector<int> pattern;  // byte values, -1 for any byte
    std::string text;          // the pattern as written
    int Specificity() const;   // bytes that must match
    uint64_t End() const { return (uint64_t)offset + pattern.size(); }
};

struct TemplateSignatures {
    std::vector<Magic> magics;
    std::vector<std::string> extensions;  // lower case, without dots
    bool textOnly = false;                // "content: text"
    std::vector<std::string> params;      // "NAME TEXT", as declared
    std::vector<std::string> problems;    // lines that could not be read
};

struct TemplateFolder {
    std::string path;    // absolute, without "." and ".." steps or links
    const char* origin;  // "user", "installed", or "" for the only folder
};

struct TemplateEntry {
    std::string name;         // as the list shows it: the file name without its extension
    std::string description;  // the first line's text, control characters as dots
    std::string path;         // the folder's path, then the path below it
    size_t folder;            // index into the folders searched, in their order
    TemplateSignatures signatures;
};

// Reads the signatures of the template file at `path` (only its opening
// comment block).
TemplateSignatures ReadTemplateSignatures(const char* path);
// Reads one "magic:" line's value (after the colon); false with `problem`
// set when it is malformed.
bool ParseMagic(const std::string& text, Magic& magic, std::string& problem);

struct Detection {
    int chosen = -1;              // index into the entries, -1 when none matches
    std::vector<int> others;      // further matches, best first
};

// The bytes of `file` from `start` that the entries' patterns look at; at
// least enough to tell text from binary.
std::vector<unsigned char> ReadDetectionBytes(const std::string& file, uint64_t start,
                                              const std::vector<TemplateEntry>& entries);
// The most specific magic wins; on a tie a template whose extension matches
// too, then the earlier folder (the user's before the installed one), then
// the order of the list. An extension alone picks a template only when the
// template declares no magic, and is text when it asks for text.
Detection DetectTemplate(const std::vector<TemplateEntry>& entries, const std::vector<unsigned char>& head,
                         const std::string& fileName);
// Why `entry` matches: its pattern and offset, its extension, or "".
std::string MatchReason(const TemplateEntry& entry, const std::vector<unsigned char>& head,
                        const std::string& fileName);

// --detect: the choice and why, with the folder it was found in, and the
// other matches, for the file read from `path` and called `file` (whose
// extension counts). True when a template matched.
bool ReportDetection(FILE* out, const std::vector<TemplateFolder>& folders, const std::vector<TemplateEntry>& entries,
                     const std::string& path, const std::string& file, uint64_t start);

// The signature lines of a template for --list, each indented, or "".
std::string DescribeSignatures(const TemplateSignatures& signatures, bool withParams);

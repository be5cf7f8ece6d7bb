// Picking a template by the file's contents: each template may declare, in
// its opening comment block, the byte patterns and file name extensions of
// the files it reads:
//
//   -- PNG image: ...
//   -- magic: 0 89 50 4E 47 0D 0A 1A 0A
//   -- extensions: png apng
//
// A pattern is hex byte pairs, ?? for any byte and "quoted ASCII", all
// consecutive from OFFSET (decimal or 0x hex). The module itself reads these
// lines as plain comments.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "desktop.h"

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
    std::vector<std::string> problems;    // lines that could not be read
};

// Reads the signatures of the template file at `path` (only its opening
// comment block).
TemplateSignatures ReadTemplateSignatures(const char* path);
// Reads one "magic:" line's value (after the colon); false with `problem`
// set when it is malformed.
bool ParseMagic(const std::string& text, Magic& magic, std::string& problem);

struct DetectionCandidate {
    std::string name;
    std::string path;
    TemplateSignatures signatures;
};

struct Detection {
    int chosen = -1;              // index into the candidates, -1 when none matches
    const Magic* magic = nullptr; // the matching pattern, when chosen by magic
    std::string extension;        // the matching extension, when one matched
    std::vector<int> others;      // further matches, best first
};

// The bytes of `file` from `start` that the candidates' patterns look at.
std::vector<unsigned char> ReadDetectionBytes(const std::string& file, uint64_t start,
                                              const std::vector<DetectionCandidate>& candidates);
// The most specific magic wins; on a tie a template whose extension matches
// too, then the one listed first. Extensions alone decide only when no
// template's magic matches.
Detection DetectTemplate(const std::vector<DetectionCandidate>& candidates,
                         const std::vector<unsigned char>& head, const std::string& fileName);

// The command's use: the file, where the template starts reading, and
// whether to report the choice instead of running.
void EnableTemplateDetection(const std::string& file, uint64_t start, bool reportOnly);
bool DetectionReportOnly();
// The template the file's signature picks among the browser's rows, or
// NULL. With --detect, prints the choice and why to `out` instead.
const char* DetectTemplateAmong(const TemplateRow* rows, int count);
void ReportDetection(FILE* out, const TemplateRow* rows, int count, const char* remembered);
// Whether a template matched in the last report.
bool DetectionFound();
// The signature lines of a template for --list, each indented, or "".
std::string DescribeSignatures(const char* path);

// Small helpers for the data stream tests: run a template, take its printed
// output or the error that ended it.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "fieldscope_run.h"

// Lua helpers every stream template may use: hex(s) spells a string in hex,
// value(item) is a bit item's Data as a number (exact up to 2^53).
inline const char* StreamPrelude() {
    return "local function hex(s) return (s:gsub('.', function(c) return string.format('%02X', c:byte()) end)) end\n"
           "local function value(d) local v = 0 for i = 8, 1, -1 do v = v * 256 + d.Data:byte(i) end return v end\n"
           "local function at() local p = GetFilePosition() return p.Offset .. ':' .. p.Bit end\n";
}

// The printed lines of a template that must run to its end.
inline std::string Printed(const std::string& body, const std::string& file, const RunOptions& options = {}) {
    RunResult run = RunTemplate(StreamPrelude() + body, file, options);
    EXPECT_TRUE(run.ranToEnd) << run.Text();
    std::string text = run.Text();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The message of the error that ended the template.
inline std::string ErrorOf(const std::string& body, const std::string& file, const RunOptions& options = {}) {
    RunResult run = RunTemplate(StreamPrelude() + body, file, options);
    EXPECT_FALSE(run.ranToEnd) << run.Text();
    return run.lines.empty() ? std::string() : run.LastLine().text;
}

// Makes the host's reads come back short (or fail) for one test.
class ReadFaults {
public:
    ReadFaults(uint64_t endOfReads, int32_t failure = 0) { HexEditor::SimulateReadFaults(endOfReads, failure); }
    ~ReadFaults() { HexEditor::SimulateReadFaults(~(uint64_t)0, 0); }
};

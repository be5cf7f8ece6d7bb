// The JSON form of a listing line, shared by the command and the Windows
// test host so that both write exactly the same format.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// A byte string as JSON text, each byte as the character of the same number.
std::string JsonString(const std::string& bytes);
// The same added to `out`.
void AppendJsonString(std::string& out, const char* text, size_t length);
void AppendDecimal(std::string& out, long long value);

// One listing line (numbered from 1): its state, its Scintilla fold level,
// its text without the line end, and one style per byte of text.
void WriteJsonLine(FILE* out, intptr_t number, int32_t state, int32_t level, const std::string& text,
                   const uint8_t* styles);
// The same line added to `out`, the form the command writes through its
// own buffer.
void AppendJsonLine(std::string& out, intptr_t number, int32_t state, int32_t level, const char* text,
                    size_t length, const uint8_t* styles);

// One dialog a template or the module showed, with the user's answer; a
// choice also carries its entries and the one marked when it opened.
void WriteJsonDialog(FILE* out, const std::string& kind, const std::string& caption, const std::string& text,
                     const std::string& answer, const std::vector<std::string>& items, int preselect);

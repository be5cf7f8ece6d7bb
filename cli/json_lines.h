// The JSON form of a listing line, shared by the command and the Windows
// test host so that both write exactly the same format.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

// A byte string as JSON text, each byte as the character of the same number.
std::string JsonString(const std::string& bytes);

// One listing line (numbered from 1): its state, its Scintilla fold level,
// its text without the line end, and one style per byte of text.
void WriteJsonLine(FILE* out, intptr_t number, int32_t state, int32_t level, const std::string& text,
                   const uint8_t* styles);

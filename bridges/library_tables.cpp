// The four registration tables, each ended by an empty entry.
#include "library_tables.h"

#define FIELDSCOPE_TABLE_ROW(name) {#name, Lua##name},

const luaL_Reg StreamLibrary[] = {FIELDSCOPE_STREAM_LIBRARY(FIELDSCOPE_TABLE_ROW){NULL, NULL}};
const luaL_Reg NumberLibrary[] = {FIELDSCOPE_NUMBER_LIBRARY(FIELDSCOPE_TABLE_ROW){NULL, NULL}};
const luaL_Reg TextConversionLibrary[] = {FIELDSCOPE_TEXT_CONVERSION_LIBRARY(FIELDSCOPE_TABLE_ROW){NULL, NULL}};
const luaL_Reg OutputLibrary[] = {FIELDSCOPE_OUTPUT_LIBRARY(FIELDSCOPE_TABLE_ROW){NULL, NULL}};

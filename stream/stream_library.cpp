// The data stream library: reading bits and bytes, moving the cursor, scanning.
#include "library_tables.h"
#include "stream_functions.h"

// Maps each Lua name to its C function; the closing NULL pair ends the list, as luaL_Reg arrays
// require. A new stream function needs an entry here and a definition in the file for its job.
const luaL_Reg StreamLibrary[] = {
    {"ReadBits", LuaReadBits},
    {"ReadBytes", LuaReadBytes},
    {"PeekBits", LuaPeekBits},
    {"PeekBytes", LuaPeekBytes},
    {"Align", LuaAlign},
    {"SkipBits", LuaSkipBits},
    {"SkipBytes", LuaSkipBytes},
    {"GetFilePosition", LuaGetFilePosition},
    {"SetFilePosition", LuaSetFilePosition},
    {"Seek", LuaSeek},
    {"BytesTillEOF", LuaBytesTillEOF},
    {"AsciizStringLength", LuaAsciizStringLength},
    {"UnicodeStringLength", LuaUnicodeStringLength},
    {"FindMasked8", LuaFindMasked8},
    {"FindMasked16", LuaFindMasked16},
    {"FindMasked32", LuaFindMasked32},
    {"UpdateAddress", LuaUpdateAddress},
    {"ReverseBits", LuaReverseBits},
    {"Bit0First", LuaBit0First},
    {"Bit7First", LuaBit7First},
    {NULL, NULL},
};

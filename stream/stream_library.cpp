// The data stream library: reading bits and bytes, moving the cursor, scanning.
#include "library_tables.h"

const luaL_Reg StreamLibrary[] = {
    {NULL, NULL},
};

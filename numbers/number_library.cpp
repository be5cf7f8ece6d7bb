// The number library and the text conversion table.
#include "library_tables.h"

const luaL_Reg NumberLibrary[] = {
    {NULL, NULL},
};

const luaL_Reg TextConversionLibrary[] = {
    {NULL, NULL},
};

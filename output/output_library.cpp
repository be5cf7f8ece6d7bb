// The output library: styled text, declarations, comments, folding, dialogs.
#include "library_tables.h"

const luaL_Reg OutputLibrary[] = {
    {NULL, NULL},
};

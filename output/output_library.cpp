// The output library: styled text, declarations, comments, folding, dialogs.
#include "library_tables.h"
#include "output_functions.h"

// Maps each Lua name that templates call to its C function, drawn from the files for plain text,
// declarations and comments, folding and indentation, and dialogs. The string, not the C name, is
// what scripts see, so renaming an entry breaks templates that use it. The closing pair of nulls
// ends the list, as luaL_Reg arrays require.
const luaL_Reg OutputLibrary[] = {
    {"SetStyleColors", LuaSetStyleColors},
    {"PrintDoubleQuotedString", LuaPrintDoubleQuotedString},
    {"PrintSingleQuotedString", LuaPrintSingleQuotedString},
    {"BlockComment", LuaBlockComment},
    {"PrintSLCommentNA", LuaPrintSLCommentNA},
    {"PrintSLComment", LuaPrintSLComment},
    {"PrintWarningComment", LuaPrintWarningComment},
    {"PrintMLComment", LuaPrintMLComment},
    {"PrintType", LuaPrintType},
    {"PrintName", LuaPrintName},
    {"PrintPunctuation", LuaPrintPunctuation},
    {"PrintNumber", LuaPrintNumber},
    {"CrLf", LuaCrLf},
    {"UnCrLf", LuaUnCrLf},
    {"StartFolding", LuaStartFolding},
    {"EndFolding", LuaEndFolding},
    {"HideFoldings", LuaHideFoldings},
    {"IncIndent", LuaIncIndent},
    {"DecIndent", LuaDecIndent},
    {"WarningBox", LuaWarningBox},
    {"ErrorBox", LuaErrorBox},
    {"YesNoBox", LuaYesNoBox},
    {"AlignToColumn", LuaAlignToColumn},
    {"HideAddressBar", LuaHideAddressBar},
    {"Choice", LuaChoice},
    {NULL, NULL},
};

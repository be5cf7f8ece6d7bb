// The Scintilla messages, flags and records that the module sends through the
// viewer's direct function. Numbers are Scintilla's documented ones.
#pragma once

#include <stdint.h>

enum ScintillaMessage : unsigned {
    SCI_GETCURRENTPOS = 2008,
    SCI_GOTOPOS = 2025,
    SCI_SETLINESTATE = 2092,
    SCI_GETLINESTATE = 2093,
    SCI_GETCOLUMN = 2129,
    SCI_GETSELECTIONSTART = 2143,
    SCI_GETSELECTIONEND = 2145,
    SCI_FINDTEXT = 2150,
    SCI_GETLINECOUNT = 2154,
    SCI_SETSEL = 2160,
    SCI_GETSELTEXT = 2161,
    SCI_GETTEXTRANGE = 2162,
    SCI_LINEFROMPOSITION = 2166,
    SCI_GETTEXTLENGTH = 2183,
    SCI_GETFOLDLEVEL = 2223,
    SCI_GETFOLDEXPANDED = 2230,
    SCI_TOGGLEFOLD = 2231,
    SCI_ENSUREVISIBLE = 2232,
    SCI_SETMARGINTYPEN = 2240,
    SCI_SETMARGINWIDTHN = 2242,
    SCI_GETMARGINWIDTHN = 2243,
    SCI_SETMARGINSENSITIVEN = 2246,
    SCI_WORDSTARTPOSITION = 2266,
    SCI_WORDENDPOSITION = 2267,
    SCI_TEXTWIDTH = 2276,
    SCI_HOME = 2312,
    SCI_DOCUMENTSTART = 2316,
    SCI_DELETEBACK = 2326,
    SCI_SETSTATUS = 2382,
    SCI_GETSTATUS = 2383,
    SCI_DELLINELEFT = 2395,
};

// SCI_GETSTATUS: the control could not get the memory a request needed.
enum : int { SC_STATUS_BADALLOC = 2 };

enum : unsigned { SCN_MARGINCLICK = 2010 };

// Fold levels: the level number lives in the low 12 bits, counted from a base.
enum : int32_t {
    SC_FOLDLEVELBASE = 0x400,
    SC_FOLDLEVELWHITEFLAG = 0x1000,
    SC_FOLDLEVELHEADERFLAG = 0x2000,
    SC_FOLDLEVELNUMBERMASK = 0x0FFF,
};

enum : int { SCFIND_WHOLEWORD = 2, SCFIND_MATCHCASE = 4 };

enum : int { SC_MARGIN_TEXT = 4 };

// Positions in the two range records are C longs, as Scintilla declares them.
struct SciCharacterRange {
    long cpMin;
    long cpMax;
};

struct SciTextRange {
    SciCharacterRange chrg;
    char* lpstrText;
};

struct SciTextToFind {
    SciCharacterRange chrg;
    const char* lpstrText;
    SciCharacterRange chrgText;
};

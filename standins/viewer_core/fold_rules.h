// How the viewer stand-ins fold, in one place for the Linux listing document
// and the Windows Scintilla control: which line becomes a header, which
// levels lines get, and which of the viewer's fold errors a request meets.
// The rules are described at the top of viewer_core.cpp.
#pragma once

#include <stdint.h>

#include <vector>

// The header line of each open fold, innermost last.
typedef std::vector<intptr_t> OpenFolds;

// A fold level to store on the lines line..lastLine; line -1 when nothing
// changes.
struct FoldLevelChange {
    intptr_t line = -1;
    intptr_t lastLine = -1;
    int32_t level = 0;
};

// The deepest nesting: every level has to fit in a Scintilla fold level.
int MaxFoldDepth();

// The level of a line that begins while `open` are open.
int32_t NewLineFoldLevel(const OpenFolds& open);

// Opens a fold on the caret's line; 0 or the viewer's error code.
int32_t StartFoldAt(OpenFolds& open, intptr_t caretLine, FoldLevelChange& change);

// Closes the innermost fold. `freshLine`: the caret stands at the start of
// an empty last line. 0 or the viewer's error code; the fold is closed either way.
int32_t EndFoldAt(OpenFolds& open, intptr_t caretLine, bool freshLine, FoldLevelChange& change);

#include "fold_rules.h"

#include "scintilla.h"
#include "viewer_interface.h"

int MaxFoldDepth() { return SC_FOLDLEVELNUMBERMASK - SC_FOLDLEVELBASE; }

int32_t NewLineFoldLevel(const OpenFolds& open) { return SC_FOLDLEVELBASE + (int32_t)open.size(); }

int32_t StartFoldAt(OpenFolds& open, intptr_t caretLine, FoldLevelChange& change) {
    if ((int)open.size() >= MaxFoldDepth()) return GLYPHON_ERR_FOLDINGOVERFLOW;
    // A second fold on the same line keeps the first one's level; ending it reports the duplicate.
    if (open.empty() || open.back() != caretLine) {
        change.line = change.lastLine = caretLine;
        change.level = NewLineFoldLevel(open) | SC_FOLDLEVELHEADERFLAG;
    }
    open.push_back(caretLine);
    return 0;
}

int32_t EndFoldAt(OpenFolds& open, intptr_t caretLine, bool freshLine, FoldLevelChange& change) {
    if (open.empty()) return GLYPHON_ERR_FOLDINGUNDERFLOW;
    intptr_t header = open.back();
    open.pop_back();
    intptr_t last = freshLine ? caretLine - 1 : caretLine;
    // The fold closes whatever the outcome: the fresh line after it is back
    // at the outer depth.
    if (freshLine) {
        change.line = change.lastLine = caretLine;
        change.level = NewLineFoldLevel(open);
    }
    if (caretLine < header) return GLYPHON_ERR_BADFOLDINGSEQUENCE;
    if (!open.empty() && open.back() == header) return GLYPHON_ERR_DUPLICATEFOLDING;
    if (last <= header) {
        // A fold of its header alone: the header becomes a plain line again,
        // and so does a fresh line after it.
        change.line = header;
        if (!freshLine) change.lastLine = header;
        change.level = NewLineFoldLevel(open);
        return GLYPHON_ERR_SINGLELINEFOLDING;
    }
    return 0;
}

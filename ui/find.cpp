/*
 * Handles the Find command and find-again over the Scintilla listing. FindCommand fills Find.text
 * from the selection or the word at the caret, runs the find dialog and then searches forward from
 * the caret. FindAgain reuses the stored text when an earlier dialog was accepted and the text is
 * not empty; otherwise it asks again. Each search uses the whole-word and match-case settings,
 * selects the match and scrolls its line into view.
 */
#include "find.h"

#include <string.h>

#include "scintilla.h"
#include "system_layer.h"
#include "viewer_calls.h"
#include "viewer_window.h"

FindState Find;

// Takes over the selection, or else the word at the caret, when it fits;
// a longer text leaves the field empty rather than cut.
static void PrefillFindText(char* text, size_t size) {
    text[0] = '\0';
    intptr_t start = SciCall(SCI_GETSELECTIONSTART);
    intptr_t end = SciCall(SCI_GETSELECTIONEND);
    if (start != end) {
        // The length plus its terminator must fit, or the field stays empty: with the 2048-byte
        // buffer, a 2048-character selection needs 2049 bytes and is not taken.
        if ((size_t)(end - start + 1) >= size) return;
        // A rectangular selection copies more than its extent; it must fit too.
        if (SciCall(SCI_GETSELTEXT) >= (intptr_t)size) return;
        SciCall(SCI_GETSELTEXT, 0, reinterpret_cast<intptr_t>(text));
        return;
    }
    intptr_t caret = SciCall(SCI_GETCURRENTPOS);
    intptr_t wordStart = SciCall(SCI_WORDSTARTPOSITION, (uintptr_t)caret, 1);
    intptr_t wordEnd = SciCall(SCI_WORDENDPOSITION, (uintptr_t)caret, 1);
    // A caret between non-word characters gives an empty word, which leaves the field empty.
    if (wordEnd == wordStart || (size_t)(wordEnd - wordStart + 1) >= size) return;
    SciTextRange range = {{(long)wordStart, (long)wordEnd}, text};
    SciCall(SCI_GETTEXTRANGE, 0, reinterpret_cast<intptr_t>(&range));
}

static void SearchListing(bool forward) {
    int flags = (Find.wholeWord ? SCFIND_WHOLEWORD : 0) | (Find.matchCase ? SCFIND_MATCHCASE : 0);
    SciTextToFind search;
    search.chrg.cpMin = (long)SciCall(SCI_GETCURRENTPOS);
    // A range whose end is before its start makes Scintilla search backward from the caret.
    search.chrg.cpMax = forward ? (long)SciCall(SCI_GETTEXTLENGTH) : 0;
    search.lpstrText = Find.text;
    search.chrgText.cpMin = search.chrgText.cpMax = 0;
    if (SciCall(SCI_FINDTEXT, (uintptr_t)flags, reinterpret_cast<intptr_t>(&search)) == -1) return;
    // The caret goes to the match end going forward and to its start going backward, so the next
    // search in the same direction starts past this match.
    if (forward)
        SciCall(SCI_SETSEL, (uintptr_t)search.chrgText.cpMin, search.chrgText.cpMax);
    else
        SciCall(SCI_SETSEL, (uintptr_t)search.chrgText.cpMax, search.chrgText.cpMin);
    SciCall(SCI_ENSUREVISIBLE, (uintptr_t)SciCall(SCI_LINEFROMPOSITION, (uintptr_t)SciCall(SCI_GETCURRENTPOS)));
}

static void AskAndSearch(bool forward) {
    PrefillFindText(Find.text, sizeof Find.text);
    if (!RunFindDialog(ViewerWindow)) return;
    // Set only after the dialog is accepted, so a cancelled first dialog does not enable
    // repeating.
    Find.repeatable = true;
    SearchListing(forward);
}

void FindCommand() { AskAndSearch(true); }

void FindAgain(bool forward) {
    if (Find.repeatable && Find.text[0])
        SearchListing(forward);
    else
        AskAndSearch(forward);
}

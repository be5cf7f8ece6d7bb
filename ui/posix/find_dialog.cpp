// The find dialog on the desktop stand-in: the host answers for the user. As
// with the Windows dialog, Cancel keeps the text and the flags too.
#include "find.h"
#include "system_layer.h"

bool RunFindDialog(HWND owner) {
    BOOL wholeWord = Find.wholeWord, matchCase = Find.matchCase;
    int result = AskFindText(owner, Find.text, sizeof Find.text, &wholeWord, &matchCase);
    Find.text[sizeof Find.text - 1] = '\0';
    Find.wholeWord = wholeWord != FALSE;
    Find.matchCase = matchCase != FALSE;
    return result == IDOK && Find.text[0] != '\0';
}

// The controls the module's dialogs need on the terminal screen, where no
// control library stands ready as on Windows: a field to type in, a list to
// choose from, and the keys every dialog answers alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "desktop_terminal.h"

// A one-line field. It holds characters (code points) and gives its text in
// the ANSI code page, taking only characters the code page has. Text put in
// starts selected, so that typing replaces it, as the Windows field does.
class EditField {
public:
    explicit EditField(size_t limit) : limit_(limit) {}

    void SetText(const char* ansi);
    std::string Text() const;
    bool Empty() const { return text_.empty(); }

    // True when the key or character was the field's; `changed` says
    // whether the text changed.
    bool Key(WPARAM key, bool& changed);
    bool Character(uint32_t character, bool& changed);
    // Draws the field and, when it has the focus, puts the cursor in it.
    void Draw(HWND window, int x, int y, int width, bool focused);
    // A click in the field, `column` cells from its start.
    void Click(int column);

private:
    bool Fits(const std::vector<uint32_t>& text) const;
    void DropSelection();

    std::vector<uint32_t> text_;
    size_t caret_ = 0;
    bool selected_ = false;
    size_t limit_;  // bytes in the ANSI code page
    size_t scroll_ = 0;
};

// Which entry of a list is chosen and which are shown; the dialog draws
// the rows.
struct ListPosition {
    int count = 0;
    int selected = -1;
    int top = 0;

    // Arrows, Page Up and Down, Home and End on a list of `rows` rows; true
    // when the key was the list's.
    bool Key(WPARAM key, int rows);
    void Wheel(int delta, int rows);
    void Select(int index, int rows);
    // Keeps the chosen entry within the rows shown.
    void Show(int rows);
};

// Enter and Esc as the dialog manager turns them into commands (IDOK and
// IDCANCEL, sent to the dialog at once, so that a dialog that closes on
// them takes their characters along); false for any other key.
bool DialogKey(HWND dialog, WPARAM key);

// Draws text in the ANSI code page in lines no wider than `width`, at most
// `rows` of them; returns how many it took. With no window it only counts.
int DrawWrapped(HWND window, int x, int y, int width, int rows, const char* text, const TerminalLook* look);

// Whether a click landed on a button drawn at (x, y) with this text.
bool OnButton(LPARAM where, int x, int y, const char* text);

// The viewer plug-in's request protocol, its style records, its own control
// messages and its notifications. The plug-in runs a dialog window that holds
// a Scintilla control; text work goes to the control through the direct
// function.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

enum : uint32_t {
    VIEW_RUN = 0,
    VIEW_END = 1,
    VIEW_GET_INFO = 2,
    VIEW_SET_STYLE = 3,
    VIEW_SET_INDENT = 4,
    VIEW_INDENT_MORE = 5,
    VIEW_INDENT_LESS = 6,
    VIEW_APPEND = 7,
    VIEW_SET_STYLE_ATTRS = 8,
    VIEW_DEFINE_STYLES = 11,
    VIEW_VERSION_MAJOR = 13,
    VIEW_VERSION_MINOR = 14,
    VIEW_FOLD_START = 15,
    VIEW_FOLD_END = 16,
    VIEW_HIDE_FOLDS = 17,
    VIEW_APPEND_STYLED = 18,
};

enum : int32_t {
    GLYPHON_ERR_FOLDINGOVERFLOW = -2001,
    GLYPHON_ERR_FOLDINGUNDERFLOW = -2002,
    GLYPHON_ERR_BADFOLDINGSEQUENCE = -2004,
    GLYPHON_ERR_SINGLELINEFOLDING = -2005,
    GLYPHON_ERR_DUPLICATEFOLDING = -2006,
};

// End codes of the viewer window.
enum : int32_t { VIEW_END_GOTO = (int32_t)0x80000000, VIEW_END_EXIT = 0, VIEW_END_INIT_FAILED = -2 };

// The viewer's own messages, sent through the direct function.
enum : unsigned {
    VIEWM_MATCH_BRACE = 2500,
    VIEWM_SET_KEY_HOOK = 2502,
    VIEWM_EXPAND_FOLD = 2504,
    VIEWM_CONTRACT_FOLD = 2505,
};

// The control's margin that shows each line's offset, the address bar; its
// width is 0 when the listing has none.
enum : int { VIEW_ADDRESS_BAR = 3 };

// WM_NOTIFY code sent before text lands on a new listing line.
enum : UINT { VIEWN_NEWLINE = 2503 };

enum : uint32_t { STYLE_MASK_ALL = 0x1FF, STYLE_MASK_COLOURS = 0x180 };

struct StyleRecord {
    uint32_t style;
    uint32_t mask;
    const char* font;
    uint32_t size;
    uint32_t bold;
    uint32_t italic;
    uint32_t fore;  // 0x00BBGGRR
    uint32_t back;
};

struct StyleTable {
    const StyleRecord* first;
    uint32_t count;
};

typedef intptr_t (*SciDirectFunction)(void* pointer, unsigned message, uintptr_t wparam,
                                      intptr_t lparam);

// Called for each key message before the viewer handles it; storing 0 through
// `message` drops the message.
typedef intptr_t (*ViewKeyHook)(void* first, UINT* message, WPARAM* wparam, LPARAM last);

// The record that WM_NOTIFY carries from the control window: the line start
// position at byte 12 and the margin number at byte 32 on the 32-bit build.
struct ViewNotification {
    NMHDR header;
    intptr_t position;
    int32_t reserved[4];
    int32_t margin;
};

struct ViewRequest {
    uint32_t size;
    uint32_t op;
    union {
        DLGPROC windowProc;  // VIEW_RUN
        int32_t endCode;     // VIEW_END
        struct {
            HWND owner;
            HWND viewer;
            HWND control;
            uint32_t reserved20;
            uint32_t reserved24;
            SciDirectFunction directFunction;
            void* directPointer;
        } info;                     // VIEW_GET_INFO
        uint32_t style;             // VIEW_SET_STYLE
        uint32_t indent;            // VIEW_SET_INDENT
        const char* text;           // VIEW_APPEND
        struct {
            const char* text;
            uint32_t length;
            uint32_t style;
        } styled;                   // VIEW_APPEND_STYLED
        StyleRecord styleAttrs;     // VIEW_SET_STYLE_ATTRS
        const StyleTable* styles;   // VIEW_DEFINE_STYLES
        uint32_t hideFolds;         // VIEW_HIDE_FOLDS
    };
};

typedef int32_t (*ViewServiceFunction)(ViewRequest* request);

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(StyleRecord) == 32 && offsetof(StyleRecord, mask) == 4 && offsetof(StyleRecord, font) == 8 &&
                  offsetof(StyleRecord, size) == 12 && offsetof(StyleRecord, bold) == 16 &&
                  offsetof(StyleRecord, italic) == 20 && offsetof(StyleRecord, fore) == 24 &&
                  offsetof(StyleRecord, back) == 28,
              "StyleRecord layout");
static_assert(sizeof(StyleTable) == 8 && offsetof(StyleTable, count) == 4, "style table layout");
static_assert(sizeof(ViewRequest) == 40 && offsetof(ViewRequest, op) == 4 && offsetof(ViewRequest, windowProc) == 8 &&
                  offsetof(ViewRequest, endCode) == 8 && offsetof(ViewRequest, info.owner) == 8 &&
                  offsetof(ViewRequest, style) == 8 && offsetof(ViewRequest, indent) == 8 &&
                  offsetof(ViewRequest, text) == 8 && offsetof(ViewRequest, styled.text) == 8 &&
                  offsetof(ViewRequest, styleAttrs) == 8 && offsetof(ViewRequest, styles) == 8 &&
                  offsetof(ViewRequest, hideFolds) == 8 &&
                  offsetof(ViewRequest, info.viewer) == 12 &&
                  offsetof(ViewRequest, info.control) == 16 &&
                  offsetof(ViewRequest, info.directFunction) == 28 &&
                  offsetof(ViewRequest, info.directPointer) == 32 &&
                  offsetof(ViewRequest, styled.length) == 12 &&
                  offsetof(ViewRequest, styled.style) == 16,
              "ViewRequest layout");
static_assert(offsetof(ViewNotification, position) == 12 && offsetof(ViewNotification, margin) == 32,
              "ViewNotification layout");
#endif

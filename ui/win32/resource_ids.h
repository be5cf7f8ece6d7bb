// Numbers of the module's own resources and of their controls, shared by
// resources.rc and the dialog procedures. Only #defines: windres reads it too.
#pragma once

#define IDR_VIEWER_MENU 100
#define IDD_SELECT_TEMPLATE 101
#define IDD_PROGRESS 102
#define IDD_FIND 103
#define IDI_ABORT 106
#define IDD_CHOICE 111

#define IDC_TEMPLATE_TREE 1000
#define IDC_TEMPLATE_LIST 1001
#define IDC_ABORT_BUTTON 1002
#define IDC_LINE_COUNT 1003
#define IDC_FIND_TEXT 1004
#define IDC_FIND_WHOLE_WORD 1005
#define IDC_FIND_MATCH_CASE 1006
#define IDC_CHOICE_LIST 1006
#define IDC_CHOICE_PROMPT 1007

// The menu's command numbers; the C++ code takes them from viewer_window.h,
// where they are constants that these macros would clash with.
#ifdef RC_INVOKED
#define IDM_GOTO_OFFSET 40000
#define IDM_EXIT 40002
#define IDM_EXPAND_CURRENT 40003
#define IDM_CONTRACT_CURRENT 40004
#define IDM_MATCH_BRACE 40005
#define IDM_FIND 40006
#define IDM_FIND_NEXT 40007
#define IDM_FIND_PREV 40008
#define IDM_EXPAND_ALL 40010
#define IDM_CONTRACT_ALL 40011
#endif

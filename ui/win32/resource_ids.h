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

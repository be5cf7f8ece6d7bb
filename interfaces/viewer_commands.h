// The viewer window's commands: WM_COMMAND numbers that the module's window
// procedure takes from its context menu, its keys and the progress box; a
// host may send them as a user's choice would. Only #defines: windres reads
// this file for the menu too.
#pragma once

#define IDM_GOTO_OFFSET 40000
#define IDM_ABORT 40001
#define IDM_EXIT 40002
#define IDM_EXPAND_CURRENT 40003
#define IDM_CONTRACT_CURRENT 40004
#define IDM_MATCH_BRACE 40005
#define IDM_FIND 40006
#define IDM_FIND_NEXT 40007
#define IDM_FIND_PREV 40008
#define IDM_EXPAND_ALL 40010
#define IDM_CONTRACT_ALL 40011

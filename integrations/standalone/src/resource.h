// The resource ids of VRwdUd (its resource file includes this header).
#pragma once

// Strings of the module.
#define IDS_VRWDUD 1                // the control's type name
#define IDS_VRWDUD_PPG 2            // the property page's type name
#define IDS_UD_ABOUT_LINE1 3
#define IDS_UD_ABOUT_LINE2 4
#define IDS_UD_ABOUT_TITLE 5
#define IDS_VRWDUD_PPG_CAPTION 200

// Dialogs.
#define IDD_ABOUTBOX_VRWDUD 1
#define IDD_PROPPAGE_VRWDUD 200
#define IDD_UD_PANEL 201

// Bitmaps.
#define IDB_VRWDUD 1  // the toolbox bitmap

// Controls of the About box.
#define IDC_UD_ABOUT_LINE1 101
#define IDC_UD_ABOUT_LINE2 102

// Controls of the panel.
#define IDC_UD_SERVER_TREE 205
#define IDC_UD_TOOL_LIST 206
#define IDC_UD_STATUS 225
#define IDC_UD_BUSY 231

// Commands the module handles (the panel's Help menu).
#define ID_UD_HELP_CONTENTS 32784
#define ID_UD_HELP_ABOUT 32785

// Messages.
#define IDS_UD_NO_LIST_DIRECTORY 32817
#define IDS_UD_NO_USER_KEY 32818
#define IDS_UD_NO_WINSOCK 32821
#define IDS_UD_NO_MACHINE_KEY 32831

// Menus of the panel's buttons and the buttons' ids.
#define IDR_UD_SERVER_MENU 102
#define IDR_UD_VIEW_MENU 103
#define IDR_UD_TOOLS_MENU 104
#define IDR_UD_HELP_MENU 106
#define IDC_UD_MENU_SERVER 9001
#define IDC_UD_MENU_VIEW 9002
#define IDC_UD_MENU_TOOLS 9003
#define IDC_UD_MENU_HELP 9004

// Commands of the panel.
#define ID_UD_DISCOVER 32772
#define ID_UD_ADD 32773
#define ID_UD_DELETE 32774
#define ID_UD_LAUNCH_TOOL 32778
#define ID_UD_LAUNCH_RMX 32783
#define ID_UD_OPTIONS 32787
#define ID_UD_DELETE_ALL 32789
#define ID_UD_LARGE_ICONS 32792
#define ID_UD_SMALL_ICONS 32793
#define ID_UD_STOP_DISCOVERY 32794

// Texts of the panel.
#define IDS_UD_SERVER 32798
#define IDS_UD_VIEW 32799
#define IDS_UD_TOOLS 32800
#define IDS_UD_HELP 32801
#define IDS_UD_NETWORK 32822
#define IDS_UD_NT_SERVERS 32823
#define IDS_UD_NETWARE_SERVERS 32824
#define IDS_UD_UNIX_SERVERS 32825
#define IDS_UD_UNKNOWN_SERVERS 32826
#define IDS_UD_COUNT_NT 32832
#define IDS_UD_COUNT_NETWARE 32833
#define IDS_UD_COUNT_UNIX 32834
#define IDS_UD_COUNT_UNKNOWN 32835
#define IDS_UD_COUNT_TOTAL 32836

// The menu button's message to the panel before its pop-up shows: wParam the menu id, lParam the
// pop-up.
#define WM_UD_UPDATE_MENUS 1027  // WM_USER + 3

// Messages of the tools.
#define IDS_UD_NO_DISCOVERY_DLL 32794
#define IDS_UD_NO_DISCOVERY_FUNCTION 32795
#define IDS_UD_NO_ICON 32796
#define IDS_UD_NO_TOOLS_KEY 32812
#define IDS_UD_NO_SMALL_ICON 32819
#define IDS_UD_DLL_NOT_FOUND 32829
#define IDS_UD_FUNCTION_NOT_FOUND 32830
#define IDS_UD_NO_LAUNCH_COMMAND 32839

// Messages of the launch.
#define IDS_UD_LAUNCH_FAILED 32827

// Messages of the panel.
#define IDS_UD_INTERNAL_ERROR 32802
#define IDS_UD_SELECT_SERVER 32803
#define IDS_UD_DELETE_ALL_QUESTION 32816
#define IDS_UD_NEW_TOOLS 32820
#define IDS_UD_SAVE_LIST_FAILED 32841

// The dialogs of the discovery and the view, and their controls.
#define IDD_UD_ADD_SERVER 206
#define IDD_UD_DISCOVERY_RANGE 209
#define IDD_UD_VIEW_OPTIONS 211
#define IDC_UD_ADD_OCTET1 207
#define IDC_UD_ADD_OCTET2 208
#define IDC_UD_ADD_OCTET3 209
#define IDC_UD_ADD_OCTET4 210
#define IDC_UD_ADD_NETWORK 219
#define IDC_UD_ADD_NODE 220
#define IDC_UD_ADD_IP 221
#define IDC_UD_ADD_IPX 222
#define IDC_UD_ADD_HELP 223
#define IDC_UD_RANGE_END1 211
#define IDC_UD_RANGE_END2 212
#define IDC_UD_RANGE_END3 213
#define IDC_UD_RANGE_END4 214
#define IDC_UD_RANGE_START1 215
#define IDC_UD_RANGE_START2 216
#define IDC_UD_RANGE_START3 217
#define IDC_UD_RANGE_START4 218
#define IDC_UD_DIALOG_HELP 3
#define IDC_UD_VIEW_ALL 226
#define IDC_UD_VIEW_SELECTED 227
#define IDC_UD_VIEW_SELECT_ALL 231
#define IDC_UD_VIEW_UNSELECT_ALL 233
#define IDC_UD_VIEW_TOOLS 234
#define IDB_UD_VIEW_OPTIONS 212
#define IDI_UD_BUSY 217

// Help contexts of the dialogs.
#define HID_UD_ADD_SERVER 36866
#define HID_UD_DISCOVERY_RANGE 36867
#define HID_UD_VIEW_OPTIONS 36868

// The probes' results, posted to the panel: wParam the probe job (its record), lParam the probe
// thread's id.
#define WM_UD_SERVER_FOUND 1025   // WM_USER + 1
#define WM_UD_SERVER_SILENT 1026  // WM_USER + 2

// Texts of the discovery and the dialogs.
#define IDS_UD_HEX_DIGITS 32788
#define IDS_UD_HEX_NUMBER 32790
#define IDS_UD_DISCOVERY_RUNNING 32805
#define IDS_UD_DISCOVERY_COMPLETE 32806
#define IDS_UD_VERIFYING 32807
#define IDS_UD_NOT_RESPONDING 32808
#define IDS_UD_SERVER_ADDED 32809
#define IDS_UD_AVAILABLE_TOOLS 32811
#define IDS_UD_STOP_QUESTION 32837
#define IDS_UD_DISCOVERY_CANCELLED 32838
#define IDS_UD_OCTET_RANGE 32840

// The image lists' bitmaps: the tree's images, the generic tool images (large and small).
#define IDB_UD_TREE 207
#define IDB_UD_TOOLS_LARGE 208
#define IDB_UD_TOOLS_SMALL 215
#define IDS_UD_BITMAP_FAILED 32815

// The splitter bar between tree and list.
#define IDC_UD_SPLITTER 9005

// The RMX console.
#define IDS_UD_OOB_CONSOLE_KEY 32813
#define IDS_UD_RMX_NOT_FOUND 32814
#define IDS_UD_RMX_FAILED 32828

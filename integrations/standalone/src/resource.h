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

// Ids shared by the fixture module's code and its resource file.
#pragma once

#define IDS_TITLE 30001
#define IDS_ALIAS IDS_TITLE
#define IDM_FILE_NEW 0xE100u
#define IDM_FILE_EXIT 0xE141u
#define IDM_HELP_ABOUT 0xE140u
#define IDM_VIEW_TOOLBAR 0xE800u
#define IDD_ABOUT 100
#define IDC_STATIC (-1)
#define IDOK 1
#define IDR_MAINFRAME 128
#define RWD_FIXTURE_FLAGS static_cast<unsigned>(0x50010001u)  // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON
#define RWD_NOT_A_NUMBER "text"
#define RWD_MACRO(x) ((x) + 1)

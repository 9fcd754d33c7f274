// Resource and message ids of the container (its language packs hold the texts).
#pragma once

// The document template (frame title line, menu and accelerators of part 2) and the About box.
#define IDR_MAINFRAME 128
#define IDD_ABOUTBOX 100
#define IDC_ABOUT_VERSION 1005
#define ID_APP_ABOUT_QUOR 57664

// Strings.
#define IDS_INVALID_PARAMETER 32824   // "\"%1\" is an invalid command line parameter."
#define IDS_NO_KDXCORE 32825          // "Failed to create KdxCore object."
#define IDS_CONNECTION_LOST 32832     // "Lost communication with server : %1.  Exiting."
#define IDS_CONNECT_FAILED 32833      // "Failed to connect with server : %1."
#define IDS_FRAME_TITLE 32852         // "Telemetrix Control"
#define IDS_READY 32854               // "Ready"
#define IDS_ABOUT_VERSION 32876       // "RWD %1!d!.%2!d! Quor %3!d!.%4!d!"
#define IDS_ABOUT_VERSION_TU 32877    // "RWD %1!d!.%2!d! Quor %3!d!.%4!d! TU %5!d!"
#define IDS_BAD_COMMAND_LINE 32885    // "Missing or incorrect command line parameters. Command line:\n\r\t\"%1\""

// The frame's messages.
#define WM_FRAME_START 1127
#define WM_FRAME_TREE_DONE 1129
#define WM_FRAME_PROGRESS 1131
#define WM_FRAME_CONNECTED 1132
#define WM_FRAME_HOST_RESOLVED 1134

// The frame's menu 128, its accelerators and its toolbar (and the toolbar's bitmap, id 128).
#define ID_VIEW_LCD 32884
#define ID_SORT_BY_NAME 32781
#define ID_SORT_BY_STATUS 32771
#define ID_VIEW_REFRESH_QUOR 32778
#define ID_VIEW_OPTIONS 32779
#define ID_UP_ONE_LEVEL 32795
// The server commands (Configure and ICMB popups).
#define ID_FRONT_PANEL 32782
#define ID_POWER_OFF 32783
#define ID_HARDWARE_RESET 32784
#define ID_WATCHDOG_ENABLE 32785
#define ID_WATCHDOG_TIMEOUT 32786
#define ID_POWER_ON 32787
#define ID_RESTORE_DEFAULTS 32788
#define ID_VIEW_MANAGING 32789
#define ID_VIEW_MANAGED 32790
#define ID_RECLAIM_ICMB 32791
#define ID_PAGING_CONFIG 32793

// The list view's context menu, its images (32 and 16 pixels, nine each: 0 closed, 1 open, 2 to 8 the
// statuses 0 to 6) and the progress bar's id.
#define IDR_LIST_CONTEXT 130
#define IDB_LARGE_IMAGES 137
#define IDB_SMALL_IMAGES 139
#define IDW_PROGRESS_BAR 59425

// Dialogs and their controls.
#define IDD_OPTIONS 104
#define IDC_OPT_INTERVAL 108
#define IDC_OPT_SPIN 109
#define IDC_OPT_CELSIUS 1000
#define IDC_OPT_FAHRENHEIT 1002
#define IDC_OPT_REFRESH 1009
#define IDD_WATCHDOG_TIMEOUT 115
#define IDC_WD_TIMEOUT 118
#define IDC_WD_SPIN 119
#define IDD_ICMB_SERVERS 120
#define IDC_ICMB_LIST 1004
#define IDD_LCD_BAR 132
#define IDC_LCD_SET 12
#define IDC_LCD_TEXT 13
#define IDW_LCD_BAR 59426
#define IDD_PAGING_CONFIG 200
#define IDC_PG_ENABLED 201
#define IDC_PG_DEFAULT 211
#define IDC_PG_PAGER1 214
#define IDC_PG_PAGER2 217
#define IDC_PG_COUNT 222
#define IDC_PG_INTERVAL 223
#define IDC_PG_TEST 229
#define IDC_PG_COUNT_SPIN 1001
#define IDC_PG_INTERVAL_SPIN 1003
#define ID_HELP_BUTTON 57670

// Strings of part 2.
#define IDS_COL_NAME 32823                // "Name"
#define IDS_CONTROL_FAILED 32826          // "Failed to create or initialize ActiveX control : %1."
#define IDS_CONFIRM_DEFAULTS 32827
#define IDS_CONFIRM_POWER_ON 32828
#define IDS_CONFIRM_POWER_OFF_MANAGED 32829
#define IDS_CONFIRM_RESET_MANAGED 32830
#define IDS_LCD_CHANGED 32831
#define IDS_SWITCH_BACK 32836
#define IDS_CONFIRM_NO_REFRESH 32837
#define IDS_QAL_FAILED 32838
#define IDS_COL_SERVER_NAME 32849          // "Server Name"
#define IDS_CONFIRM_POWER_OFF_LOCAL 32881
#define IDS_COL_ADDRESS 32882              // "Address"
#define IDS_NO_ICMB 32883
#define IDS_CONFIRM_RESET_LOCAL 32886
#define IDS_RESET_FAILED 32887
#define IDS_CONFIRM_RECLAIM 32888
#define IDS_POWER_FAILED 32889
#define IDS_LCD_FAILED 32890               // a refused LCD write (new)
#define IDS_WRITE_FAILED 32891             // a refused write of a dialog or command (new)
#define IDS_MI_VERSION 32878            // "Version %s (Build %s : TU %s)"

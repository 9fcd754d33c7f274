// The control framework's numbers: private messages, timers, commands, dialogs, controls, bitmaps and
// strings of KdxSharedResource, shared by its sources, its resource files (rwdrc reads the #define
// lines) and the controls. Plain #defines only, so that the resource compiler can read this file.
#pragma once

// ---- Messages ----
#define WM_USER_ACTIVATECONTROL 1026  // WM_USER + 2: makes the control UI-active (sent or posted to it)
#define WM_USER_RESIZEPAGE 1135       // WM_USER + 111: the sheet sizes its active page to the margins

// ---- Timers (set on a page window) ----
#define KDX_TIMER_FIRST_FILL 1129  // 1 ms after the page became active: its first fill
#define KDX_TIMER_REFRESH 1136     // a delayed refresh of the active page

// ---- Commands and controls of the window system's sheet ----
#define KDX_IDC_APPLYNOW 12321  // the sheet's Apply button (0x3021)
#define KDX_IDC_TABCONTROL 0x3020
#define KDX_IDHELP 9
#define KDX_PSH_NOAPPLYNOW 0x80

// ---- Dialogs (every framework page template has the same size, so that pages added after the
// sheet window exists fit its page area) ----
#define KDX_PAGE_WIDTH_DLU 250
#define KDX_PAGE_HEIGHT_DLU 150
#define IDD_KDX_SENSOR_STATUS 201
#define IDD_KDX_LIST_VIEW 107

// Dialog 201
#define IDC_KDX_STATUS_PICTURE 228
#define IDC_KDX_STATUS_LABEL 227
#define IDC_KDX_STATUS_TEXT 229
#define IDC_KDX_CRITICAL_LABEL 234
#define IDC_KDX_CRITICAL_COUNT 236
#define IDC_KDX_NONCRITICAL_LABEL 233
#define IDC_KDX_NONCRITICAL_COUNT 235
// Dialog 107
#define IDC_KDX_LIST 1000

// ---- Bitmaps (15 x 15, 256 colours) ----
#define IDB_KDX_STATUS_OK 132        // green disc
#define IDB_KDX_STATUS_CRITICAL 133  // red disc with a white cross
#define IDB_KDX_STATUS_WARNING 134   // yellow triangle with a black exclamation mark
#define IDB_KDX_STATUS_UNKNOWN 135   // grey disc with a white question mark

// ---- Strings ----
#define IDS_KDX_COLUMN_ATTRIBUTE 1100
#define IDS_KDX_COLUMN_VALUE 1101
#define IDS_KDX_INVENTORY_TITLE 1200
#define IDS_KDX_INV_DESCRIPTION 1201
#define IDS_KDX_INV_MANUFACTURER 1202
#define IDS_KDX_INV_MODEL 1203
#define IDS_KDX_INV_PART_NUMBER 1204
#define IDS_KDX_INV_SERIAL_NUMBER 1205
#define IDS_KDX_INV_REVISION 1206
#define IDS_KDX_CURRENT_STATUS 1301
#define IDS_KDX_NONCRITICAL_COUNT 1309
#define IDS_KDX_CRITICAL_COUNT 1310
#define IDS_KDX_SENSOR_STATUS_TITLE 1400
#define IDS_KDX_SENSOR_INFO_TITLE 1500
#define IDS_KDX_UNSUPPORTED 9999
#define IDS_KDX_CAPTION 30001
#define IDS_KDX_APPLY_QUESTION 30002
#define IDS_KDX_DO_NOT_LOCALIZE_BEGIN 50000
#define IDS_KDX_CLASS_EVENT_LOG 50001
#define IDS_KDX_CLASS_STATUS_DISPLAY_BB 50002
#define IDS_KDX_CLASS_SYSTEM_CONTROL_BB 50003
#define IDS_KDX_CLASS_STATUS_DISPLAY 50004
#define IDS_KDX_CLASS_ICMB_STATE 50005
#define IDS_KDX_DO_NOT_LOCALIZE_END 59999
// Memory device labels (the memory device control's sensor information table).
#define IDS_KDX_MEMDEV_SIZE 12000
#define IDS_KDX_MEMDEV_FORM_FACTOR 12001
#define IDS_KDX_MEMDEV_TOTAL_WIDTH 12002
#define IDS_KDX_MEMDEV_DATA_WIDTH 12003
#define IDS_KDX_MEMDEV_TYPE 12004
#define IDS_KDX_MEMDEV_TYPE_DETAIL 12005
#define IDS_KDX_MEMDEV_ERROR_TYPE 12006
#define IDS_KDX_MEMDEV_LAST_ERROR 12007

// ---- The sensor settings page (dialog 105) ----
#define IDD_KDX_SENSOR_SETTINGS 105
#define IDC_KDX_SET_PICTURE 207
#define IDC_KDX_SET_STATUS_LABEL 214
#define IDC_KDX_SET_STATUS_TEXT 216
#define IDC_KDX_SET_VALUE_LABEL 215
#define IDC_KDX_SET_VALUE_TEXT 217
#define IDC_KDX_SET_CRITICAL_LABEL 224
#define IDC_KDX_SET_CRITICAL_COUNT 226
#define IDC_KDX_SET_NONCRITICAL_LABEL 223
#define IDC_KDX_SET_NONCRITICAL_COUNT 225
#define IDC_KDX_SET_GROUP 218
#define IDC_KDX_SET_UC_LABEL 206
#define IDC_KDX_SET_UC_EDIT 204
#define IDC_KDX_SET_UC_SPIN 205
#define IDC_KDX_SET_UC_UNITS 1014
#define IDC_KDX_SET_UNC_LABEL 219
#define IDC_KDX_SET_UNC_EDIT 208
#define IDC_KDX_SET_UNC_SPIN 211
#define IDC_KDX_SET_UNC_UNITS 1015
#define IDC_KDX_SET_LNC_LABEL 220
#define IDC_KDX_SET_LNC_EDIT 209
#define IDC_KDX_SET_LNC_SPIN 212
#define IDC_KDX_SET_LNC_UNITS 1016
#define IDC_KDX_SET_LC_LABEL 221
#define IDC_KDX_SET_LC_EDIT 210
#define IDC_KDX_SET_LC_SPIN 213
#define IDC_KDX_SET_LC_UNITS 1017
#define IDS_KDX_SENSOR_SETTINGS_TITLE 1300
#define IDS_KDX_CURRENT_VALUE 1302
#define IDS_KDX_THRESHOLDS 1303
#define IDS_KDX_UPPER_CRITICAL 1304
#define IDS_KDX_UPPER_NONCRITICAL 1305
#define IDS_KDX_LOWER_NONCRITICAL 1306
#define IDS_KDX_LOWER_CRITICAL 1307
#define IDS_KDX_SETTINGS_APPLIED 1311
#define IDS_KDX_THRESHOLD_RULE 1510
#define KDX_APPLY_REFRESH_DELAY_MS 2500
#define IDD_KDX_FAN_SENSOR_SETTINGS 204

// ---- The bus configuration page (dialog 202) ----
#define IDD_KDX_XHWB_CONFIG 202
#define IDC_KDX_BUS_LOCAL_MANAGEMENT 202
#define IDC_KDX_BUS_LOCAL_SENSOR_VIEW 203
#define IDC_KDX_BUS_DISCOVERY_EDIT 204
#define IDC_KDX_BUS_DISCOVERY_SPIN 205
#define IDC_KDX_BUS_CHASSIS_LIST 206
#define IDC_KDX_BUS_MANAGE_CHASSIS 207
#define IDC_KDX_BUS_CHASSIS_SENSOR_VIEW 208
#define IDC_KDX_BUS_POLLING_EDIT 209
#define IDC_KDX_BUS_POLLING_SPIN 210
#define IDC_KDX_BUS_LOCAL_GROUP 211
#define IDC_KDX_BUS_REMOTE_GROUP 212
#define IDC_KDX_BUS_DISCOVERY_LABEL 213
#define IDC_KDX_BUS_DISCOVERY_UNIT 214
#define IDC_KDX_BUS_POLLING_LABEL 215
#define IDC_KDX_BUS_POLLING_UNIT 216
#define IDS_KDX_BUS_TITLE 18000
#define IDS_KDX_BUS_LOCAL_GROUP 18001
#define IDS_KDX_BUS_MANAGEMENT_POINT 18002
#define IDS_KDX_BUS_FULL_SENSOR_VIEW 18003
#define IDS_KDX_BUS_DISCOVERY_PERIOD 18004
#define IDS_KDX_BUS_SECONDS 18005
#define IDS_KDX_BUS_REMOTE_GROUP 18006
#define IDS_KDX_BUS_MANAGE_CHASSIS 18007
#define IDS_KDX_BUS_POLLING_PERIOD 18008
#define IDS_KDX_BUS_POLLING_SECONDS 18009
#define IDS_KDX_BUS_APPLIED 18010
// A bus period that is not a whole number of seconds from 0 to 32767 (refused at Apply).
#define IDS_KDX_PERIOD_RANGE 30003
// A write of a page that failed: the changes stay pending.
#define IDS_KDX_APPLY_FAILED 30004

// ---- The event log page (dialog 203) ----
#define IDD_KDX_NVRAM_LOG 203
#define WM_USER_INSERTITEM 1124  // WM_USER + 100: one cell from the event log page's worker
#define IDS_KDX_LOG_TITLE 17000
#define IDS_KDX_LOG_COLUMN_NUMBER 16720
#define IDS_KDX_LOG_COLUMN_TIME 16516
#define IDS_KDX_LOG_COLUMN_GENERATOR 16517
#define IDS_KDX_LOG_COLUMN_SENSOR 16518
#define IDS_KDX_LOG_COLUMN_EVENT 16519

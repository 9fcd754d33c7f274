// The furniture demo's resource and command ids (read by its resource file too).
#pragma once

#define IDR_MAINFRAME 128
#define IDR_LIST_CONTEXT 130
#define IDD_LCD_BAR 132
#define IDW_LCD_BAR 0xE810

#define IDC_LCD_LIGHT 1001
#define IDC_LCD_TEXT 1002
#define IDC_LCD_SET 1003

#define ID_VIEW_REFRESH 32771
#define ID_RACK_CONNECT 32772
#define ID_RACK_LAMP 32773
#define ID_RACK_POWER 32774
#define ID_RACK_BEEP 32775
#define ID_STYLE_ICON 32780
#define ID_STYLE_SMALLICON 32781
#define ID_STYLE_LIST 32782
#define ID_STYLE_REPORT 32783
#define ID_DEMO_DUMP 32790

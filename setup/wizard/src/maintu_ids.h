// Resource ids of MainTU.
#pragma once

// Numbers that tie the welcome and licence pages to their dialog templates and controls.
#define IDD_WELCOME 101
#define IDD_LICENCE 102

#define IDC_WELCOME1 1001
#define IDC_WELCOME2 1002
#define IDC_WELCOME3 1003
#define IDC_LICENCE_LABEL 1010
#define IDC_LICENCE_TEXT 1011
#define IDC_BACK 1012
#define IDC_AGREE 1013
#define IDC_DISAGREE 1014

// Resource ids of TargetSetup (NT).
#pragma once

#define IDR_MAINFRAME 128
#define IDD_TARGETSETUP_DIALOG 102
#define IDS_IN_PROGRESS_CAPTION 104
#define IDC_REPORT_LIST 1000

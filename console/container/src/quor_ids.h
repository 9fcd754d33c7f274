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

// The class library: CObject and run-time classes, CString, collections, exceptions, files and
// archives, synchronisation classes, message boxes, OLE value classes; command targets and message
// maps, threads, applications and module state. System code includes this one header.
#pragma once

#include "base/win32.h"

#include "afx/object.h"
#include "afx/string.h"
#include "afx/exception.h"
#include "afx/resource_ids.h"
#include "afx/templates.h"
#include "afx/collections.h"
#include "afx/file.h"
#include "afx/archive.h"
#include "afx/sync.h"
#include "afx/message_box.h"
#include "afx/ole.h"
#include "afx/cmdtarget.h"
#include "afx/thread.h"
#include "afx/module_state.h"
#include "afx/app.h"
#include "afx/olesrv.h"
#include "afx/geometry.h"
#include "afx/gdi.h"
#include "afx/wnd.h"
#include "afx/controls.h"
#include "afx/dialog.h"
#include "afx/propsheet.h"

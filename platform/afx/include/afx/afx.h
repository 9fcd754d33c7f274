// The class library, foundation part: CObject and run-time classes, CString, collections,
// exceptions, files and archives, synchronisation classes, message boxes, OLE value classes.
// System code includes this one header.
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

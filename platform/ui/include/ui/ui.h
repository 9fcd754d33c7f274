// The window system: windows, messages and queues, painting and GDI, pictures, snapshots, services
// and simulated input (headless unless $DISPLAY is set, see platform/ui/README.md,
// "Display"). System code includes this one header.
#pragma once

#include "ui/ui_types.h"
#include "ui/ui_constants.h"
#include "ui/window.h"
#include "ui/message.h"
#include "ui/paint.h"
#include "ui/gdi.h"
#include "ui/image.h"
#include "ui/snapshot.h"
#include "ui/services.h"
#include "ui/input.h"
#include "ui/dialog.h"
#include "ui/controls/button.h"
#include "ui/caret.h"
#include "ui/controls/edit.h"
#include "ui/controls/listbox.h"
#include "ui/controls/combobox.h"
#include "ui/menu.h"
#include "ui/controls/static_constants.h"
#include "ui/commctrl.h"
#include "ui/scrollbar.h"

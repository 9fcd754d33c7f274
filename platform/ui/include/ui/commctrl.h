// The common controls: every control's header (each of plain #define lines that .rwr files can
// include). ui/ui.h includes this one.
#pragma once

#include "ui/controls/notify.h"
#include "ui/controls/imagelist.h"
#include "ui/controls/progress.h"
#include "ui/controls/updown.h"
#include "ui/controls/statusbar.h"
#include "ui/controls/tab.h"
#include "ui/controls/header.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/controls/toolbar.h"
#include "ui/controls/tooltip.h"
#include "ui/prsht.h"

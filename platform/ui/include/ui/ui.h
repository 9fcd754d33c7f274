// The window system (headless): windows, messages and queues, painting, services and simulated
// input. System code includes this one header.
#pragma once

#include "ui/ui_types.h"
#include "ui/ui_constants.h"
#include "ui/window.h"
#include "ui/message.h"
#include "ui/paint.h"
#include "ui/services.h"
#include "ui/input.h"

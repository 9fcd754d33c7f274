// The Win32 subset the system calls, implemented for Linux. System code includes this one header;
// the Winsock calls are in base/winsock.h (namespace win32), included separately where used.
#pragma once

#include "base/types.h"
#include "base/errors.h"
#include "base/handle_table.h"
#include "base/text.h"
#include "base/env.h"
#include "base/message.h"
#include "base/clock.h"
#include "base/sync.h"
#include "base/module.h"
#include "base/files.h"
#include "base/sysinfo.h"
#include "base/resource.h"
#include "base/version.h"
#include "base/locale.h"
#include "base/process.h"
#include "base/profile.h"

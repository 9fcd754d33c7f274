// The Win32 subset the system calls, implemented for Linux. System code includes this one header.
#pragma once

#include "base/types.h"
#include "base/errors.h"
#include "base/handle_table.h"

// The object runtime and automation types in one include.
#pragma once

#include "com/activation.h"
#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/guid.h"
#include "com/hresult.h"
#include "com/refcount.h"
#include "com/safearray.h"
#include "com/unknown.h"
#include "com/variant.h"

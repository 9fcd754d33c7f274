// The object runtime and automation types in one include.
#pragma once

#include "com/activation.h"
#include "com/bstr.h"
#include "com/comutil.h"
#include "com/connpoint.h"
#include "com/dispatch.h"
#include "com/disptable.h"
#include "com/enum.h"
#include "com/errorinfo.h"
#include "com/guid.h"
#include "com/hresult.h"
#include "com/refcount.h"
#include "com/safearray.h"
#include "com/typelib.h"
#include "com/unknown.h"
#include "com/variant.h"

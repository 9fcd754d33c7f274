// Reading and writing a managed server's attributes through a core object (IKdxCore), by the core's
// attribute ids: one id and one text, or several of one row in one call.
#pragma once

#include <vector>

#include "afx/afx.h"
#include "kdxcore/kdxcore.h"

// The text of one id of the item at path. E_KDX_CONNECTION_LOST shows the lost-connection box (the
// first time in the process) and is answered; E_FAIL for anything unexpected.
HRESULT QuorGetAttribute(IKdxCore* core, const CString& path, int id, CString& text);
// Several ids of one row in one call: one text per id, in their order.
HRESULT QuorGetAttributes(IKdxCore* core, const CString& path, const std::vector<int>& ids, std::vector<CString>& texts);
HRESULT QuorSetAttribute(IKdxCore* core, const CString& path, int id, const CString& text);
// The first failure other than E_KDX_NOT_HANDLED is the core's answer.
HRESULT QuorSetAttributes(IKdxCore* core, const CString& path, const short* ids, int count, const CString* texts);
// The first row of a class at the server (its row path and display name). False when the class is
// empty or the core refuses.
bool QuorFindFirstRow(IKdxCore* core, const CString& serverPath, const CString& className, CString* rowPath,
                      CString* displayName = nullptr);
// The texts of a one-dimensional VT_ARRAY|VT_BSTR (or VT_VARIANT) from the core, in order.
std::vector<CString> QuorTextsOf(const VARIANT& array);
// An element of an array read as an integer: a 32-bit integer, a decimal text or a 16-bit boolean.
long QuorIntegerOf(const VARIANT& array, long index);
// A value under HKLM SOFTWARE\Orvik\Rackwarden\Console\Quor\Paths ("" when missing), opened for reading.
CString QuorReadPathsValue(const char* name);
// A file name a server may give for a picture: bare (no "/", "\\" or ":", not "." or ".."), 1 to 255
// characters.
bool QuorBareFileName(const CString& name);

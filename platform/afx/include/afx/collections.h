// The class library's ready-made collections: arrays of object pointers, pointers, strings and
// numbers, lists of object pointers, pointers and strings, and maps from strings, pointers and words.
// Each is the template of afx/templates.h for its types (with the same rules: bad indexes and
// positions throw CInvalidArgException) and has a run-time class of its own, derived from CObject.
// Lists and maps take a block size (10 by default); maps have 17 buckets until InitHashTable.
#pragma once

#include "afx/object.h"
#include "afx/string.h"
#include "afx/templates.h"

// An array of object pointers (owning nothing).
class CObArray : public CArray<CObject*, CObject*> {
    DECLARE_DYNAMIC(CObArray)
public:
    using CArray<CObject*, CObject*>::CArray;
};

// An array of pointers.
class CPtrArray : public CArray<void*, void*> {
    DECLARE_DYNAMIC(CPtrArray)
public:
    using CArray<void*, void*>::CArray;
};

// An array of strings (Add, SetAt ... take a CString or a const char*).
class CStringArray : public CArray<CString, const CString&> {
    DECLARE_DYNAMIC(CStringArray)
public:
    using CArray<CString, const CString&>::CArray;
};

// An array of 32-bit values.
class CDWordArray : public CArray<DWORD, DWORD> {
    DECLARE_DYNAMIC(CDWordArray)
public:
    using CArray<DWORD, DWORD>::CArray;
};

// An array of 16-bit values.
class CWordArray : public CArray<WORD, WORD> {
    DECLARE_DYNAMIC(CWordArray)
public:
    using CArray<WORD, WORD>::CArray;
};

// An array of bytes.
class CByteArray : public CArray<BYTE, BYTE> {
    DECLARE_DYNAMIC(CByteArray)
public:
    using CArray<BYTE, BYTE>::CArray;
};

// An array of unsigned ints.
class CUIntArray : public CArray<UINT, UINT> {
    DECLARE_DYNAMIC(CUIntArray)
public:
    using CArray<UINT, UINT>::CArray;
};

// A list of object pointers.
class CObList : public CList<CObject*, CObject*> {
    DECLARE_DYNAMIC(CObList)
public:
    using CList<CObject*, CObject*>::CList;
};

// A list of pointers.
class CPtrList : public CList<void*, void*> {
    DECLARE_DYNAMIC(CPtrList)
public:
    using CList<void*, void*>::CList;
};

// A list of strings.
class CStringList : public CList<CString, const CString&> {
    DECLARE_DYNAMIC(CStringList)
public:
    using CList<CString, const CString&>::CList;
};

// String -> pointer (keys compared exactly).
class CMapStringToPtr : public CMap<CString, LPCSTR, void*, void*> {
    DECLARE_DYNAMIC(CMapStringToPtr)
public:
    using CMap<CString, LPCSTR, void*, void*>::CMap;
};

// String -> object pointer.
class CMapStringToOb : public CMap<CString, LPCSTR, CObject*, CObject*> {
    DECLARE_DYNAMIC(CMapStringToOb)
public:
    using CMap<CString, LPCSTR, CObject*, CObject*>::CMap;
};

// String -> string.
class CMapStringToString : public CMap<CString, LPCSTR, CString, LPCSTR> {
    DECLARE_DYNAMIC(CMapStringToString)
public:
    using CMap<CString, LPCSTR, CString, LPCSTR>::CMap;
};

// Pointer -> pointer.
class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {
    DECLARE_DYNAMIC(CMapPtrToPtr)
public:
    using CMap<void*, void*, void*, void*>::CMap;
};

// 16-bit value -> pointer.
class CMapWordToPtr : public CMap<WORD, WORD, void*, void*> {
    DECLARE_DYNAMIC(CMapWordToPtr)
public:
    using CMap<WORD, WORD, void*, void*>::CMap;
};

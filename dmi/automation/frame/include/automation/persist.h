// The Read/Write persistence frame of the automation objects and the fields their records are made
// of (the records ATR1, CMP1, GRP1, MGT1, ROW1 and ENM1 are written by their objects with these).
//
// Record layout: a 32-bit little-endian tag, then the object's fields; 32-bit integers
// little-endian; a text is the class library's archive string (a length of one byte below 255,
// else 0xFF and a 16-bit length below 0xFFFE, else 0xFF 0xFFFF and a 32-bit length, then the bytes
// without terminator); a collection is a 32-bit count and each element's own record; a value is
// the class library's archive form of a VARIANT (afx/ole.h).
//
// Decisions:
// - A string prefix 0xFF 0xFFFE (the class library's marker of UTF-16 text) is refused on load with
//   CArchiveException badIndex, as the class library's archive does: every text of these records is
//   stored as bytes, and nothing in the system writes the UTF-16 form.
// - Loading is bounded by the file: a text or value whose length the file does not hold ends in
//   CArchiveException endOfFile without allocating more than the data; an element count that is
//   negative, or larger than the bytes left in the file allow (each element needs at least its
//   minimum record size), raises the dispatch exception of a bad record (code 4, string 102) before
//   any element is made.
// - A VARIANT that the archive form cannot hold (arrays, objects, VT_VARIANT) is refused on store
//   with CArchiveException badClass and nothing is written.
// - Read and Write answer FALSE for every combination of arguments that reads or writes nothing
//   (a VT_DISPATCH parameter, Write with a mask, parameters of other types): no success is reported
//   for an operation that did not take place.
#pragma once

#include <functional>

#include "afx/archive.h"
#include "afx/ole.h"
#include "afx/string.h"
#include "com/variant.h"

// Record tags (the value of the tag's 32-bit little-endian integer).
#define DMI_TAG_ATR1 0x31525441u  // file bytes "ATR1"
#define DMI_TAG_CMP1 0x434D5031u  // file bytes "1PMC"
#define DMI_TAG_GRP1 0x31505247u  // file bytes "GRP1"
#define DMI_TAG_MGT1 0x4D475431u  // file bytes "1TGM"
#define DMI_TAG_ROW1 0x524F5731u  // file bytes "1WOR"
#define DMI_TAG_ENM1 0x454E4D31u  // file bytes "1MNE"

// The module's texts the frame raises (the module's string table holds them).
#define IDS_DMI_CONNECTED_OBJECT 101u  // "PyxDmiEngine Error: Can not load into a connected object"
#define IDS_DMI_BAD_RECORD 102u        // "PyxDmiEngine Error: Unknown or incorrect node version"
#define IDS_DMI_COMPONENTS_ENUM 103u   // "PyxDmiEngine: Error Enumerating the Components Collection"
#define IDS_DMI_BAD_INDEX 104u         // "PyxDmiEngine Error: Invalid index used to access collection."
// The dispatch-exception code raised with strings 101 and 102.
#define DMI_PERSIST_ERROR_CODE 4u

// The buffer of the archives Read and Write make.
#define DMI_ARCHIVE_BUFFER 4096

// ---- Fields of a record ----

void DmiStoreTag(CArchive& ar, DWORD dwTag);
// Reads the tag; another one raises code 4 with string 102.
void DmiLoadTag(CArchive& ar, DWORD dwExpected);
// Raises code 4 with string 101 when bAttached (loading into an object attached to an engine node).
void DmiCheckDetached(BOOL bAttached);

void DmiStoreInt(CArchive& ar, LONG value);
LONG DmiLoadInt(CArchive& ar);
void DmiStoreText(CArchive& ar, const CString& text);
CString DmiLoadText(CArchive& ar);
void DmiStoreValue(CArchive& ar, const VARIANT& value);
// The loaded value replaces *pValue (which is cleared); on failure *pValue is left as it was.
void DmiLoadValue(CArchive& ar, VARIANT* pValue);

void DmiStoreCount(CArchive& ar, LONG nCount);
// A collection's element count, checked against the bytes left in the archive's file (see the
// decisions above); nMinRecordBytes is the least an element takes (its tag: 4).
LONG DmiLoadCount(CArchive& ar, DWORD nMinRecordBytes = 4);
// The bytes of the archive's file that are not loaded yet.
ULONGLONG DmiBytesLeft(CArchive& ar);

// ---- Read and Write ----

struct DmiReadHooks {
    // Whether the object is attached to an engine node.
    std::function<BOOL()> isAttached;
    // Loads the object's record from a loading archive (its Serialize).
    std::function<void(CArchive&)> load;
    // Mask 2: attaches the object to the node a DmiPath names; FALSE when there is none (an engine
    // failure on the way is the hook's to turn into FALSE).
    std::function<BOOL(const CString& path)> attachPath;
    // DMIGroup and DMIAttribute refuse an attached object (string 101) before they look at the mask.
    BOOL checkAttachedFirst = FALSE;
};

// Read(varReadParm, varReadMask): a BSTR and no mask (VT_EMPTY, VT_NULL, VT_ERROR) loads the file of
// that name (FALSE for an empty name or a file that cannot be opened for reading; an attached object
// raises string 101 before anything is read); a BSTR and a mask converts the mask to a 32-bit
// integer, and only 2 goes on: an attached object raises string 101, an empty path gives FALSE,
// else attachPath's answer. An object (VT_DISPATCH): TRUE, nothing read. Any other parameter: FALSE.
// By-reference arguments are taken as their
// values. Archive and file errors while loading pass on as the class library's exceptions.
BOOL DmiFramedRead(const VARIANT& varReadParm, const VARIANT& varReadMask, const DmiReadHooks& hooks);

// Write(varWriteParm, varWriteMask): a BSTR and no mask creates (or truncates) the file of that name
// and stores the object's record with store (FALSE for an empty name or a file that cannot be
// created). An object (VT_DISPATCH): FALSE. A BSTR with a mask, or any other parameter type: TRUE,
// nothing written.
BOOL DmiFramedWrite(const VARIANT& varWriteParm, const VARIANT& varWriteMask,
                    const std::function<void(CArchive&)>& store);

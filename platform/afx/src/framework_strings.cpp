// The class library's own messages, found after the program's string table.
#include <string_view>

#include "afx/resource_ids.h"
#include "internal.h"

namespace rwd::afx {

namespace {

// Supplies the class library's fixed texts by numeric identifier. Each row pairs an id with a view
// of a string literal, and the lookup walks the rows from the top until an id matches. The table
// is constant and built at compile time, so a lookup needs no set-up, lock or cleanup. Marks such
// as %1 and %2 are returned as they stand, and filling them in is left to the caller.
struct Entry {
    // The search key. Nothing checks that ids are unique, so if two rows shared one, the first
    // would win.
    UINT id;
    // Refers to a literal with static storage, so a view handed out stays valid for the whole run.
    std::string_view text;
};

// The search is linear, so rows may stand in any order; the groups only help the reader.
constexpr Entry kStrings[] = {
    {AFX_IDP_INTERNAL_FAILURE, "An internal error has occurred in the application."},
    {AFX_IDP_FAILED_MEMORY_ALLOC, "There was not enough memory to complete the operation."},
    {AFX_IDP_NO_ERROR_AVAILABLE, "An error has occurred, and no message is available for it."},

    {AFX_IDP_FILE_NONE, "No error occurred while accessing %1."},
    {AFX_IDP_FILE_GENERIC, "An unexpected error occurred while accessing %1."},
    {AFX_IDP_FILE_NOT_FOUND, "%1 could not be found."},
    {AFX_IDP_FILE_BAD_PATH, "The path of %1 is not valid."},
    {AFX_IDP_FILE_TOO_MANY_OPEN, "%1 could not be opened: too many files are open."},
    {AFX_IDP_FILE_ACCESS_DENIED, "Access to %1 was denied."},
    {AFX_IDP_FILE_INVALID_FILE, "The file handle of %1 is not valid."},
    {AFX_IDP_FILE_REMOVE_CURRENT, "%1 could not be removed: it is the current directory."},
    {AFX_IDP_FILE_DIR_FULL, "%1 could not be created: the directory is full."},
    {AFX_IDP_FILE_BAD_SEEK, "A seek failed on %1."},
    {AFX_IDP_FILE_HARD_IO, "A hardware input/output error occurred while accessing %1."},
    {AFX_IDP_FILE_SHARING, "%1 is in use by another open handle (sharing violation)."},
    {AFX_IDP_FILE_LOCKING, "A part of %1 is locked (locking violation)."},
    {AFX_IDP_FILE_DISKFULL, "The disk is full; %1 could not be written."},
    {AFX_IDP_FILE_EOF, "An attempt was made to access %1 beyond its end."},

    {AFX_IDP_ARCH_NONE, "No error occurred while reading or writing %1."},
    {AFX_IDP_ARCH_GENERIC, "An unexpected error occurred while reading or writing %1."},
    {AFX_IDP_ARCH_READONLY, "An attempt was made to write to %1 while it was being read."},
    {AFX_IDP_ARCH_ENDOFFILE, "The data of %1 ended before everything was read."},
    {AFX_IDP_ARCH_WRITEONLY, "An attempt was made to read from %1 while it was being written."},
    {AFX_IDP_ARCH_BADINDEX, "%1 has a bad format."},
    {AFX_IDP_ARCH_BADCLASS, "%1 holds an object of an unexpected class."},
    {AFX_IDP_ARCH_BADSCHEMA, "%1 holds an object of an unsupported version."},

    {AFX_IDS_MEMORY_EXCEPTION, "Out of memory."},
    {AFX_IDS_NOT_SUPPORTED_EXCEPTION, "The operation is not supported."},
    {AFX_IDS_RESOURCE_EXCEPTION, "A resource the operation needs is not available."},
    {AFX_IDS_USER_EXCEPTION, "The operation was stopped."},
    {AFX_IDS_INVALID_ARG_EXCEPTION, "An argument is not valid."},

    {AFX_IDS_UNNAMED_FILE, "an unnamed file"},
    {AFX_IDS_IDLEMESSAGE, "Ready"},

    // The status bar's key indicators (ID_INDICATOR_*).
    {0xE700, "EXT"},
    {0xE701, "CAP"},
    {0xE702, "NUM"},
    {0xE703, "SCRL"},
    {0xE704, "OVR"},
    {0xE705, "REC"},

    {AFX_IDP_PARSE_INT, "Please enter an integer."},
    {AFX_IDP_PARSE_UINT, "Please enter a positive integer."},
    {AFX_IDP_PARSE_REAL, "Please enter a number."},
    {AFX_IDP_PARSE_INT_RANGE, "Please enter an integer between %1 and %2."},
    {AFX_IDP_PARSE_REAL_RANGE, "Please enter a number between %1 and %2."},
    {AFX_IDP_PARSE_STRING_SIZE, "Please enter no more than %1 characters."},
};

}  // namespace

// Compares row by row. For 0xE701 it passes every row up to "EXT" and returns "CAP".
std::string_view framework_string(UINT nID) {
    for (const Entry& e : kStrings) {
        if (e.id == nID) return e.text;
    }
    // An unknown id gives an empty view whose data pointer is null. No row has an empty text, so
    // empty() is a reliable test for a missing message.
    return {};
}

}  // namespace rwd::afx

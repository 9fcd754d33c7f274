// The WorldView API as the module CAWVAPI.so exports it: every call by name and through the ordinal
// table (GetProcAddress(LoadLibrary("CAWVAPI.dll"), MAKEINTRESOURCE(n))). C linkage; every handle is
// the library's own (never reused in a process); strings are UTF-8. The signatures, the answer codes
// beyond those the service relies on and the row-buffer layout are this layer's decisions (README).
#pragma once

#include <cstdint>

#include "base/types.h"

using WVHANDLE = uint32_t;

// Answers.
inline constexpr int WV_OK = 0;
inline constexpr int WV_E_CLASS = 2;          // unknown class
inline constexpr int WV_E_NO_ROW = 3;         // (the service's own: a load that found no row)
inline constexpr int WV_E_HANDLE = 4;         // unknown, closed or released handle
inline constexpr int WV_E_BROKEN = 5;         // the connection is broken
inline constexpr int WV_E_ATTRIBUTE = 7;      // unknown attribute or column
inline constexpr int WV_E_TYPE = 8;           // wrong type or size; not a UUID
inline constexpr int WV_E_TOO_LONG = 9;       // a value larger than the room for it
inline constexpr int WV_E_ARGUMENT = 10;      // a bad argument, a full record or list, a null out pointer
inline constexpr int WV_E_NO_SERVER = 11;     // no such machine, no daemon, no default repository
inline constexpr int WV_E_CURSORS = 12;       // the connection's cursor limit (busy)
inline constexpr int WV_E_REFUSED = 13;       // refused
inline constexpr int WV_LAST_ROW = 14;        // a row, the last one
inline constexpr int WV_E_NONE = 15;          // no (more) rows, nothing matched
inline constexpr int WV_E_NULL = 16;          // the value is null
inline constexpr int WV_E_CREATE = 29;        // a refused create; the detail through WvApiCreateError
inline constexpr int WV_E_EXISTS = 42;        // the uuid, or the name within the class, is taken
inline constexpr int WV_E_LOCKED = 61;        // the store is locked (busy)

// Value types.
inline constexpr int WV_TEXT = 0;
inline constexpr int WV_INT = 1;
inline constexpr int WV_UUID = 10;

// Notification kinds.
inline constexpr int WV_DELETED = 0;
inline constexpr int WV_UPDATED = 1;
inline constexpr int WV_CREATED = 2;

// Query modes: 0 rows by handle, 10 rows in a buffer the library owns.
inline constexpr int WV_ROWS_BY_HANDLE = 0;
inline constexpr int WV_ROWS_IN_BUFFER = 10;

// Buffers the callers give: a repository or class name of 30 bytes and its zero.
inline constexpr int WV_NAME_BUFFER = 31;

// The ordinals (the roles the service binds).
#define WV_API_CALLS(X)                  \
    X(1, WvApiOpen)                      \
    X(2, WvApiClose)                     \
    X(3, WvApiConnect)                   \
    X(4, WvApiDisconnect)                \
    X(5, WvApiCreateError)               \
    X(6, WvApiSelectDefault)             \
    X(7, WvApiDefaultName)               \
    X(25, WvApiRemoveClass)              \
    X(36, WvApiNewRecord)                \
    X(37, WvApiSetAttr)                  \
    X(39, WvApiFreeRecord)               \
    X(40, WvApiCreate)                   \
    X(41, WvApiNewCriteria)              \
    X(42, WvApiAddCriterion)             \
    X(44, WvApiFreeCriteria)             \
    X(45, WvApiDelete)                   \
    X(46, WvApiUpdate)                   \
    X(47, WvApiQuery)                    \
    X(48, WvApiCloseCursor)              \
    X(49, WvApiColumn)                   \
    X(51, WvApiFetch)                    \
    X(53, WvApiRowAttr)                  \
    X(55, WvApiCopyText)                 \
    X(60, WvApiCopyUuid)                 \
    X(61, WvApiCopyInt)                  \
    X(71, WvApiSubscribe)                \
    X(72, WvApiUnsubscribe)              \
    X(75, WvApiStopDelivery)             \
    X(76, WvApiReadNotification)         \
    X(77, WvApiReleaseNotification)      \
    X(78, WvApiDeliverToWindow)

extern "C" {
// 0; 10 appId empty or over 31 bytes, reserved not 0, context null.
int WvApiOpen(const char* appId, WVHANDLE* context, int reserved);
// Closes the context's connections, releases its notifications, zeroes *context.
int WvApiClose(WVHANDLE* context);
// 0; 11 no such machine or no daemon; 13 refused; 4 bad context. `server` is a machine name (any case,
// a leading "\\" accepted) or its address.
int WvApiConnect(WVHANDLE context, const char* server, WVHANDLE* connection);
int WvApiDisconnect(WVHANDLE* connection);
// The detail code of the connection's last create that answered 29 (2 class, 7 attribute, 8 type,
// 9 too long, 13 refused); its text cut to size - 1 bytes and a zero; *native the store's code.
int WvApiCreateError(WVHANDLE connection, char* text, int size, int* native);
// which 1: the default repository (HKLM\SOFTWARE\WorldView\Repository, value Default).
int WvApiSelectDefault(WVHANDLE context, int which);
// Into a buffer of 30 bytes: 0; 9 the name does not fit (the buffer made empty); 11 none configured.
int WvApiDefaultName(WVHANDLE context, char* name);
// 0; 2 unknown; 10 the class has subclasses. The class goes with its objects.
int WvApiRemoveClass(WVHANDLE connection, const char* className);
// Records of 1..64 attributes; lists of 1..16 criteria (else 10).
int WvApiNewRecord(WVHANDLE* record, int count);
// 0; 10 record full, bad type or size (text: size = length without zero; 1: 4; 10: 16), reserved not 0.
int WvApiSetAttr(WVHANDLE record, const char* name, int type, int size, const void* value, int reserved);
int WvApiFreeRecord(WVHANDLE* record);
// 0; 42 uuid or name taken; 29 another refusal (detail through WvApiCreateError).
int WvApiCreate(WVHANDLE connection, const char* className, WVHANDLE record);
int WvApiNewCriteria(WVHANDLE* list, int count);
// 0; 10 list full, op not 0 (equality) or join not 1 (and), bad type or size.
int WvApiAddCriterion(WVHANDLE list, const char* name, int type, int size, const void* value, int op, int join);
int WvApiFreeCriteria(WVHANDLE* list);
// 0 with *count (0 when none matched); 2 unknown class. criteria 0: every object of the class.
int WvApiDelete(WVHANDLE connection, const char* className, WVHANDLE criteria, int* count);
// 0 at least one object changed; 15 none matched; 7/8/9 as for create; class_name or uuid in the record 10.
int WvApiUpdate(WVHANDLE connection, const char* className, WVHANDLE criteria, WVHANDLE record);
// 0 with *rows; 61 the store is locked; 12 the connection's cursor limit; 2 unknown class; 7 unknown column
// or criterion. columns: null or a comma-separated list (mode 10 needs one). Mode 10 stores the library's
// row buffer through rowBuffer (renewed by each fetch).
int WvApiQuery(WVHANDLE connection, const char* className, WVHANDLE criteria, const char* columns, int mode,
               WVHANDLE* cursor, int* rows, int reserved, void** rowBuffer);
int WvApiCloseCursor(WVHANDLE* cursor);
// Mode 10: 0 with the buffer and a column's value offset and null byte's offset; 7 not a column of the
// query; 10 not in mode 10 or no current row.
int WvApiColumn(WVHANDLE cursor, const char* column, const unsigned char** rowBuffer, int* valueOffset,
                int* nullOffset);
// 0 a row; 14 a row, the last one; 15 no more.
int WvApiFetch(WVHANDLE cursor, WVHANDLE* row, void** rowBuffer);
// 0 (*size in: the capacity, out: the value's size, texts without zero); 7 no such attribute; 16 null;
// 9 larger than the capacity (*size the size needed). The value handle lives until the next fetch.
int WvApiRowAttr(WVHANDLE row, const char* name, int* type, int* size, WVHANDLE* value);
// At most size - 1 bytes and a zero.
int WvApiCopyText(WVHANDLE value, int size, char* buffer);
// 0; 8 not a UUID.
int WvApiCopyUuid(WVHANDLE value, unsigned char* uuid);
int WvApiCopyInt(WVHANDLE value, int* out);
// 0; 10 kind outside 0..2.
int WvApiSubscribe(WVHANDLE connection, int kind);
int WvApiUnsubscribe(WVHANDLE connection, int kind);
// No more posts to the window; notifications wait in the library again.
int WvApiStopDelivery(WVHANDLE connection);
// className and repository of 31 bytes, uuid of 16. 0; 4 unknown or released handle.
int WvApiReadNotification(WVHANDLE context, WVHANDLE notification, char* className, unsigned char* uuid,
                          char* repository);
int WvApiReleaseNotification(WVHANDLE context, WVHANDLE* notification);
// Each notification posted as PostMessage(window, message, kind, handle), in order. 0; 10 not a window; 4.
int WvApiDeliverToWindow(WVHANDLE connection, HWND window, UINT message);
}

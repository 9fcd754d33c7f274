// Names and message texts of the DMI status codes.
#include "dmi/status.h"

#include <algorithm>
#include <iterator>

namespace rwd::dmi {
namespace {

// The # operator turns the argument into a string as it is written, so code and name cannot drift
// apart. S(DMIERR_FILE_ERROR, "File error") becomes {DMIERR_FILE_ERROR, "DMIERR_FILE_ERROR", "File
// error"}. The macro is undefined right after the table to keep so short a name from leaking into
// later code.
#define S(name, text) {name, #name, text}
// Kept in ascending order of code: looked up by binary search.
constexpr StatusInfo kStatuses[] = {
    S(DMIERR_NO_ERROR, "No errors"),
    S(DMIERR_NO_ERROR_MORE_DATA, "No more data"),
    S(DMIERR_ATTRIBUTE_NOT_FOUND, "Attribute not found"),
    S(DMIERR_VALUE_EXCEEDS_MAXSIZE, "Value exceeds maximal size"),
    S(DMIERR_COMPONENT_NOT_FOUND, "Component not found"),
    S(DMIERR_ENUM_ERROR, "Enumeration error"),
    S(DMIERR_GROUP_NOT_FOUND, "Group not found"),
    S(DMIERR_ILLEGAL_KEYS, "Illegal keys"),
    S(DMIERR_ILLEGAL_TO_SET, "Illegal to set"),
    S(DMIERR_OVERLAY_NOT_FOUND, "Overlay name not found"),
    S(DMIERR_ILLEGAL_TO_GET, "Attribute illegal to get"),
    S(DMIERR_NO_DESCRIPTION, "No description"),
    S(DMIERR_ROW_NOT_FOUND, "Row not found"),
    S(DMIERR_DIRECT_INTERFACE_NOT_REGISTERED, "Direct interface not registered"),
    S(DMIERR_DATABASE_CORRUPT, "Database corrupted"),
    S(DMIERR_ATTRIBUTE_NOT_SUPPORTED, "Attribute is not supported"),
    S(DMIERR_NO_PRAGMA, "No Pragma"),
    S(DMIERR_UNKNOWN_VALUE, "Unknown value"),
    S(DMIERR_BUFFER_FULL, "Buffer full"),
    S(DMIERR_ILL_FORMED_COMMAND, "Illegally formed command"),
    S(DMIERR_ILLEGAL_COMMAND, "Illegal command"),
    S(DMIERR_ILLEGAL_HANDLE, "Illegal handle"),
    S(DMIERR_OUT_OF_MEMORY, "Out of memory"),
    S(DMIERR_NO_COMPLETION_FUNCTION, "Null completion function"),
    S(DMIERR_NO_RESPONSE_BUFFER, "Null Response buffer"),
    S(DMIERR_COMMAND_HANDLE_IN_USE, "Command handle is in use"),
    S(DMIERR_ILLEGAL_DMI_LEVEL, "Illegal Dmi level"),
    S(DMIERR_UNKNOWN_CI_REGISTRY, "Unknown CI Registry"),
    S(DMIERR_COMMAND_CANCELED, "Command canceled"),
    S(DMIERR_INSUFFICIENT_PRIVILEGES, "Insufficient privileges"),
    S(DMIERR_NULL_ACCESS_FUNCTION, "Null access function"),
    S(DMIERR_FILE_ERROR, "File error"),
    S(DMIERR_EXEC_FAILURE, "Execution falure"),
    S(DMIERR_BAD_MIF_FILE, "Bad MIF File"),
    S(DMIERR_INVALID_FILE_TYPE, "Invalid file type"),
    S(DMIERR_SP_INACTIVE, "Service Layer is inactive"),
    S(DMIERR_UNICODE_NOT_SUPPORTED, "Unicode is not supported"),
    S(DMIERR_CANT_UNINSTALL_SP_COMPONENT, "Cannot uninstall component"),
    S(DMIERR_CANT_UNINSTALL_COMPONENT_LANGUAGE, "Cannot uninstall component language"),
    S(DMIERR_CANT_UNINSTALL_GROUP, "Cannot uninstall group"),
    S(DMIERR_UNABLE_TO_ADD_ROW, "Unable to add row"),
    S(DMIERR_UNABLE_TO_DELETE_ROW, "Unable to delete row"),
    S(DMIERR_RAP_INIT_FAILURE, "RAP : failed to initialize communication "),
    S(DMIERR_RAP_CONNECTION_TABLE_FULL, "RAP connection table is full"),
    S(DMIERR_UNKNOWN_ADDRESS, "Unknown address"),
    S(DMIERR_LOCAL_TARGET, "Local target"),
    S(DMIERR_COMMUNICATION_FAILURE, "Communication Failure"),
    S(DMIERR_INVALID_RPC_TRANSPORT, "Invalid RPC Transport"),
    S(DMIERR_RPC_TRANSPORT_UNAVAILABLE, "RPC Transport is unavailable"),
    S(DMIERR_SERVER_UNAVAILABLE, "Server is unavailable"),
    S(DMIERR_LOW_RESOURCES, "Low Resources"),
    S(DMIERR_RPC_ACCESS_DENIED, "RPC : Access denied"),
    S(DMIERR_RPC_GENERAL_FAILURE, "RPC : General failure"),
    S(DMIERR_NO_RPC_CLIENT_LOADED, "No RPC client loaded"),
    S(DMIERR_CANNOT_LOAD_RPC_CLIENT, "Cannot load RPC client"),
    S(DMIERR_INVALID_RPC_CLIENT, "Invalid RPC client"),
    S(DMIERR_RPC_TYPE_NOT_SUPPORTED, "This type of RPC is not supported"),
    S(DMIERR_CFE_LOW_RESOURCES, "DMIERR_CFE_LOW_RESOURCES"),
    S(DMIERR_MEM_INVALID_PARAMETER, "DMIERR_MEM_INVALID_PARAMETER"),
    S(DMIERR_MEM_INIT_FAILURE, "DMIERR_MEM_INIT_FAILURE"),
    S(DMIERR_MEM_NO_BLOCK_IN_POOL, "DMIERR_MEM_NO_BLOCK_IN_POOL"),
    S(DMIERR_CFE_FUNCTION_NOT_SUPPORTED, "DMIERR_CFE_FUNCTION_NOT_SUPPORTED"),
    // These four texts are padded with blanks to 50 characters.
    S(DMIERR_COULDNT_PIPE_COMMAND_TO_COMPONENT, "DMIERR_COULDNT_PIPE_COMMAND_TO_COMPONENT          "),
    S(DMIERR_SL_CALLED_WITH_CALLBACK_THREADID, "DMIERR_SL_CALLED_WITH_CALLBACK_THREADID           "),
    S(DMIERR_COULDNT_CREATE_COMPONENT_THREAD, "DMIERR_COULDNT_CREATE_COMPONENT_THREAD            "),
    S(DMIERR_COULDNT_CREATE_COMPONENT_HANDLES, "DMIERR_COULDNT_CREATE_COMPONENT_HANDLES           "),
    S(DMIERR_SP_LOW_RESOURCES, "DMIERR_SP_LOW_RESOURCES"),
    S(DMIERR_MODULE_REMOVED, "Module removed"),
    S(DMIERR_CANCEL_ERROR, "Cancel error"),
    S(DMIERR_INVALID_OVERLAY, "Invalid overlay"),
    S(DMIERR_COMPONENT_TERMINATED, "Component terminated"),
    S(DMIERR_GET_ERROR, "Get Error"),
    S(DMIERR_KEY_ERROR, "Key Error"),
    S(DMIERR_RELEASE_ERROR, "Release error"),
    S(DMIERR_RESERVE_ERROR, "Reserve error"),
    S(DMIERR_ROW_ERROR, "Row error"),
    S(DMIERR_SET_ERROR, "Set error"),
    S(DMIERR_COMPONENT_UNREGISTERED, "Component is unregistered"),
    S(DMIERR_CANNOT_LOAD_COMPONENT, "Cannot load component"),
    S(DMIERR_CI_PROC_ADDRESS_NOT_FOUND, "Cannot find CI procedure address"),
};
#undef S

// Both public lookups go through here. The result points into the constant table, so it stays
// valid for the life of the program and must not be freed. A code that is not listed gives null.
const StatusInfo* find(DmiErrorStatus code) {
    // Finds the first entry whose code is not below the one sought, in about seven comparisons for
    // this table. It relies on the ascending order: an entry out of place could be missed, and so
    // could others near it, without any error at build time. Of two entries with the same code,
    // only the first would be found.
    auto it = std::lower_bound(std::begin(kStatuses), std::end(kStatuses), code,
                               [](const StatusInfo& s, DmiErrorStatus c) { return s.code < c; });
    // The end test comes first, because a code above the last entry yields the end pointer, which
    // must not be read. The comparison is needed as well: for a code that falls between two
    // entries, the search stops at the higher one, which is a different status.
    return it != std::end(kStatuses) && it->code == code ? it : nullptr;
}

}  // namespace

// Hands out the table itself, not a copy, in ascending order of code. No end marker closes it, so
// a caller that walks it needs the count.
const StatusInfo* status_table(size_t* count) {
    // The count is optional: a null pointer skips it, and the table is returned all the same.
    if (count) *count = std::size(kStatuses);
    return kStatuses;
}

}  // namespace rwd::dmi

// C linkage keeps the name unmangled, so C code can call it. The text is constant and not to be
// freed. An unknown status gives null and not a placeholder, so callers must test the result
// before printing it. Texts come back exactly as they stand in the table, including the trailing
// blanks of the padded ones.
extern "C" const char* DmiStatusText(DmiErrorStatus status) {
    const auto* s = rwd::dmi::find(status);
    return s ? s->text : nullptr;
}

// Gives the constant's identifier as it is spelled in the source, for example "DMIERR_FILE_ERROR"
// where DmiStatusText gives "File error". It follows the same rules: constant storage, and null
// for a status outside the table.
extern "C" const char* DmiStatusName(DmiErrorStatus status) {
    const auto* s = rwd::dmi::find(status);
    return s ? s->name : nullptr;
}

// The system's message texts, one per code, in one table (a later step moves them into a resource
// file). Each text ends with CR LF, as the platform's system texts do.
#include <algorithm>
#include <iterator>

#include "base/errors.h"
#include "base/message.h"
#include "base/winsock.h"

namespace rwd::base {
namespace {

struct Entry {
    DWORD code;
    const char* text;
};

#define RWD_HR(x) static_cast<DWORD>(x)

// Sorted by code.
constexpr Entry kTable[] = {
    {ERROR_SUCCESS, "The operation finished successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "This function cannot be used here.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The file could not be found.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The path could not be found.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open.\r\n"},
    {ERROR_ACCESS_DENIED, "Access was refused.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to carry out this command.\r\n"},
    {ERROR_BAD_ENVIRONMENT, "The environment is not set up correctly.\r\n"},
    {ERROR_BAD_FORMAT, "The program has a format that cannot be run.\r\n"},
    {ERROR_INVALID_ACCESS, "The access code is not valid.\r\n"},
    {ERROR_INVALID_DATA, "The data is not valid.\r\n"},
    {ERROR_OUTOFMEMORY, "There is not enough memory to finish this operation.\r\n"},
    {ERROR_INVALID_DRIVE, "The drive could not be found.\r\n"},
    {ERROR_CURRENT_DIRECTORY, "The current directory cannot be removed.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to another disk drive.\r\n"},
    {ERROR_NO_MORE_FILES, "No more files match.\r\n"},
    {ERROR_WRITE_PROTECT, "The medium is write-protected.\r\n"},
    {ERROR_NOT_READY, "The device is not ready for use.\r\n"},
    {ERROR_BAD_LENGTH, "The program gave a command with a wrong length.\r\n"},
    {ERROR_SEEK, "The drive cannot find the requested area on the disk.\r\n"},
    {ERROR_WRITE_FAULT, "The device could not be written to.\r\n"},
    {ERROR_READ_FAULT, "The device could not be read from.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not working.\r\n"},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process.\r\n"},
    {ERROR_LOCK_VIOLATION, "Another process has locked a part of the file.\r\n"},
    {ERROR_HANDLE_EOF, "The end of the file has been reached.\r\n"},
    {ERROR_HANDLE_DISK_FULL, "The disk is full.\r\n"},
    {ERROR_NOT_SUPPORTED, "This request is not supported.\r\n"},
    {ERROR_REM_NOT_LIST, "The remote computer is not available on the network.\r\n"},
    {ERROR_DUP_NAME, "A name on the network is already in use.\r\n"},
    {ERROR_BAD_NETPATH, "The network path could not be found.\r\n"},
    {ERROR_NETWORK_BUSY, "The network is too busy to carry out the request.\r\n"},
    {ERROR_DEV_NOT_EXIST, "The network resource or device is no longer available.\r\n"},
    {ERROR_BAD_NET_RESP, "The server cannot carry out the network request.\r\n"},
    {ERROR_UNEXP_NET_ERR, "An unexpected network error happened.\r\n"},
    {ERROR_NETNAME_DELETED, "The network name is no longer available.\r\n"},
    {ERROR_NETWORK_ACCESS_DENIED, "Network access was refused.\r\n"},
    {ERROR_BAD_DEV_TYPE, "The type of the network resource is wrong.\r\n"},
    {ERROR_BAD_NET_NAME, "The network name could not be found.\r\n"},
    {ERROR_FILE_EXISTS, "The file already exists.\r\n"},
    {ERROR_CANNOT_MAKE, "The directory or file could not be created.\r\n"},
    {ERROR_INVALID_PASSWORD, "The network password is wrong.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is wrong.\r\n"},
    {ERROR_NET_WRITE_FAULT, "A write fault happened on the network.\r\n"},
    {ERROR_TOO_MANY_SEMAPHORES, "No more semaphores can be created.\r\n"},
    {ERROR_EXCL_SEM_ALREADY_OWNED, "Another process owns the exclusive semaphore.\r\n"},
    {ERROR_TOO_MANY_SEM_REQUESTS, "The semaphore cannot be set again.\r\n"},
    {ERROR_BROKEN_PIPE, "The other end of the pipe has closed.\r\n"},
    {ERROR_OPEN_FAILED, "The device or file could not be opened.\r\n"},
    {ERROR_BUFFER_OVERFLOW, "The name is too long for the buffer given.\r\n"},
    {ERROR_DISK_FULL, "The disk has no room left for this data.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system.\r\n"},
    {ERROR_SEM_TIMEOUT, "The time-out period of the semaphore has expired.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given is too small for the data.\r\n"},
    {ERROR_INVALID_NAME, "The file name, directory name or volume label is not valid.\r\n"},
    {ERROR_INVALID_LEVEL, "The level of the call is wrong.\r\n"},
    {ERROR_MOD_NOT_FOUND, "No module of that name was found.\r\n"},
    {ERROR_PROC_NOT_FOUND, "The module has no procedure of that name.\r\n"},
    {ERROR_WAIT_NO_CHILDREN, "There are no child processes to wait for.\r\n"},
    {ERROR_NEGATIVE_SEEK, "The file pointer cannot be moved before the start of the file.\r\n"},
    {ERROR_SEEK_ON_DEVICE, "The file pointer cannot be set on this device or file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The folder still holds files or folders.\r\n"},
    {ERROR_PATH_BUSY, "The path cannot be used now.\r\n"},
    {ERROR_BAD_ARGUMENTS, "One or more arguments are wrong.\r\n"},
    {ERROR_BAD_PATHNAME, "The path is not valid.\r\n"},
    {ERROR_BUSY, "The resource is busy.\r\n"},
    {ERROR_ALREADY_EXISTS, "The file cannot be created because it already exists.\r\n"},
    {ERROR_BAD_EXE_FORMAT, "The file is not a module this system can run.\r\n"},
    {ERROR_ENVVAR_NOT_FOUND, "The environment variable could not be found.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or its extension is longer than allowed.\r\n"},
    {ERROR_BAD_PIPE, "The pipe state is not valid.\r\n"},
    {ERROR_PIPE_BUSY, "All instances of the pipe are busy.\r\n"},
    {ERROR_NO_DATA, "The pipe is closing.\r\n"},
    {ERROR_MORE_DATA, "More data is waiting than the buffer could take.\r\n"},
    {ERROR_NO_MORE_ITEMS, "There are no more items.\r\n"},
    {ERROR_DIRECTORY, "The name given is not that of a folder.\r\n"},
    {ERROR_NOT_OWNER, "The caller does not own the mutex it tried to release.\r\n"},
    {ERROR_TOO_MANY_POSTS, "The semaphore cannot be released that many times.\r\n"},
    {ERROR_PARTIAL_COPY, "Only part of the memory could be read or written.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "There is no message text for this message number.\r\n"},
    {ERROR_INVALID_ADDRESS, "The address is not valid.\r\n"},
    {ERROR_ARITHMETIC_OVERFLOW, "The result is too large for its type.\r\n"},
    {ERROR_PIPE_CONNECTED, "The other end of the pipe is already connected.\r\n"},
    {ERROR_ABANDONED_WAIT_0, "The wait ended because a mutex was abandoned by its owner.\r\n"},
    {ERROR_IO_INCOMPLETE, "The input or output operation has not finished.\r\n"},
    {ERROR_IO_PENDING, "The input or output operation is in progress.\r\n"},
    {ERROR_NOACCESS, "The memory given to the call cannot be accessed.\r\n"},
    {ERROR_INVALID_FLAGS, "The flags are not valid.\r\n"},
    {ERROR_FILE_INVALID, "The volume of the file was changed from outside, so the file is no longer valid.\r\n"},
    {ERROR_CANTOPEN, "A registry key could not be opened.\r\n"},
    {ERROR_CANTREAD, "A registry key could not be read.\r\n"},
    {ERROR_CANTWRITE, "A registry key could not be written.\r\n"},
    {ERROR_REGISTRY_RECOVERED, "A registry file had to be recovered; the recovery succeeded.\r\n"},
    {ERROR_REGISTRY_CORRUPT, "The registry is damaged.\r\n"},
    {ERROR_REGISTRY_IO_FAILED, "A registry file could not be read or written.\r\n"},
    {ERROR_NOT_REGISTRY_FILE, "The file is not a registry file.\r\n"},
    {ERROR_KEY_DELETED, "The registry key has been marked for deletion.\r\n"},
    {ERROR_KEY_HAS_CHILDREN, "A link cannot be made in a registry key that already has subkeys or values.\r\n"},
    {ERROR_SERVICE_REQUEST_TIMEOUT, "The service did not answer the start or control request in time.\r\n"},
    {ERROR_SERVICE_NO_THREAD, "No thread could be created for the service.\r\n"},
    {ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked.\r\n"},
    {ERROR_SERVICE_ALREADY_RUNNING, "The service is already running.\r\n"},
    {ERROR_INVALID_SERVICE_ACCOUNT, "The account name is not valid or does not exist.\r\n"},
    {ERROR_SERVICE_DISABLED, "The service cannot be started because it is disabled.\r\n"},
    {ERROR_CIRCULAR_DEPENDENCY, "The service dependencies form a circle.\r\n"},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The service is not installed.\r\n"},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages now.\r\n"},
    {ERROR_SERVICE_NOT_ACTIVE, "The service is not running.\r\n"},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not reach the service controller.\r\n"},
    {ERROR_EXCEPTION_IN_SERVICE, "The service failed while handling a control request.\r\n"},
    {ERROR_DATABASE_DOES_NOT_EXIST, "The database does not exist.\r\n"},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service returned an error code of its own.\r\n"},
    {ERROR_PROCESS_ABORTED, "The process ended unexpectedly.\r\n"},
    {ERROR_SERVICE_DEPENDENCY_FAIL, "A service or group this service depends on could not be started.\r\n"},
    {ERROR_SERVICE_LOGON_FAILED, "The service could not log on.\r\n"},
    {ERROR_SERVICE_START_HANG, "The service stopped answering after it was started.\r\n"},
    {ERROR_INVALID_SERVICE_LOCK, "The service database lock is not valid.\r\n"},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The service has been marked for deletion.\r\n"},
    {ERROR_SERVICE_EXISTS, "The service already exists.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION, "The text holds a character that has no match in the target character set.\r\n"},
    {ERROR_DLL_INIT_FAILED, "The start-up routine of a module failed.\r\n"},
    {ERROR_SHUTDOWN_IN_PROGRESS, "The system is shutting down.\r\n"},
    {ERROR_NO_SHUTDOWN_IN_PROGRESS, "No shutdown was in progress to cancel.\r\n"},
    {ERROR_NOT_FOUND, "The element could not be found.\r\n"},
    {ERROR_BAD_DEVICE, "The device name is not valid.\r\n"},
    {ERROR_CONNECTION_UNAVAIL, "The device is not connected now, but it is a remembered connection.\r\n"},
    {ERROR_DEVICE_ALREADY_REMEMBERED, "The local device name already has a remembered connection to another resource.\r\n"},
    {ERROR_NO_NET_OR_BAD_PATH, "The network path was typed wrongly, does not exist, or its provider is not available.\r\n"},
    {ERROR_BAD_PROVIDER, "The network provider name is not valid.\r\n"},
    {ERROR_CANNOT_OPEN_PROFILE, "The network connection profile could not be opened.\r\n"},
    {ERROR_BAD_PROFILE, "The network connection profile is damaged.\r\n"},
    {ERROR_NOT_CONTAINER, "This resource cannot be enumerated: it is not a container.\r\n"},
    {ERROR_EXTENDED_ERROR, "A network provider error happened.\r\n"},
    {ERROR_INVALID_COMPUTERNAME, "The computer name has a wrong format.\r\n"},
    {ERROR_SESSION_CREDENTIAL_CONFLICT, "The server is already connected under another user name; only one user name per server is allowed.\r\n"},
    {ERROR_NO_NETWORK, "The network is not present or not started.\r\n"},
    {ERROR_CANCELLED, "The user cancelled the operation.\r\n"},
    {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection.\r\n"},
    {ERROR_NOT_AUTHENTICATED, "The operation needs an authenticated user.\r\n"},
    {ERROR_NOT_LOGGED_ON, "The operation needs a user who is logged on to the network.\r\n"},
    {ERROR_ALREADY_INITIALIZED, "The service has already been initialized.\r\n"},
    {ERROR_NOT_ALL_ASSIGNED, "Not all of the privileges asked for could be assigned to the caller.\r\n"},
    {ERROR_PRIVILEGE_NOT_HELD, "The caller does not hold a privilege this operation needs.\r\n"},
    {ERROR_LOGON_FAILURE, "The user name or password was not accepted.\r\n"},
    {ERROR_FILE_CORRUPT, "The file or directory is damaged and cannot be read.\r\n"},
    {ERROR_INVALID_WINDOW_HANDLE, "The window handle is not valid.\r\n"},
    {ERROR_INVALID_MENU_HANDLE, "The menu handle is not valid.\r\n"},
    {ERROR_CLASS_ALREADY_EXISTS, "The window class already exists.\r\n"},
    {ERROR_CLASS_DOES_NOT_EXIST, "The window class does not exist.\r\n"},
    {ERROR_TIMEOUT, "The time allowed for the operation ran out.\r\n"},
    {RPC_S_SERVER_UNAVAILABLE, "The remote procedure call server cannot be reached.\r\n"},
    {ERROR_INVALID_DATATYPE, "The data type is not valid.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The file holds no resource section.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The resource type could not be found in the file.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The resource name could not be found in the file.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The resource language could not be found in the file.\r\n"},
    {WSAEFAULT, "The address given to the sockets call is not valid or too small.\r\n"},
    {WSAEINVAL, "An argument given to the sockets call is not valid.\r\n"},
    {WSAEAFNOSUPPORT, "The address family is not supported.\r\n"},
    {WSASYSNOTREADY, "The network subsystem is not ready.\r\n"},
    {WSAVERNOTSUPPORTED, "The requested Windows Sockets version is not supported.\r\n"},
    {WSANOTINITIALISED, "Windows Sockets has not been started (WSAStartup was not called).\r\n"},
    {WSAHOST_NOT_FOUND, "The host is not known.\r\n"},
    {WSATRY_AGAIN, "The host name could not be looked up now; try again later.\r\n"},
    {WSANO_RECOVERY, "The host name lookup failed and cannot be recovered.\r\n"},
    {WSANO_DATA, "The name is known but has no data of the requested type.\r\n"},
    {RWD_HR(E_NOTIMPL), "The function is not implemented.\r\n"},
    {RWD_HR(E_NOINTERFACE), "The interface is not supported.\r\n"},
    {RWD_HR(E_POINTER), "The pointer is not valid.\r\n"},
    {RWD_HR(E_ABORT), "The operation was aborted.\r\n"},
    {RWD_HR(E_FAIL), "The operation failed for an unspecified reason.\r\n"},
    {RWD_HR(E_UNEXPECTED), "An unexpected failure happened.\r\n"},
};

#undef RWD_HR

constexpr bool sorted() {
    for (size_t i = 1; i < std::size(kTable); ++i)
        if (!(kTable[i - 1].code < kTable[i].code)) return false;
    return true;
}
static_assert(sorted(), "the message table must be sorted by code, without duplicates");

}  // namespace

std::string_view system_message_text(DWORD code) {
    // A FACILITY_WIN32 HRESULT carries a Win32 code in its low word.
    if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
    auto it = std::lower_bound(std::begin(kTable), std::end(kTable), code,
                               [](const Entry& e, DWORD c) { return e.code < c; });
    if (it == std::end(kTable) || it->code != code) return {};
    return it->text;
}

}  // namespace rwd::base

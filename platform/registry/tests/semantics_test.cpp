// The registry's semantics as one table: each row makes one call (with the calls that set it up)
// against the same starting registry and states the code and the output it must give.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "registry/admin.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "test_util.h"

namespace {

using rwd::registry::Access;
using rwd::registry::test::machine;
using rwd::registry::test::ScopedEnv;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// Runs a table of registry calls, one test per row, and compares the code and a short text that
// each gives. Before each row the fixture builds a new site, imports the starting keys and limits
// this user's rights on two of them, so rows may change or delete what they like. The helpers open
// a key, make one call, close the key and fold the outcome into a Result; when the open fails,
// they return its code with an empty text. A row that makes several calls puts the other codes or
// texts into the output, so a single comparison covers them all.
constexpr char kUser[] = "operator";

// The registry every row starts from (on LOCAL; PEER gets its own key).
constexpr char kLocalFixture[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Test]
@="the default"
"Default"="literal"
"Text"="hello"
"Count"=dword:0000002a
"NoZero"=hex(1):61,62,63
"Long"="0123456789"
"Blob"=hex:00,01,ff

[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Values]
"zeta"="1"
"Alpha"="2"
"mid"="3"

[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Order\b]
[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Order\Tcpip]
[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Order\A_B]
[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Order\Tcp/ip]
[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Order\AB]
[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Order\a]

[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Tree\Leaf]

[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Locked]
"Setting"="kept"

[HKEY_LOCAL_MACHINE\SOFTWARE\Test\Hidden]

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.txt]
@="txtfile"
[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Shared]
@="machine"
"MachineOnly"="m"
[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\MachineOnly]
[HKEY_CURRENT_USER\Software\Classes\Shared]
@="user"
[HKEY_CURRENT_USER\Software\Classes\UserOnly]
)";

// LOCAL has no such key, so a read that went to the wrong machine would show up as not found.
constexpr char kPeerFixture[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Peer]
"Where"="peer"
)";

// The code is that of the call the row is about. The text holds whatever else is to be checked,
// and is empty when there is nothing more to say.
struct Result {
    LONG code;
    std::string out;
};

// Gives null on failure, with the reason in rc if the caller asked for it. The caller closes the
// handle.
HKEY open_key(HKEY root, const char* path, REGSAM sam = KEY_READ, LONG* rc = nullptr) {
    HKEY k = nullptr;
    LONG r = RegOpenKeyEx(root, path, 0, sam, &k);
    if (rc) *rc = r;
    return r == ERROR_SUCCESS ? k : nullptr;
}

// "type:size:data" after a read into a buffer of `size` bytes filled with 0xCC; "type:size" with the
// required size on ERROR_MORE_DATA. Text types show the bytes up to the first zero within the buffer, so
// a missing terminator shows as 0xCC bytes; REG_DWORD shows the number; others hex.
Result query_in(HKEY k, const char* name, DWORD size) {
    // One byte more than the call is told about, so the vector is never empty and data() can be
    // used even for a size of 0.
    std::vector<BYTE> buf(size + 1, 0xCC);
    // 99 is a marker: if a successful call left the type unset, it would show in the output. cb
    // goes in as the room available and comes back as the size of the value.
    DWORD type = 99, cb = size;
    LONG rc = RegQueryValueEx(k, name, nullptr, &type, buf.data(), &cb);
    std::string head = std::to_string(type) + ":" + std::to_string(cb);
    // Reading the 11 bytes of "Long" into 4 gives "1:11": the type and the size that would be
    // needed.
    if (rc == ERROR_MORE_DATA) return {rc, head};
    if (rc != ERROR_SUCCESS) return {rc, ""};
    std::string data;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // The limit is the buffer size and not cb, on purpose. "NoZero" holds 3 bytes; read into
        // 16 it gives "abc" only if the call put a zero after them, and otherwise the 0xCC filling
        // would follow.
        data.assign(reinterpret_cast<char*>(buf.data()), strnlen(reinterpret_cast<char*>(buf.data()), size));
    } else if (type == REG_DWORD && cb == 4) {
        DWORD n;
        // Copied, since the byte buffer is not a DWORD object to be read through a cast pointer.
        std::memcpy(&n, buf.data(), 4);
        data = std::to_string(n);
    } else {
        // Room for two digits and the zero. The fixed width keeps leading zeros, so the bytes 00
        // 01 ff give "0001ff".
        char hex[4];
        for (DWORD i = 0; i < cb; ++i) {
            std::snprintf(hex, sizeof hex, "%02x", buf[i]);
            data += hex;
        }
    }
    return {rc, head + ":" + data};
}

// The default of 64 bytes is enough for the fixture's values; rows about buffer sizes pass their
// own.
Result query(HKEY root, const char* path, const char* name, DWORD size = 64) {
    LONG rc;
    HKEY k = open_key(root, path, KEY_READ, &rc);
    if (!k) return {rc, ""};
    Result r = query_in(k, name, size);
    RegCloseKey(k);
    return r;
}

Result query_size(HKEY root, const char* path, const char* name) {
    LONG rc;
    HKEY k = open_key(root, path, KEY_READ, &rc);
    if (!k) return {rc, ""};
    DWORD type = 0, cb = 0;
    // A null buffer asks for type and size only. For "Long" the answer is 1:11, with success and
    // not ERROR_MORE_DATA.
    rc = RegQueryValueEx(k, name, nullptr, &type, nullptr, &cb);
    RegCloseKey(k);
    return {rc, std::to_string(type) + ":" + std::to_string(cb)};
}

// Creates the key if it is missing and stores the bytes as they are, so text needs sz() to get its
// zero. Many rows ignore the result, because a failed write shows in what they read afterwards.
Result set(HKEY root, const char* path, const char* name, DWORD type, const std::string& bytes) {
    HKEY k = nullptr;
    LONG rc = RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) return {rc, ""};
    rc = RegSetValueEx(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    RegCloseKey(k);
    return {rc, ""};
}

// Names by index until the first error; the code is that error (ERROR_NO_MORE_ITEMS at the end).
Result enum_keys_of(HKEY k) {
    // Takes an open handle and leaves closing it to the caller.
    std::string names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Has to be set again for every name, because the call replaces the buffer size with the
        // length of the name it returned.
        DWORD cch = sizeof name;
        LONG rc = RegEnumKeyEx(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) return {rc, names};
        // The returned length does not count the zero, so the name is built from exactly cch
        // characters.
        names += (i ? "," : "") + std::string(name, cch);
    }
}

// The path may be null to enumerate the root itself, as the row on the merged classes does.
Result enum_keys(HKEY root, const char* path) {
    LONG rc;
    HKEY k = open_key(root, path, KEY_READ, &rc);
    if (!k) return {rc, ""};
    Result r = enum_keys_of(k);
    RegCloseKey(k);
    return r;
}

Result enum_values(HKEY root, const char* path) {
    LONG rc;
    HKEY k = open_key(root, path, KEY_READ, &rc);
    if (!k) return {rc, ""};
    std::string names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD cch = sizeof name;
        rc = RegEnumValue(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        // Leaves the loop and not the function, so that the key is still closed below. In a full
        // enumeration rc is then ERROR_NO_MORE_ITEMS, which is what the rows expect.
        if (rc != ERROR_SUCCESS) break;
        names += (i ? "," : "") + std::string(name, cch);
    }
    RegCloseKey(k);
    return {rc, names};
}

// For rows that only ask whether a key can be opened with the given rights.
Result open_code(HKEY root, const char* path, REGSAM sam) {
    LONG rc;
    HKEY k = open_key(root, path, sam, &rc);
    if (k) RegCloseKey(k);
    return {rc, ""};
}

Result create(HKEY root, const char* path) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k,
                             &disposition);
    if (rc != ERROR_SUCCESS) return {rc, ""};
    RegCloseKey(k);
    // Tells a new key from one that was there already. The disposition starts at 0, so a call that
    // did not set it shows as "?".
    return {rc, disposition == REG_CREATED_NEW_KEY ? "created" : disposition == REG_OPENED_EXISTING_KEY ? "opened" : "?"};
}

Result info(HKEY root, const char* path) {
    LONG rc;
    HKEY k = open_key(root, path, KEY_READ, &rc);
    if (!k) return {rc, ""};
    DWORD subkeys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
    // For SOFTWARE\Test this gives 5 subkeys, the longest names having 6 letters (Values, Locked,
    // Hidden), and 7 values with the unnamed default counted. The longest value name is "Default"
    // with 7, and the largest data is "the default" with 12 bytes, its zero included.
    rc = RegQueryInfoKey(k, nullptr, nullptr, nullptr, &subkeys, &max_sub, nullptr, &values, &max_name, &max_data,
                         nullptr, nullptr);
    RegCloseKey(k);
    return {rc, "subkeys=" + std::to_string(subkeys) + " maxsub=" + std::to_string(max_sub) +
                    " values=" + std::to_string(values) + " maxname=" + std::to_string(max_name) +
                    " maxdata=" + std::to_string(max_data)};
}

// Reports only whether the connection is made; the handle is closed at once.
Result connect(const char* machine, HKEY root) {
    HKEY k = nullptr;
    LONG rc = RegConnectRegistry(machine, root, &k);
    if (k) RegCloseKey(k);
    return {rc, ""};
}

// Adds the terminating zero that set() does not supply: sz("new") is 4 bytes long.
std::string sz(const char* text) { return std::string(text) + std::string(1, '\0'); }

// Joins the codes of several calls: "0,2".
std::string codes(std::initializer_list<LONG> list) {
    // The callers' braced lists are evaluated from left to right, so calls written inside one
    // happen in the order their codes appear.
    std::string out;
    for (LONG c : list) out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

// The name also becomes part of the test's name, so it must be unique and made of letters and
// digits. The call runs only inside the test, after the fixture has set up the registry.
struct Row {
    const char* name;
    std::function<Result()> call;
    LONG code;
    std::string out;
};

const std::vector<Row>& rows() {
    // Built on the first call, which comes when the tests are registered and there is no site yet.
    // The entries must therefore make no registry call of their own outside their lambdas.
    static const std::vector<Row> table = {
        // Reading values: sizes, ERROR_MORE_DATA, the terminator rule, types, case.
        {"QueryText", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Text"); }, 0, "1:6:hello"},
        {"NamesIgnoreCase", [] { return query(HKEY_LOCAL_MACHINE, "software\\TEST", "tEXT"); }, 0, "1:6:hello"},
        {"MissingValue", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Nope"); }, ERROR_FILE_NOT_FOUND, ""},
        {"MissingKey", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", "Text"); }, ERROR_FILE_NOT_FOUND, ""},
        {"BufferTooSmall", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Long", 4); }, ERROR_MORE_DATA, "1:11"},
        {"BufferExact", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Long", 11); }, 0, "1:11:0123456789"},
        {"SizeOnly", [] { return query_size(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Long"); }, 0, "1:11"},
        {"StringWithoutZeroReadsAsText", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "NoZero", 16); }, 0,
         "1:3:abc"},
        {"Dword", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Count", 4); }, 0, "4:4:42"},
        {"Binary", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Blob"); }, 0, "3:3:0001ff"},
        {"DefaultValueByEmptyName", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", ""); }, 0,
         "1:12:the default"},
        {"DefaultValueByNull", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", nullptr); }, 0,
         "1:12:the default"},
        {"DefaultIsAnOrdinaryName", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Default"); }, 0,
         "1:8:literal"},
        {"SettingTheDefaultLeavesDefault",
         [] {
             set(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "", REG_SZ, sz("new"));
             Result a = query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "");
             Result b = query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Default");
             // Both texts go into the output, so the row shows that the unnamed value became "new"
             // while the one really named "Default" kept "literal".
             return Result{b.code, a.out + "|" + b.out};
         },
         0, "1:4:new|1:8:literal"},
        {"SetStoresExactlyTheBytes",
         [] {
             set(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Two", REG_SZ, "xy");
             // Two bytes were set without a zero, and the stored size must stay 2: nothing is
             // added on writing.
             return query_size(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Two");
         },
         0, "1:2"},
        {"SetAgainKeepsPlaceAndNameCase",
         [] {
             set(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Values", "ALPHA", REG_DWORD, std::string(4, '\0'));
             // Writing to "ALPHA" replaces data and type of "Alpha", which keeps its second place
             // and its first spelling.
             return enum_values(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Values");
         },
         ERROR_NO_MORE_ITEMS, "zeta,Alpha,mid"},
        {"ValuesInCreationOrder", [] { return enum_values(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Values"); },
         ERROR_NO_MORE_ITEMS, "zeta,Alpha,mid"},
        {"ValueDeletedAndSetAgainGoesLast",
         [] {
             HKEY k = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Values", KEY_ALL_ACCESS);
             // Deletion gives up the value's place. Set again it comes last, and with the new
             // spelling "Zeta", since no old name is left to keep.
             RegDeleteValue(k, "zeta");
             RegCloseKey(k);
             set(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Values", "Zeta", REG_SZ, sz("again"));
             return enum_values(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Values");
         },
         ERROR_NO_MORE_ITEMS, "Alpha,mid,Zeta"},
        {"SubkeysInUpperCasedOrder", [] { return enum_keys(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Order"); },
         ERROR_NO_MORE_ITEMS, "a,AB,A_B,b,Tcp/ip,Tcpip"},
        {"EnumKeyNameBufferTooSmall",
         [] {
             HKEY k = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Order");
             // Index 1 is "AB", which needs 3 bytes with its zero. With room for 2 the call fails,
             // and the size is expected to come back as the 2 that was passed in, not as the size
             // needed.
             char name[2];
             DWORD cch = sizeof name;
             LONG rc = RegEnumKeyEx(k, 1, name, &cch, nullptr, nullptr, nullptr, nullptr);
             RegCloseKey(k);
             return Result{rc, std::to_string(cch)};
         },
         ERROR_MORE_DATA, "2"},
        {"EnumKeyRepeatedAtZeroWhileDeleting",
         [] {
             HKEY k = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Order", KEY_ALL_ACCESS);
             std::string seen;
             char name[516];
             // Always asks for index 0, because each deletion moves the remaining names down by
             // one. Counting the index up would skip every second key.
             while (RegEnumKey(k, 0, name, sizeof name) == ERROR_SUCCESS) {
                 seen += (seen.empty() ? "" : ",") + std::string(name);
                 // Without this a key that cannot be deleted would be found at index 0 for ever.
                 if (RegDeleteKey(k, name) != ERROR_SUCCESS) break;
             }
             // Starts at 99 so that a failed query is not taken for an empty key.
             DWORD subkeys = 99;
             RegQueryInfoKey(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
             RegCloseKey(k);
             // The number of subkeys left takes the place of the code, so the 0 in the table means
             // that none remain.
             return Result{static_cast<LONG>(subkeys), seen};
         },
         0, "a,AB,A_B,b,Tcp/ip,Tcpip"},
        {"SlashIsAnOrdinaryCharacter",
         [] {
             // "tcp/IP" finds the subkey "Tcp/ip", while "SOFTWARE/Test" is looked up as a single
             // name under the root and is not found.
             return Result{0, codes({open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Order\\tcp/IP", KEY_READ).code,
                                     open_code(HKEY_LOCAL_MACHINE, "SOFTWARE/Test", KEY_READ).code})};
         },
         0, "0,2"},
        {"BadPaths",
         [] {
             // A leading backslash and an empty name in the middle give 161, the code for a bad
             // path. One backslash at the end is accepted, but two are refused.
             return Result{0, codes({open_code(HKEY_LOCAL_MACHINE, "\\SOFTWARE", KEY_READ).code,
                                     open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Test", KEY_READ).code,
                                     open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\", KEY_READ).code,
                                     create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\\\").code})};
         },
         0, "161,161,0,161"},
        {"QueryInfoKey", [] { return info(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test"); }, 0,
         "subkeys=5 maxsub=6 values=7 maxname=7 maxdata=12"},

        // Creating and deleting keys.
        {"CreateMakesIntermediateKeys",
         [] {
             Result first = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\New\\Deep\\Er");
             // The same path in lower case must open the existing key and not make a second one.
             Result again = create(HKEY_LOCAL_MACHINE, "software\\test\\new\\deep\\er");
             // Deep was never named as the last part of a create, so opening it shows that the
             // keys on the way were made too.
             Result middle = open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\New\\Deep", KEY_READ);
             return Result{middle.code, first.out + "," + again.out};
         },
         0, "created,opened"},
        {"DeleteKeyWithSubkeysFails", [] { return Result{RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Tree"), ""}; },
         ERROR_ACCESS_DENIED, ""},
        {"DeleteFromTheLeavesUp",
         [] {
             // The leaf has to go first, because a key that still has subkeys cannot be deleted.
             LONG leaf = RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Tree\\Leaf");
             LONG tree = RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Tree");
             return Result{open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Tree", KEY_READ).code, codes({leaf, tree})};
         },
         ERROR_FILE_NOT_FOUND, "0,0"},
        {"DeleteMissingKey", [] { return Result{RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Nope"), ""}; },
         ERROR_FILE_NOT_FOUND, ""},
        {"DeleteValue",
         [] {
             HKEY k = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_ALL_ACCESS);
             // Deletes "Text" through another spelling, so the second call, with the exact name,
             // finds nothing and gives 2.
             LONG first = RegDeleteValue(k, "text");
             LONG second = RegDeleteValue(k, "Text");
             RegCloseKey(k);
             return Result{query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", "Text").code, codes({first, second})};
         },
         ERROR_FILE_NOT_FOUND, "0,2"},
        {"KeyDeletedUnderAnOpenHandle",
         [] {
             HKEY k = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Tree\\Leaf");
             RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Tree\\Leaf");
             // There never was a value "x", yet the code expected is ERROR_KEY_DELETED and not
             // ERROR_FILE_NOT_FOUND: the missing key counts before the missing value.
             Result r = query_in(k, "x", 16);
             RegCloseKey(k);
             return r;
         },
         ERROR_KEY_DELETED, ""},
        {"HandleRightsAreWhatWasAsked",
         [] {
             // The user may do everything here, but the handle was opened for writing only.
             // Reading through it is refused and writing works, so the rights asked for at the
             // open decide.
             HKEY k = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", KEY_SET_VALUE);
             Result r = query_in(k, "Text", 16);
             LONG set_rc = RegSetValueEx(k, "W", 0, REG_SZ, reinterpret_cast<const BYTE*>("w"), 2);
             RegCloseKey(k);
             return Result{r.code, std::to_string(set_rc)};
         },
         ERROR_ACCESS_DENIED, "0"},
        {"CloseKeys",
         [] {
             HKEY k = open_key(HKEY_LOCAL_MACHINE, "SOFTWARE");
             LONG first = RegCloseKey(k);
             // The handle is no longer valid, which gives 6. Closing a predefined root, as the
             // next line does, succeeds.
             LONG second = RegCloseKey(k);
             return Result{RegCloseKey(HKEY_LOCAL_MACHINE), codes({first, second})};
         },
         0, "0,6"},
        {"UnkeptRootIsInvalid", [] { return open_code(HKEY_PERFORMANCE_DATA, "X", KEY_READ); }, ERROR_INVALID_HANDLE, ""},

        // Rights per key and user.
        {"ReadOnlyKeyRefusesAllAccess", [] { return open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Locked", KEY_ALL_ACCESS); },
         ERROR_ACCESS_DENIED, ""},
        {"ReadOnlyKeyReads", [] { return query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Locked", "Setting"); }, 0,
         "1:5:kept"},
        {"ReadOnlyKeyRefusesNewSubkeys", [] { return create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Locked\\Child"); },
         ERROR_ACCESS_DENIED, ""},
        {"ReadOnlyHoldsForOtherUsersNot",
         [] {
             // The limit on Locked names operator only, so the same open with full rights succeeds
             // for bob.
             ScopedEnv bob("RWD_USER", "bob");
             return open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Locked", KEY_ALL_ACCESS);
         },
         0, ""},
        {"NewSubkeysInheritRights",
         [] {
             {
                 // Operator may not create keys under Locked, so admin does it. The block ends
                 // before the opens below, which must run as operator again.
                 ScopedEnv admin("RWD_USER", "admin");
                 create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Locked\\Child");
             }
             // No rights were ever set on Child itself. Refusing full access while allowing reads
             // shows that it took over operator's limit from Locked.
             Result all = open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Locked\\Child", KEY_ALL_ACCESS);
             Result read = open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Locked\\Child", KEY_READ);
             return Result{all.code, std::to_string(read.code)};
         },
         ERROR_ACCESS_DENIED, "0"},
        {"NoRightsRefuseAnyOpen",
         [] {
             // The second open asks for no rights at all and is refused as well, so an empty
             // request is no way around Access::None.
             return Result{0, codes({open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Hidden", KEY_READ).code,
                                     open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Hidden", 0).code})};
         },
         0, "5,5"},

        // HKEY_CURRENT_USER and the merged classes root.
        {"CurrentUserIsUsersSubkey",
         [] {
             set(HKEY_CURRENT_USER, "Software\\Orvik", "Mine", REG_SZ, sz("yes"));
             // What was written under HKEY_CURRENT_USER is read back below HKEY_USERS in the key
             // named after the user, here in capitals because key names ignore case.
             return query(HKEY_USERS, "OPERATOR\\Software\\Orvik", "Mine");
         },
         0, "1:4:yes"},
        {"ClassesEnumerateMerged", [] { return enum_keys(HKEY_CLASSES_ROOT, nullptr); }, ERROR_NO_MORE_ITEMS,
         ".txt,MachineOnly,Shared,UserOnly"},
        {"ClassesUserPartWins", [] { return query(HKEY_CLASSES_ROOT, "Shared", ""); }, 0, "1:5:user"},
        {"ClassesMachinePartShows", [] { return query(HKEY_CLASSES_ROOT, "shared", "MachineOnly"); }, 0, "1:2:m"},
        {"ClassesWritesGoToTheMachine",
         [] {
             Result made = create(HKEY_CLASSES_ROOT, "NewClass\\CLSID");
             set(HKEY_CLASSES_ROOT, "UserOnly", "Added", REG_SZ, sz("x"));
             // The new class is in the machine's part (0) and not in the user's (2). UserOnly
             // existed only in the user's part, yet the value set through the view landed in a
             // machine key of that name (0), and the view still finds it there (0).
             return Result{0, made.out + "," +
                                  codes({open_code(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\NewClass\\CLSID", KEY_READ).code,
                                         open_code(HKEY_CURRENT_USER, "Software\\Classes\\NewClass", KEY_READ).code,
                                         query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\UserOnly", "Added").code,
                                         query(HKEY_CLASSES_ROOT, "UserOnly", "Added").code})};
         },
         0, "created,0,2,0,0"},

        // Other machines.
        {"RemoteMachineKeys",
         [] {
             HKEY remote = nullptr;
             LONG rc = RegConnectRegistry("PEER", HKEY_LOCAL_MACHINE, &remote);
             if (rc != ERROR_SUCCESS) return Result{rc, ""};
             // The connected handle serves as the root, so the path is looked up on PEER.
             Result there = query(remote, "SOFTWARE\\Peer", "Where");
             RegCloseKey(remote);
             // The same path on the local machine must give 2, which proves that the first read
             // did not come from here.
             Result here = query(HKEY_LOCAL_MACHINE, "SOFTWARE\\Peer", "Where");
             return Result{there.code, there.out + "," + std::to_string(here.code)};
         },
         0, "1:5:peer,2"},
        {"RemoteRoots",
         [] {
             // The machine name is taken with or without the leading backslashes and in either
             // case. Of these three roots only HKEY_USERS can be reached remotely; the other two
             // give 6, an invalid handle.
             return Result{0, codes({connect("\\\\peer", HKEY_USERS).code, connect("PEER", HKEY_CLASSES_ROOT).code,
                                     connect("PEER", HKEY_CURRENT_USER).code})};
         },
         0, "0,6,6"},
        {"UnreachableMachines",
         [] { return Result{0, codes({connect("NOSUCH", HKEY_LOCAL_MACHINE).code, connect("NW", HKEY_LOCAL_MACHINE).code})}; },
         0, "53,53"},
        {"LocalConnectGivesEveryRoot",
         [] {
             // Null, an empty name and the machine's own name all mean the local machine, where
             // the roots refused on a remote one are available.
             return Result{0, codes({connect(nullptr, HKEY_CLASSES_ROOT).code, connect("", HKEY_CURRENT_USER).code,
                                     connect("\\\\local", HKEY_CLASSES_ROOT).code})};
         },
         0, "0,0,0"},
        {"RemoteCallerHasItsOwnRights",
         [] {
             HKEY remote = nullptr;
             RegConnectRegistry("PEER", HKEY_LOCAL_MACHINE, &remote);
             // Uses a key that both machines have from their seeding, so the same path can be
             // tried on each. The result is not checked here: if the limit were not set, the open
             // with full rights below would succeed and the row would fail.
             rwd::registry::set_key_access(remote, "HARDWARE\\DESCRIPTION\\System", kUser, Access::Read);
             Result all = open_code(remote, "HARDWARE\\DESCRIPTION\\System", KEY_ALL_ACCESS);
             Result local = open_code(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System", KEY_ALL_ACCESS);
             RegCloseKey(remote);
             return Result{all.code, std::to_string(local.code)};
         },
         ERROR_ACCESS_DENIED, "0"},
    };
    return table;
}

// The parameter is an index into rows(), and each test gets a fixture and a site of its own.
class RegistrySemantics : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps the row from running, so a broken starting registry is
        // reported here and not as a wrong result.
        ASSERT_EQ(rwd::registry::import_regedit4(nullptr, kLocalFixture, &error), ERROR_SUCCESS) << error;
        ASSERT_EQ(rwd::registry::import_regedit4("PEER", kPeerFixture, &error), ERROR_SUCCESS) << error;
        // The rights are set after the import has filled the keys, because from here on operator
        // can only read Locked and cannot open Hidden at all.
        ASSERT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Locked", kUser, Access::Read), 0);
        ASSERT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Hidden", kUser, Access::None), 0);
    }

    // Comes before site_ so that the user is already set when the site is made. Rows that need
    // another user put a ScopedEnv of their own on top.
    ScopedEnv user_{"RWD_USER", kUser};
    TempSite site_{machine("LOCAL", Kind::WinNT), machine("PEER", Kind::WinNT), machine("NW", Kind::NetWare)};
};

TEST_P(RegistrySemantics, Row) {
    const Row& row = rows()[GetParam()];
    Result r = row.call();
    // Neither check is fatal, so a failing row reports its code and its output together.
    EXPECT_EQ(r.code, row.code) << row.name;
    EXPECT_EQ(r.out, row.out) << row.name;
}

// The range stops before rows().size(), so a row added to the table becomes a test without any
// change here. Each test takes its row's name in place of a number.
INSTANTIATE_TEST_SUITE_P(Table, RegistrySemantics, ::testing::Range<size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return rows()[info.param].name; });

}  // namespace

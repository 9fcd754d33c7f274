// The engine's exception: every code's message from the engine's string table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/dmi_exception.h"

namespace {

// Builds the exception on the heap because Delete() is how an MFC exception is disposed of. help
// starts at 99 so that the check for 0 proves GetErrorMessage wrote it. The text is copied into
// the returned string, so the local buffer may go out of scope.
std::string MessageOf(DWORD code) {
    CDmiException* e = new CDmiException(code);
    char buf[256];
    UINT help = 99;
    BOOL ok = e->GetErrorMessage(buf, sizeof buf, &help);
    EXPECT_TRUE(ok);
    EXPECT_EQ(help, 0u);
    e->Delete();
    return buf;
}

// Pads a text with blanks to 50 characters, since the 0x6000 to 0x6003 texts carry trailing blanks
// and the comparison is exact. The 40 characters of the 0x6000 text get 10 blanks. The text must
// not exceed 50 characters, because the subtraction is unsigned and would wrap.
const std::string kPad50(const char* s) { return std::string(s) + std::string(50 - std::strlen(s), ' '); }

// One code with the exact text expected for it, trailing blanks included.
struct Case {
    DWORD code;
    std::string text;
};

// Checks the table in both directions: the cases must give the expected texts, and each table row
// must have a case. A new table row therefore needs a new case here and a change of both counts,
// 87 rows and 86 distinct codes.
TEST(DmiException, EveryCodeHasItsTableText) {
    const Case cases[] = {
        {0x0, "No errors"}, {0x1, "No more data"}, {0x100, "Attribute not found"},
        {0x101, "Value exceeds maximal size"}, {0x102, "Component not found"}, {0x103, "Enumeration error"},
        {0x104, "Group not found"}, {0x105, "Illegal keys"}, {0x106, "Illegal to set"},
        {0x107, "Overlay name not found"}, {0x108, "Attribute illegal to get"}, {0x109, "No description"},
        {0x10a, "Row not found"}, {0x10b, "Direct interface not registered"}, {0x10c, "Database corrupted"},
        {0x10d, "Attribute is not supported"}, {0x10f, "Unknown value"}, {0x10e, "No Pragma"},
        {0x200, "Buffer full"}, {0x201, "Illegally formed command"}, {0x202, "Illegal command"},
        {0x203, "Illegal handle"}, {0x204, "Out of memory"}, {0x205, "Null completion function"},
        {0x206, "Null Response buffer"}, {0x207, "Command handle is in use"}, {0x208, "Illegal Dmi level"},
        {0x209, "Unknown CI Registry"}, {0x20a, "Command canceled"}, {0x20b, "Insufficient privileges"},
        {0x20c, "Null access function"}, {0x20d, "File error"}, {0x20e, "Execution falure"},
        {0x20f, "Bad MIF File"}, {0x210, "Invalid file type"}, {0x211, "Service Layer is inactive"},
        {0x212, "Unicode is not supported"}, {0x213, "Cannot uninstall component"},
        {0x219, "Cannot uninstall component language"}, {0x21a, "Cannot uninstall group"},
        {0x21b, "Unable to add row"}, {0x21c, "Unable to delete row"},
        {0x400, "RAP : failed to initialize communication "}, {0x401, "RAP connection table is full"},
        {0x403, "Unknown address"}, {0x404, "Local target"}, {0x500, "Communication Failure"},
        {0x501, "Invalid RPC Transport"}, {0x502, "RPC Transport is unavailable"},
        {0x503, "Server is unavailable"}, {0x504, "Low Resources"}, {0x505, "RPC : Access denied"},
        {0x506, "RPC : General failure"}, {0x800, "No RPC client loaded"}, {0x801, "Cannot load RPC client"},
        {0x802, "Invalid RPC client"}, {0x803, "This type of RPC is not supported"},
        {0x804, "DMIERR_CFE_LOW_RESOURCES"}, {0x805, "DMIERR_MEM_INVALID_PARAMETER"},
        {0x806, "DMIERR_MEM_INIT_FAILURE"}, {0x807, "DMIERR_MEM_NO_BLOCK_IN_POOL"},
        {0x808, "DMIERR_CFE_FUNCTION_NOT_SUPPORTED"}, {0x6080, "DMIERR_SP_LOW_RESOURCES"},
        {0x6000, kPad50("DMIERR_COULDNT_PIPE_COMMAND_TO_COMPONENT")},
        {0x6001, kPad50("DMIERR_SL_CALLED_WITH_CALLBACK_THREADID")},
        {0x6002, kPad50("DMIERR_COULDNT_CREATE_COMPONENT_THREAD")},
        {0x6003, kPad50("DMIERR_COULDNT_CREATE_COMPONENT_HANDLES")},
        {0x10000, "Module removed"}, {0x10001, "Cancel error"}, {0x10002, "Invalid overlay"},
        {0x10003, "Component terminated"}, {0x10004, "Get Error"}, {0x10005, "Key Error"},
        {0x10006, "Release error"}, {0x10007, "Reserve error"}, {0x10008, "Row error"}, {0x10009, "Set error"},
        {0x1000a, "Component is unregistered"}, {0x1000b, "Cannot load component"},
        {0x1000c, "Cannot find CI procedure address"},
        {0x30000, "Service Layer is not available."}, {0x30001, "Memory error"},
        {0x30002, "Error in Meridian Registry Info"}, {0x30003, "Wrong DMI Path"},
        {0x30004, "Bad DMI2.0 provider DLL"}, {0x30005, "DMI 2.0 client DLL is not installed"},
        // Codes without an entry.
        {0x30006, "Unknown DMI Error"}, {0x30007, "Unknown DMI Error"}, {0x809, "Unknown DMI Error"},
        {0x2, "Unknown DMI Error"}, {0xFFFFFFFF, "Unknown DMI Error"},
    };
    // Every entry of the table is covered above (86 distinct codes: 0x1000a is listed twice).
    EXPECT_EQ(sizeof DmiErrorTable / sizeof DmiErrorTable[0], 87u);
    // Counts the cases that resolve to a message of their own. The five codes without an entry map
    // to IDS_DMI_UNKNOWN_ERROR and add nothing, so 91 cases give 86.
    size_t listed = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(MessageOf(c.code), c.text) << std::hex << c.code;
        if (CDmiException::MessageIdOf(c.code) != IDS_DMI_UNKNOWN_ERROR) ++listed;
    }
    EXPECT_EQ(listed, 86u);
    // The reverse direction names the code of a row that no case covers, which the totals alone
    // would not identify.
    for (const DmiErrorEntry& e : DmiErrorTable) {
        bool found = false;
        for (const Case& c : cases) found = found || c.code == e.dwCode;
        EXPECT_TRUE(found) << std::hex << e.dwCode;
    }
}

// Truncation still counts as success: 8 bytes hold the 7 characters of "DMI 2.0" and the
// terminator.
TEST(DmiException, ShortBufferGetsTheMessageCutAndTerminated) {
    CDmiException e(0x30005);
    char buf[8];
    // With the buffer full of 'x', the string comparison can pass only if the call writes the
    // terminator itself.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_TRUE(e.GetErrorMessage(buf, sizeof buf));
    EXPECT_STREQ(buf, "DMI 2.0");
    // The same object asked again with room enough gives the whole text.
    char whole[64];
    EXPECT_TRUE(e.GetErrorMessage(whole, sizeof whole));
    EXPECT_STREQ(whole, "DMI 2.0 client DLL is not installed");
}

// The exception is thrown as a pointer and caught through the base class, so the handler owns the
// object and must Delete it.
TEST(DmiException, ThrownByPointerCarriesItsCodeAndClass) {
    try {
        DmiThrowException(0x30003);
        FAIL();
    } catch (CException* e) {
        // The class is checked before the static_cast below, which relies on it; ASSERT leaves the
        // test when it does not match.
        ASSERT_TRUE(e->IsKindOf(RUNTIME_CLASS(CDmiException)));
        EXPECT_STREQ(e->GetRuntimeClass()->m_lpszClassName, "CDmiException");
        EXPECT_EQ(static_cast<CDmiException*>(e)->GetErrorCode(), 0x30003u);
        e->Delete();
    }
}

}  // namespace

// The interfaces and class ids of the test automation server (afxole_server), shared with the tests.
#pragma once

#include "com/dispatch.h"

inline constexpr IID IID_ITestAuto{0x6A1E0C10, 0x2B3D, 0x4C11, {0x9A, 0x01, 0, 0, 0, 0, 0, 0xA1}};
inline constexpr IID DIID_DTestAuto{0x6A1E0C10, 0x2B3D, 0x4C11, {0x9A, 0x01, 0, 0, 0, 0, 0, 0xA2}};
inline constexpr GUID LIBID_TestAutoLib{0x6A1E0C10, 0x2B3D, 0x4C11, {0x9A, 0x01, 0, 0, 0, 0, 0, 0xA0}};
inline constexpr CLSID CLSID_TestAuto{0x6A1E0C10, 0x2B3D, 0x4C11, {0x9A, 0x01, 0, 0, 0, 0, 0, 0xB1}};
inline constexpr CLSID CLSID_TestPlain{0x6A1E0C10, 0x2B3D, 0x4C11, {0x9A, 0x01, 0, 0, 0, 0, 0, 0xB2}};

// The dual interface: the same handlers as the dispatch map (ids 1 Name, 2 Add, 3 Fail, 4 Item).
struct ITestAuto : IDispatch {
    virtual HRESULT get_Name(BSTR* pName) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT Add(LONG a, LONG b, LONG* pSum) = 0;
    virtual HRESULT Fail() = 0;
    virtual HRESULT get_Item(LONG index, BSTR* pText) = 0;
};

// The string the server's Fail raises its dispatch exception from, and its code.
#define IDS_TEST_FAIL 200
#define TEST_FAIL_CODE 7

// KdxFwTest: the framework's test control module, registered like the instrumentation controls. Its
// pages reach what the read-only pages cannot: an edit that marks its page modified, an OnApply that
// records its call and may refuse, a sheet of any number of plain pages, a control without a sheet,
// and an Init that throws each kind of class-library exception.
//
// What Init's path (the DMI part, after "@") starts with chooses the pages Init adds to the
// constructor's one editable page ("Test 1"):
//   "pages:N|..."    N - 1 plain pages ("Test 2" ... "Test N"), N from 1 to 32
//   "throw:KIND|..." no page: Init throws KIND, one of memory, notsupported, invalidarg, resource,
//                    user, file, archive, ole, dispatch, std-bad-alloc, foreign
//   anything else    two more editable pages ("Test 2", "Test 3")
// Every page reads id 4 of the path when it fills (one GetAttributes) and writes the service note
// "KdxFwTest: InitPage(N)"; OnApply writes "KdxFwTest: OnApply(N)" and refuses (FALSE, still
// modified) while the page's edit holds "refuse".
//
// The second class, KDXFWTEST.KdxFwTestNoSheetCtrl.1, has no sheet at all.
#pragma once

#include "kdxctl/kdx_control_template.h"

// The edit of an editable test page.
#define IDC_KDXFWTEST_EDIT 1001

class CKdxFwTestPage;

class CKdxFwTestCtrl : public CKdxOleControl {
    KDX_DECLARE_CONTROL(CKdxFwTestCtrl)
public:
    CKdxFwTestCtrl();
    ~CKdxFwTestCtrl() override;
    HRESULT AddInitPages(BSTR bstrDmiPath);

    CKdxFwTestPage* m_apPages[32] = {};
    int m_nPages = 0;

private:
    void AddTestPage(bool editable);
};

class CKdxFwTestNoSheetCtrl : public CKdxOleControl {
    KDX_DECLARE_CONTROL(CKdxFwTestNoSheetCtrl)
public:
    CKdxFwTestNoSheetCtrl();
    HRESULT AddInitPages(BSTR) { return S_OK; }
};

// The test pages alive in the process (the module's exported counter, asked by name).
extern "C" int KdxFwTestLivePages();

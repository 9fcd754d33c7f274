// The modal dialogs of the discovery and the view: Add Server (206), Server Discovery Range (209) and
// View Options (211). The About box is in control.h.
#pragma once

#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/controls.h"
#include "tools.h"

namespace ud {

// The octet rule of the address fields, on every change of `field` (ids[index]): no "." and three
// characters -> the next field, its text selected; no "." and four -> a double beep, the text cut to
// three, the next field; a "." at the end -> removed, the next field; a "." elsewhere -> removed, a
// double beep, the focus stays. The last field has no next field. Returns the field's text after
// the rule. A "." typed into a field the rule has just moved to, before anything else is typed
// there (it takes the place of the field's selected text), is dropped and the field keeps its text,
// selected: the person meant to move on, which the rule did already (as the platform's address
// control does). `advance` keeps, for each dialog, where the rule moved to.
struct OctetAdvance {
    int field = 0;   // the field the rule last moved to; 0 once a change there has been seen
    CString before;  // its text then
};
CString ApplyOctetRule(CDialog* dialog, const std::vector<int>& ids, size_t index, OctetAdvance& advance);

// A dialog template the language module lacks (an older or damaged module) is taken from the
// module's own copy: the class library looks only in the language module and the extension
// libraries. Called by the dialogs' constructors, in the module's state.
void TakeOwnTemplateWhenMissing(CDialog* dialog);

// Focuses the dialog's field `id` with its text selected.
void FocusField(CDialog* dialog, int id);

// 512 Hz for 40 ms, then 400 Hz for 80 ms.
void DoubleBeep();

}  // namespace ud

class CUdAddServerDlg : public CDialog {
public:
    CUdAddServerDlg();
    int m_kind = 0;  // 0 IP, 1 IPX/SPX
    CString m_octets[4];
    CString m_network, m_node;
    // The address as the records keep it: the octets' decimal values joined by "." ("010" gives
    // "10"), or "0x" + network + node with the hexadecimal digits in upper case.
    std::string Address() const;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnKind();
    void OnOctetChange(UINT id);
    void OnNetworkFull();
    void OnNodeFull();
    void OnHelp();
    DECLARE_MESSAGE_MAP()

private:
    void EnableKind();
    void SayDigits(int digits);
    bool m_inRule = false;
    ud::OctetAdvance m_advance;
};

class CUdDiscoveryRangeDlg : public CDialog {
public:
    CUdDiscoveryRangeDlg();
    int m_a = 0, m_b = 0, m_c = 0, m_d = 0;  // the start address
    int m_e = 255;                           // the end octet

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOctetChange(UINT id);
    void OnHelp();
    DECLARE_MESSAGE_MAP()

private:
    bool m_inRule = false;
    ud::OctetAdvance m_advance;
};

class CUdViewOptionsDlg : public CDialog {
public:
    explicit CUdViewOptionsDlg(const ud::ToolList& tools);
    int m_choice = 0;  // 0 all tools, 1 the selected tools only

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnCancel() override;
    void OnChoice();
    void OnListClick(NMHDR* pNMHDR, LRESULT* pResult);
    void OnSelectAll();
    void OnUnselectAll();
    void OnHelp();
    DECLARE_MESSAGE_MAP()

private:
    void SetAll(bool selected);
    void ShowItem(int item);
    const ud::ToolList& m_toolList;
    std::vector<bool> m_before;  // the flags when the dialog opened (Cancel restores them)
    CListCtrl m_list;
    CImageList m_images;
};

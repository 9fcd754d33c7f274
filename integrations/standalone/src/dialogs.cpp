// The dialogs of the stand-alone console: About, Add Server, Server Discovery Range, View Options.
#include "dialogs.h"

#include <cctype>

#include "control.h"
#include "resource.h"
#include "settings.h"
#include "ui/services.h"

// Runs four modal dialogs that check what is entered and leave the results in members of the
// dialog object. The constructors first make sure a template can be found, then the framework
// fills the controls. In the two address dialogs every edit of an octet field passes through
// ApplyOctetRule, which corrects the text and moves the focus; a flag in the dialog stops the
// rule's own edits from starting it again, and OctetAdvance carries the last move from one change
// to the next. The view dialog instead writes straight into the tool objects it was given and puts
// the old flags back on Cancel.
CUdAboutDlg::CUdAboutDlg() : CDialog(IDD_ABOUTBOX_VRWDUD) { ud::TakeOwnTemplateWhenMissing(this); }

// The caption and both lines are replaced from the string table at each opening, so a text changed
// only in the template would not show.
BOOL CUdAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CString text;
    text.LoadString(IDS_UD_ABOUT_TITLE);
    SetWindowText(text);
    text.LoadString(IDS_UD_ABOUT_LINE1);
    SetDlgItemText(IDC_UD_ABOUT_LINE1, text);
    text.LoadString(IDS_UD_ABOUT_LINE2);
    SetDlgItemText(IDC_UD_ABOUT_LINE2, text);
    return TRUE;
}

namespace ud {

namespace {

// The dialogs' help topics, in the module's help file (the module's application object holds it).
void ShowHelp(DWORD context) {
    // Without this switch AfxGetApp could return the host program's application object, whose help
    // file is another one. With no application object the request does nothing.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (CWinApp* app = AfxGetApp()) app->WinHelp(context, HELP_CONTEXT);
}

// Replaces the text and puts the caret behind its last character, so that typing goes on at the
// end: setting the text alone would leave the caret at the start. The field must exist in the
// dialog, as the pointer is not checked.
void SetFieldText(CDialog* dialog, int id, const CString& text) {
    CWnd* field = dialog->GetDlgItem(id);
    field->SetWindowText(text);
    const int end = text.GetLength();
    field->SendMessage(EM_SETSEL, end, end);
}

}  // namespace

// Has to run before the dialog is created, since creation reads the template from
// m_hTemplateInstance. A handle that already leads to the template is kept.
void TakeOwnTemplateWhenMissing(CDialog* dialog) {
    if (!dialog->m_hTemplateInstance || !FindResource(dialog->m_hTemplateInstance, dialog->m_lpszTemplateName, RT_DIALOG))
        dialog->m_hTemplateInstance = AfxGetInstanceHandle();
}

void FocusField(CDialog* dialog, int id) {
    CWnd* next = dialog->GetDlgItem(id);
    if (!next) return;
    dialog->GotoDlgCtrl(next);
    // Selecting the whole text makes the next typed character replace it. ApplyOctetRule depends
    // on this: a "." typed right after a move leaves exactly "." in the field.
    next->SendMessage(EM_SETSEL, 0, -1);
}

void DoubleBeep() {
    ::Beep(512, 40);
    ::Beep(400, 80);
}

// Expects to be called with the caller's re-entry flag set, because each text it writes raises
// another change notification. A text without "." that is empty, has one or two characters, or has
// more than four is returned as it is.
CString ApplyOctetRule(CDialog* dialog, const std::vector<int>& ids, size_t index, OctetAdvance& advance) {
    CString text;
    dialog->GetDlgItemText(ids[index], text);
    if (advance.field == ids[index]) {
        // The note is cleared at the first change in the field, whatever was typed, so a later "."
        // counts as an ordinary separator. Example: "192" moves on to a field holding "168"; a "."
        // now brings "168" back, while "1" and then "." moves on to the next field.
        advance.field = 0;
        if (text == ".") {
            text = advance.before;
            dialog->GetDlgItem(ids[index])->SetWindowText(text);
            dialog->GetDlgItem(ids[index])->SendMessage(EM_SETSEL, 0, -1);
            return text;
        }
    }
    const int length = text.GetLength();
    const int dot = text.Find('.');
    const bool last = index + 1 >= ids.size();
    auto move_on = [&] {
        if (last) return;
        advance.field = ids[index + 1];
        // The text is kept before the focus moves, as the next key replaces the selected text and
        // it could not be restored afterwards.
        dialog->GetDlgItemText(advance.field, advance.before);
        FocusField(dialog, advance.field);
    };
    if (dot < 0) {
        if (length == 3) {
            move_on();
        } else if (length == 4) {
            // Typing "1921" ends as "192" with the focus in the next field: the fourth character
            // is dropped, not carried over.
            DoubleBeep();
            text = text.Left(3);
            SetFieldText(dialog, ids[index], text);
            move_on();
        }
        return text;
    }
    // "10." becomes "10" and the focus moves on. A lone "." that does not follow a move of the
    // rule also comes here: it leaves the field empty and moves on.
    if (dot == length - 1) {
        text = text.Left(dot);
        SetFieldText(dialog, ids[index], text);
        move_on();
        return text;
    }
    // "1.0" becomes "10". The focus stays, since a point inside the text does not show that the
    // number is finished.
    text = text.Left(dot) + text.Mid(dot + 1);
    SetFieldText(dialog, ids[index], text);
    DoubleBeep();
    return text;
}

}  // namespace ud

// ---- Add Server ----

namespace {
// The order is both the order in which the focus moves and the index into m_octets.
const std::vector<int> kAddOctets = {IDC_UD_ADD_OCTET1, IDC_UD_ADD_OCTET2, IDC_UD_ADD_OCTET3, IDC_UD_ADD_OCTET4};

// An empty text is refused, so callers need no test of their own for it. The cast to unsigned char
// is needed because the character functions are undefined for negative values.
bool AllDigits(const CString& s, bool hex) {
    if (s.IsEmpty()) return false;
    for (int i = 0; i < s.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (hex ? !std::isxdigit(c) : !std::isdigit(c)) return false;
    }
    return true;
}
}  // namespace

constexpr int kNetworkDigits = 8, kNodeDigits = 12;  // an IPX network and node number

CUdAddServerDlg::CUdAddServerDlg() : CDialog(IDD_UD_ADD_SERVER) { ud::TakeOwnTemplateWhenMissing(this); }

BOOL CUdAddServerDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CheckRadioButton(IDC_UD_ADD_IP, IDC_UD_ADD_IPX, m_kind == 0 ? IDC_UD_ADD_IP : IDC_UD_ADD_IPX);
    // The network and node numbers hold 8 and 12 hexadecimal digits: no more can be typed or pasted,
    // and what is cut is said.
    GetDlgItem(IDC_UD_ADD_NETWORK)->SendMessage(EM_LIMITTEXT, kNetworkDigits, 0);
    GetDlgItem(IDC_UD_ADD_NODE)->SendMessage(EM_LIMITTEXT, kNodeDigits, 0);
    EnableKind();
    return TRUE;
}

// Uses the same message as the length check in OnOK, so typing too many digits and confirming too
// few read alike.
void CUdAddServerDlg::SayDigits(int digits) {
    CString format, m;
    format.LoadString(IDS_UD_HEX_DIGITS);
    m.Format(format, digits);
    AfxMessageBox(m, MB_OK | MB_ICONEXCLAMATION);
}

void CUdAddServerDlg::OnNetworkFull() { SayDigits(kNetworkDigits); }
void CUdAddServerDlg::OnNodeFull() { SayDigits(kNodeDigits); }

// Only the fields of the chosen kind can be edited. What was typed for the other kind stays in its
// fields, and OnOK does not look at it.
void CUdAddServerDlg::EnableKind() {
    for (int id : kAddOctets) GetDlgItem(id)->EnableWindow(m_kind == 0);
    GetDlgItem(IDC_UD_ADD_NETWORK)->EnableWindow(m_kind == 1);
    GetDlgItem(IDC_UD_ADD_NODE)->EnableWindow(m_kind == 1);
}

void CUdAddServerDlg::OnKind() {
    m_kind = IsDlgButtonChecked(IDC_UD_ADD_IPX) ? 1 : 0;
    EnableKind();
}

void CUdAddServerDlg::OnOctetChange(UINT id) {
    // Text set by the rule sends its change notification at once, inside this call. Without the
    // flag, cutting "1921" to "192" would enter the rule again with three characters and move the
    // focus a second time.
    if (m_inRule) return;
    m_inRule = true;
    for (size_t i = 0; i < kAddOctets.size(); ++i)
        if (kAddOctets[i] == static_cast<int>(id)) ud::ApplyOctetRule(this, kAddOctets, i, m_advance);
    m_inRule = false;
}

// Field by field in order; the first refusal shows its message and focuses the field.
void CUdAddServerDlg::OnOK() {
    auto refuse = [this](int id, const CString& message) {
        AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
        ud::FocusField(this, id);
    };
    if (m_kind == 0) {
        for (int i = 0; i < 4; ++i) {
            CString t;
            GetDlgItemText(kAddOctets[i], t);
            // The length is tested before the conversion, so atoi sees at most three digits and
            // cannot overflow. "255" and "007" pass; "256", "0255" and an empty field are refused.
            if (!AllDigits(t, false) || t.GetLength() > 3 || std::atoi(t) > 255) {
                CString m;
                m.LoadString(IDS_UD_OCTET_RANGE);
                refuse(kAddOctets[i], m);
                return;
            }
            m_octets[i] = t;
        }
    } else {
        const struct {
            int id, digits;
            CString* out;
        } fields[2] = {{IDC_UD_ADD_NETWORK, kNetworkDigits, &m_network}, {IDC_UD_ADD_NODE, kNodeDigits, &m_node}};
        for (const auto& f : fields) {
            CString t, m;
            GetDlgItemText(f.id, t);
            // The length must match exactly: a shorter number is not filled up with zeros, so an
            // IPX network of 1 has to be entered as "00000001".
            if (t.GetLength() != f.digits) {
                CString format;
                format.LoadString(IDS_UD_HEX_DIGITS);
                m.Format(format, f.digits);
                refuse(f.id, m);
                return;
            }
            if (!AllDigits(t, true)) {
                m.LoadString(IDS_UD_HEX_NUMBER);
                refuse(f.id, m);
                return;
            }
            *f.out = t;
        }
    }
    EndDialog(IDOK);
}

void CUdAddServerDlg::OnHelp() { ud::ShowHelp(HID_UD_ADD_SERVER); }

std::string CUdAddServerDlg::Address() const {
    if (m_kind == 1) {
        std::string a = "0x" + std::string(m_network) + std::string(m_node);
        // Starts at index 2 to keep the "x" of the prefix in lower case.
        for (size_t i = 2; i < a.size(); ++i) a[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(a[i])));
        return a;
    }
    std::string a;
    for (int i = 0; i < 4; ++i) {
        if (i) a += '.';
        a += std::to_string(std::atoi(m_octets[i]));
    }
    return a;
}

BEGIN_MESSAGE_MAP(CUdAddServerDlg, CDialog)
    ON_BN_CLICKED(IDC_UD_ADD_IP, OnKind)
    ON_BN_CLICKED(IDC_UD_ADD_IPX, OnKind)
    ON_CONTROL_RANGE(EN_CHANGE, IDC_UD_ADD_OCTET1, IDC_UD_ADD_OCTET4, OnOctetChange)
    ON_BN_CLICKED(IDC_UD_ADD_HELP, OnHelp)
    ON_CONTROL(EN_MAXTEXT, IDC_UD_ADD_NETWORK, OnNetworkFull)
    ON_CONTROL(EN_MAXTEXT, IDC_UD_ADD_NODE, OnNodeFull)
END_MESSAGE_MAP()

// ---- Server Discovery Range ----

namespace {
// The octet rule's order: the start address, then the end octet.
const std::vector<int> kRangeFields = {IDC_UD_RANGE_START1, IDC_UD_RANGE_START2, IDC_UD_RANGE_START3,
                                       IDC_UD_RANGE_START4, IDC_UD_RANGE_END4};
}  // namespace

CUdDiscoveryRangeDlg::CUdDiscoveryRangeDlg() : CDialog(IDD_UD_DISCOVERY_RANGE) { ud::TakeOwnTemplateWhenMissing(this); }

namespace {
// A field whose text is no integer is named in the refusal (the framework's own text names none, and
// the range dialog has five such fields); the field is focused.
void NamedInteger(CDataExchange* pDX, int id, const char* name) {
    // Checks only when the fields are read, not when they are filled. One sign is allowed: "-1"
    // passes here and is left to the range check, while "-" alone, an empty field and "1a" are
    // refused.
    if (!pDX->m_bSaveAndValidate) return;
    CString text;
    pDX->m_pDlgWnd->GetDlgItemText(id, text);
    text.Trim();
    int i = text.GetLength() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    bool digits = i < text.GetLength();
    for (; i < text.GetLength(); ++i) digits = digits && std::isdigit(static_cast<unsigned char>(text[i]));
    if (digits) return;
    // PrepareEditCtrl tells the exchange which field to focus; Fail then throws, so no later step
    // of DoDataExchange runs.
    pDX->PrepareEditCtrl(id);
    AfxMessageBox(CString("Please enter an integer as the ") + name + ".", MB_OK | MB_ICONEXCLAMATION);
    pDX->Fail();
}
}  // namespace

void CUdDiscoveryRangeDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // All five texts are checked before any value is exchanged, so the named message comes before
    // the framework's own. A non-number in the last field is therefore reported ahead of a 300 in
    // the first.
    NamedInteger(pDX, IDC_UD_RANGE_START1, "start address's first number");
    NamedInteger(pDX, IDC_UD_RANGE_START2, "start address's second number");
    NamedInteger(pDX, IDC_UD_RANGE_START3, "start address's third number");
    NamedInteger(pDX, IDC_UD_RANGE_START4, "start address's fourth number");
    NamedInteger(pDX, IDC_UD_RANGE_END4, "end address's fourth number");
    DDX_Text(pDX, IDC_UD_RANGE_START1, m_a);
    DDV_MinMaxInt(pDX, m_a, 0, 255);
    DDX_Text(pDX, IDC_UD_RANGE_START2, m_b);
    DDV_MinMaxInt(pDX, m_b, 0, 255);
    DDX_Text(pDX, IDC_UD_RANGE_START3, m_c);
    DDV_MinMaxInt(pDX, m_c, 0, 255);
    DDX_Text(pDX, IDC_UD_RANGE_START4, m_d);
    // Must stay ahead of the end octet's check, which takes m_d as its lower limit. With a start
    // of 200 the end may be 200 to 255; equal values give a range of one address.
    DDV_MinMaxInt(pDX, m_d, 0, 255);
    DDX_Text(pDX, IDC_UD_RANGE_END4, m_e);
    // The end octet is not below the start octet: such a range would start no probe and stay
    // running with a negative count until stopped.
    DDV_MinMaxInt(pDX, m_e, m_d, 255);
    if (!pDX->m_bSaveAndValidate) {
        // The end address's first three octets are the start's.
        SetDlgItemInt(IDC_UD_RANGE_END1, m_a);
        SetDlgItemInt(IDC_UD_RANGE_END2, m_b);
        SetDlgItemInt(IDC_UD_RANGE_END3, m_c);
    }
}

void CUdDiscoveryRangeDlg::OnOctetChange(UINT id) {
    if (m_inRule) return;
    m_inRule = true;
    const int mirrors[3] = {IDC_UD_RANGE_END1, IDC_UD_RANGE_END2, IDC_UD_RANGE_END3};
    for (size_t i = 0; i < kRangeFields.size(); ++i) {
        if (kRangeFields[i] != static_cast<int>(id)) continue;
        // The mirror gets the text as the rule left it, so "1921" shows as "192" in the end
        // address too. Only the first three fields have a mirror.
        const CString text = ud::ApplyOctetRule(this, kRangeFields, i, m_advance);
        if (i < 3) SetDlgItemText(mirrors[i], text);
    }
    m_inRule = false;
}

void CUdDiscoveryRangeDlg::OnHelp() { ud::ShowHelp(HID_UD_DISCOVERY_RANGE); }

// The range macro takes the lower id first: the end octet's id has to stay below those of the
// start octets, with the fourth start octet the highest. Other ids that fall between them are
// ignored by the handler.
BEGIN_MESSAGE_MAP(CUdDiscoveryRangeDlg, CDialog)
    ON_CONTROL_RANGE(EN_CHANGE, IDC_UD_RANGE_END4, IDC_UD_RANGE_START4, OnOctetChange)
    ON_BN_CLICKED(IDC_UD_DIALOG_HELP, OnHelp)
END_MESSAGE_MAP()

// ---- View Options ----

CUdViewOptionsDlg::CUdViewOptionsDlg(const ud::ToolList& tools) : CDialog(IDD_UD_VIEW_OPTIONS), m_toolList(tools) {
    ud::TakeOwnTemplateWhenMissing(this);
    // Flags are kept by position, so the tool list must keep its order while the dialog is open.
    // The dialog holds only a reference to the list, which has to outlive it.
    for (const auto& tool : tools.tools) m_before.push_back(tool->selected);
}

void CUdViewOptionsDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    // The control named here is the first of its radio group; m_choice is the position in the
    // group, 0 for all tools.
    DDX_Radio(pDX, IDC_UD_VIEW_ALL, m_choice);
}

BOOL CUdViewOptionsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_list.SubclassDlgItem(IDC_UD_VIEW_TOOLS, this);
    CString heading;
    heading.LoadString(IDS_UD_AVAILABLE_TOOLS);
    m_list.InsertColumn(0, heading, LVCFMT_LEFT, 170);
    m_images.Create(IDB_UD_VIEW_OPTIONS, 16, 0, RGB(255, 255, 255));
    m_list.SetImageList(&m_images, LVSIL_SMALL);
    int index = 0;
    for (const auto& tool : m_toolList.tools) {
        const int item = m_list.InsertItem(index++, tool->name.c_str(), tool->selected ? 0 : 1);
        // Each row carries its tool's address, which ShowItem and OnListClick read back. The tools
        // must therefore not be deleted while the dialog is open.
        m_list.SetItemData(item, reinterpret_cast<DWORD_PTR>(tool.get()));
    }
    // Reads the radio buttons, which the base call above has already set from m_choice.
    OnChoice();
    return TRUE;
}

// The list and its buttons serve only the choice "selected tools only".
void CUdViewOptionsDlg::OnChoice() {
    const bool selectedOnly = IsDlgButtonChecked(IDC_UD_VIEW_SELECTED) != 0;
    m_list.EnableWindow(selectedOnly);
    GetDlgItem(IDC_UD_VIEW_SELECT_ALL)->EnableWindow(selectedOnly);
    GetDlgItem(IDC_UD_VIEW_UNSELECT_ALL)->EnableWindow(selectedOnly);
}

void CUdViewOptionsDlg::ShowItem(int item) {
    const auto* tool = reinterpret_cast<const ud::UdTool*>(m_list.GetItemData(item));
    LVITEM it{};
    it.mask = LVIF_IMAGE;
    it.iItem = item;
    it.iImage = tool->selected ? 0 : 1;
    m_list.SetItem(&it);
}

// A click toggles the first selected item's tool.
void CUdViewOptionsDlg::OnListClick(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    // A click that leaves no row selected gives -1 and changes nothing.
    const int item = m_list.GetNextItem(-1, LVNI_SELECTED);
    if (item < 0) return;
    auto* tool = reinterpret_cast<ud::UdTool*>(m_list.GetItemData(item));
    tool->selected = !tool->selected;
    ShowItem(item);
}

void CUdViewOptionsDlg::SetAll(bool selected) {
    // The flags change first, because ShowItem picks each row's image from its tool's flag.
    for (const auto& tool : m_toolList.tools) tool->selected = selected;
    for (int i = 0; i < m_list.GetItemCount(); ++i) ShowItem(i);
}

void CUdViewOptionsDlg::OnSelectAll() { SetAll(true); }
void CUdViewOptionsDlg::OnUnselectAll() { SetAll(false); }

// Clicks have already changed the shared tools, so Cancel has to write the old flags back; OK
// needs no step for them.
void CUdViewOptionsDlg::OnCancel() {
    for (size_t i = 0; i < m_before.size() && i < m_toolList.tools.size(); ++i)
        m_toolList.tools[i]->selected = m_before[i];
    CDialog::OnCancel();
}

void CUdViewOptionsDlg::OnHelp() { ud::ShowHelp(HID_UD_VIEW_OPTIONS); }

BEGIN_MESSAGE_MAP(CUdViewOptionsDlg, CDialog)
    ON_BN_CLICKED(IDC_UD_VIEW_ALL, OnChoice)
    ON_BN_CLICKED(IDC_UD_VIEW_SELECTED, OnChoice)
    ON_BN_CLICKED(IDC_UD_VIEW_SELECT_ALL, OnSelectAll)
    ON_BN_CLICKED(IDC_UD_VIEW_UNSELECT_ALL, OnUnselectAll)
    ON_BN_CLICKED(IDC_UD_DIALOG_HELP, OnHelp)
    ON_NOTIFY(NM_CLICK, IDC_UD_VIEW_TOOLS, OnListClick)
END_MESSAGE_MAP()

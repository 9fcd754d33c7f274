// The container's command-line parser.
#include "command_line.h"

#include "afx/message_box.h"
#include "quor_ids.h"

// Turns parameters into server fields and a console context, and reports what it refuses.
// ParseParam splits a switch at its first colon for ApplySwitch, or hands plain text to
// ApplyPlain; false from either ends in the message box and the invalid flag. Order matters: a
// context set by one parameter changes how later plain ones are taken, and a repeated switch
// replaces the earlier value.
int EmcContext = 0;

namespace {

struct Choice {
    const char* text;
    int value;
};

// The value's place in the list (any case), or -1.
int choose(const CString& value, std::initializer_list<Choice> choices) {
    // The entry's own number comes back, not its position: "read_write" stands first in its list
    // and gives 1.
    for (const Choice& c : choices)
        if (value.CompareNoCase(c.text) == 0) return c.value;
    return -1;
}

}  // namespace

bool CRwdQuorCommandLineInfo::ApplySwitch(const CString& key, const CString& value) {
    // The keys in the order the container compares them.
    if (key.CompareNoCase("net") == 0) {
        const int n = choose(value, {{"TCPIP", 0}, {"SPX", 1}});
        if (n < 0) return false;
        m_fields.net = n == 0 ? "TCPIP" : "SPX";
        return true;
    }
    if (key.CompareNoCase("rpc") == 0) {
        const int n = choose(value, {{"onc", 0}, {"dce", 1}, {"ti", 2}});
        if (n < 0) return false;
        m_fields.rpc = n == 0 ? "onc" : n == 1 ? "dce" : "ti";
        return true;
    }
    if (key.CompareNoCase("addr") == 0) {
        if (value.IsEmpty()) return false;
        m_fields.address = value;
        return true;
    }
    if (key.CompareNoCase("name") == 0) {
        m_fields.name = value;  // an empty name is accepted (the address stands in for it later)
        return true;
    }
    if (key.CompareNoCase("access") == 0) {
        const int n = choose(value, {{"read_write", 1}, {"read", 0}});
        if (n < 0) return false;
        m_fields.access = value;
        m_fields.accessMode = static_cast<BYTE>(n);
        return true;
    }
    if (key.CompareNoCase("xhwb") == 0) return true;
    if (key.CompareNoCase("emc") == 0) {
        const int n = choose(value, {{"cvhk2", 1}, {"cvhk3", 2}, {"hp", 3}, {"ca", 4}, {"tivoli", 5}});
        if (n < 0) return false;
        // The numbers start at 1, so 0 stays free for no console.
        EmcContext = n;
        return true;
    }
    if (key.CompareNoCase("error") == 0) {
        CString lowered = value;
        lowered.MakeLower();
        if (lowered == "e_dmi_comm") m_nMessageId = IDS_CONNECT_FAILED;
        return false;  // always invalid
    }
    return false;
}

bool CRwdQuorCommandLineInfo::ApplyPlain(const CString& text) {
    // Holds for plain parameters after the switch: "/emc:hp name" is refused, "name /emc:hp" is
    // not.
    if (EmcContext >= 3) return false;
    const CString prefix = "IP.HOST:";  // case-sensitive
    if (text.Left(prefix.GetLength()) == prefix) {
        CString address = text.Mid(prefix.GetLength());
        const int colon = address.Find(':');
        // "IP.HOST:box1:x" leaves "box1"; "IP.HOST::x" leaves nothing and is refused below.
        if (colon >= 0) address = address.Left(colon);
        if (address.IsEmpty()) return false;
        m_fields.address = address;
        // A context already set to 1 stays.
        if (EmcContext == 0) EmcContext = 2;
        return true;
    }
    // A name from /name counts as the first, unless it was empty.
    if (!m_fields.name.IsEmpty()) return false;  // a second name
    m_fields.name = text;
    return true;
}

void CRwdQuorCommandLineInfo::ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL) {
    const CString param = pszParam ? pszParam : "";
    bool ok;
    if (bFlag) {
        const int colon = param.Find(':');
        // "addr:a:b" gives the key "addr" and the value "a:b"; without a colon the value is empty,
        // which /name accepts and /addr refuses.
        ok = ApplySwitch(colon < 0 ? param : param.Left(colon), colon < 0 ? CString() : param.Mid(colon + 1));
    } else {
        ok = ApplyPlain(param);
    }
    if (ok) return;
    CString text;
    AfxFormatString1(text, IDS_INVALID_PARAMETER, param);
    AfxMessageBox(text, MB_ICONERROR);
    m_bInvalid = TRUE;
}

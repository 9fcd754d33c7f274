// The dialog item helpers: texts and numbers of items by id, messages to items, check states.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dialog_internal.h"

extern "C" {

// Each helper finds the item with GetDlgItem and then works on it through ordinary window text or
// button messages, keeping no state of its own. A missing item yields FALSE or 0 instead of a
// message to a null window. The number helpers convert to and from the item's text, and
// CheckRadioButton walks the dialog's direct children instead of looking up one id.
BOOL SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h ? SetWindowText(h, lpString) : FALSE;
}

UINT GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    if (!h) {
        // The caller's buffer becomes an empty string even when the item is missing.
        if (lpString && cchMax > 0) *lpString = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowText(h, lpString, cchMax));
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
    // The longest value, "-2147483648", takes 12 bytes with its terminator.
    char text[16];
    if (bSigned) std::snprintf(text, sizeof text, "%d", static_cast<int>(uValue));
    else std::snprintf(text, sizeof text, "%u", uValue);
    return SetDlgItemText(hDlg, nIDDlgItem, text);
}

// Leading and trailing blanks are allowed; anything else that is not a number, or a number out of
// range, fails (*lpTranslated FALSE, 0).
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
    // Cleared first, so every early return below already reports failure.
    if (lpTranslated) *lpTranslated = FALSE;
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    if (!h) return 0;
    const int len = GetWindowTextLength(h);
    std::string t(static_cast<size_t>(len) + 1, '\0');
    // Cut to the count actually copied, which also drops the terminator.
    t.resize(static_cast<size_t>(GetWindowText(h, t.data(), len + 1)));
    size_t b = t.find_first_not_of(" \t");
    size_t e = t.find_last_not_of(" \t");
    if (b == std::string::npos) return 0;
    t = t.substr(b, e - b + 1);
    const bool negative = !t.empty() && t[0] == '-';
    if (negative && !bSigned) return 0;
    // One leading sign is skipped; a lone "-" then has no digits left and fails.
    const size_t digits = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (digits >= t.size() || t.find_first_not_of("0123456789", digits) != std::string::npos) return 0;
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE) return 0;
    // "4294967295" passes as unsigned but fails as signed. A signed "-1" passes and returns as
    // 0xFFFFFFFF, which the caller casts back.
    if (bSigned ? (v < INT32_MIN || v > INT32_MAX) : (v < 0 || v > UINT32_MAX)) return 0;
    if (lpTranslated) *lpTranslated = TRUE;
    return static_cast<UINT>(v);
}

LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND h = GetDlgItem(hDlg, nIDDlgItem);
    return h ? SendMessage(h, Msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
    HWND h = GetDlgItem(hDlg, nIDButton);
    if (!h) return FALSE;
    SendMessage(h, BM_SETCHECK, uCheck, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int nIDButton) {
    HWND h = GetDlgItem(hDlg, nIDButton);
    return h ? static_cast<UINT>(SendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    if (!IsWindow(hDlg)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    for (HWND c = GetWindow(hDlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(c);
        // Buttons outside the id range are untouched; if nIDCheckButton lies outside it, the whole
        // range is cleared.
        if (id >= nIDFirstButton && id <= nIDLastButton)
            SendMessage(c, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

}  // extern "C"

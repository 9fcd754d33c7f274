// The open-file common dialog (see ui/commdlg.h).
#include "ui/commdlg.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/path_layer.h"
#include "base/resource.h"
#include "ui/controls/button.h"
#include "ui/controls/combobox.h"
#include "ui/controls/edit.h"
#include "ui/controls/listbox.h"
#include "ui/controls/static_constants.h"
#include "ui/dialog.h"
#include "ui/message.h"
#include "ui/services.h"
#include "ui/ui_constants.h"
#include "ui/window.h"

namespace {

// Runs a modal file-open dialog over the caller's OPENFILENAME. GetOpenFileName works out the
// first folder and name, builds a template in memory and runs open_proc on it with an OpenDialog
// as shared state. Choosing a folder or a filter changes that state and calls refresh to fill the
// list again, while on_ok turns the edit's text into a folder change, a new pattern, a refusal or
// the final answer. After the dialog ends, the answer and its offsets are copied into the caller's
// buffers. This variable holds the reason of the thread's last failure for CommDlgExtendedError.
thread_local DWORD t_last_error = 0;

// Item data of the list's entries.
constexpr LPARAM kFile = 0, kFolder = 1;

// One entry of the filter combo: the text shown and the patterns behind it, already split at the
// semicolons.
struct Filter {
    std::string text;
    std::vector<std::string> patterns;
};

// The state of one running dialog. It lives on GetOpenFileName's stack, and the dialog window
// keeps a plain pointer to it.
struct OpenDialog {
    OPENFILENAME* ofn = nullptr;
    std::vector<Filter> filters;
    std::vector<std::string> patterns;  // of the chosen filter, or typed
    rwd::base::PathName folder;
    std::string answer;  // the chosen path, set on OK
};

// Splits the filter string, which is pairs of zero-terminated texts ended by an empty one. The
// pair "Sources" and "*.c; *.h" gives one Filter with the patterns "*.c" and "*.h". A null pointer
// gives an empty list.
std::vector<Filter> parse_filters(LPCSTR p) {
    std::vector<Filter> out;
    while (p && *p) {
        Filter f;
        f.text = p;
        p += f.text.size() + 1;
        const std::string pats = p;
        p += pats.size() + 1;
        size_t start = 0;
        // The test is <= because start ends at size + 1 after the last piece; an empty pattern
        // text still makes one pass, whose empty piece is dropped.
        while (start <= pats.size()) {
            size_t end = pats.find(';', start);
            if (end == std::string::npos) end = pats.size();
            std::string one = pats.substr(start, end - start);
            // For a piece of blanks alone find_first_not_of gives npos, so the erase removes
            // everything and the piece is skipped below.
            one.erase(0, one.find_first_not_of(' '));
            one.erase(one.find_last_not_of(' ') + 1);
            if (!one.empty()) f.patterns.push_back(one);
            start = end + 1;
        }
        out.push_back(std::move(f));
        if (pats.empty()) break;  // a text without patterns ends the list
    }
    return out;
}

bool wild_match(const char* pat, const char* s) {
    // '*' any run, '?' one character, without case; "*.*" matches every name.
    if (std::strcmp(pat, "*.*") == 0) return true;
    // The last star seen and the place in s where the text after it was last tried. On a mismatch
    // the star takes one more character and matching resumes there. With "*.txt" and "a.txt.txt"
    // the first ".txt" uses up the pattern too early, so the star grows until the second one ends
    // both strings.
    const char *star = nullptr, *resume = nullptr;
    while (*s) {
        if (*pat == '*') {
            star = pat++;
            resume = s;
        } else if (*pat == '?' ||
                   std::tolower(static_cast<unsigned char>(*pat)) == std::tolower(static_cast<unsigned char>(*s))) {
            ++pat;
            ++s;
        } else if (star) {
            pat = star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*pat == '*') ++pat;
    // Characters left in the pattern, other than stars, mean that the name was too short.
    return *pat == 0;
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// True for a leading separator or for a colon before any separator: "C:a.txt" counts as absolute,
// "a/b:c" does not. join does not put the current folder before such a name.
bool is_absolute(const std::string& s) {
    if (s.empty()) return false;
    if (s[0] == '\\' || s[0] == '/') return true;
    const size_t colon = s.find(':');
    // find_first_of gives npos when there is no separator, and any colon position is less than
    // that.
    return colon != std::string::npos && colon < s.find_first_of("\\/");
}

// The separator to add in the style of the path: a slash for the Unix and host roots, a backslash
// for the others.
char separator_of(const rwd::base::PathName& n) {
    return n.kind == rwd::base::PathRoot::UnixRoot || n.kind == rwd::base::PathRoot::Host ? '/' : '\\';
}

// `name` taken against `folder` when it is relative, folded.
std::optional<rwd::base::PathName> join(const rwd::base::PathName& folder, const std::string& name) {
    if (is_absolute(name)) return rwd::base::parse_path(name);
    std::string base = folder.text();
    // A root's text may already end in a separator, and a second one must not be added.
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += separator_of(folder);
    return rwd::base::parse_path(base + name);
}

DWORD attributes(const std::string& path) { return GetFileAttributes(path.c_str()); }
// INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a missing path would
// pass as a folder.
bool is_folder(DWORD a) { return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY); }

std::string item_text(HWND dlg, int id) {
    const int n = GetWindowTextLength(GetDlgItem(dlg, id));
    // One byte more than the text for the terminator, which GetDlgItemText writes. The string is
    // then cut at the first zero, in case less was copied than the length announced.
    std::string s(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    GetDlgItemText(dlg, id, s.data(), n + 1);
    s.resize(std::strlen(s.c_str()));
    return s;
}

std::string trimmed(std::string s) {
    s.erase(0, s.find_first_not_of(" \t"));
    s.erase(s.find_last_not_of(" \t") + 1);
    return s;
}

// Fills the folder line and the list from the current folder.
void refresh(HWND dlg, OpenDialog& d) {
    SetDlgItemText(dlg, stc1, d.folder.text().c_str());
    HWND list = GetDlgItem(dlg, lst1);
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    std::string search = d.folder.text();
    // Builds the search text from the folder, for example "C:\docs" into "C:\docs\*". All entries
    // are fetched and the patterns applied afterwards, so that folders show whatever the filter
    // is.
    if (!search.empty() && search.back() != '\\' && search.back() != '/') search += separator_of(d.folder);
    search += "*";
    std::vector<std::string> folders, files;
    WIN32_FIND_DATA fd{};
    HANDLE h = FindFirstFile(search.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = fd.cFileName;
            // The folder itself and hidden entries are left out. An entry ".." is kept, and
            // enter_named_folder uses it to go up.
            if (name == "." || (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                folders.push_back(name);
            } else if (d.patterns.empty() || std::any_of(d.patterns.begin(), d.patterns.end(), [&](const std::string& p) {
                           return wild_match(p.c_str(), name.c_str());
                       })) {
                files.push_back(name);
            }
        } while (FindNextFile(h, &fd));
        FindClose(h);
    }
    // Folders go in before files. The list box is made without LBS_SORT, so this order is the one
    // shown.
    for (const auto& f : folders) {
        const LRESULT i = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("[" + f + "]").c_str()));
        // The item data marks the entry as a folder. The brackets alone could not, as a file may
        // itself be named "[x]".
        SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(i), kFolder);
    }
    for (const auto& f : files) {
        const LRESULT i = SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.c_str()));
        SendMessage(list, LB_SETITEMDATA, static_cast<WPARAM>(i), kFile);
    }
}

// The list's selected entry: its name (without the brackets of a folder) and whether it is a folder.
std::optional<std::pair<std::string, bool>> selected_entry(HWND dlg) {
    HWND list = GetDlgItem(dlg, lst1);
    const LRESULT i = SendMessage(list, LB_GETCURSEL, 0, 0);
    // LB_GETCURSEL gives a negative value when nothing is selected.
    if (i < 0) return std::nullopt;
    const LRESULT len = SendMessage(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    std::string s(static_cast<size_t>(std::max<LRESULT>(len, 0)) + 1, '\0');
    SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(std::strlen(s.c_str()));
    const bool folder = SendMessage(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == kFolder;
    // Takes off the brackets that refresh put on: "[src]" becomes "src".
    if (folder && s.size() >= 2) s = s.substr(1, s.size() - 2);
    return std::make_pair(s, folder);
}

// The name with each existing part spelled as stored on disk.
rwd::base::PathName as_on_disk(const rwd::base::PathName& name) {
    // A path that cannot be resolved, such as that of a new file, keeps the spelling it was given.
    if (auto r = rwd::base::resolve_path(name)) return r->disk;
    return name;
}

// The way to change folder once the dialog is up: it stores the disk spelling and fills the list
// again, so the folder line and the list stay in step.
void enter_folder(HWND dlg, OpenDialog& d, const rwd::base::PathName& to) {
    d.folder = as_on_disk(to);
    d.folder.trailing_separator = false;
    refresh(dlg, d);
}

void enter_named_folder(HWND dlg, OpenDialog& d, const std::string& name) {
    if (name == "..") {
        // At a root there is no component left to remove, so going up does nothing.
        if (d.folder.components.empty()) return;
        rwd::base::PathName up = d.folder;
        up.components.pop_back();
        up.trailing_separator = false;
        enter_folder(dlg, d, up);
        return;
    }
    if (auto to = join(d.folder, name)) enter_folder(dlg, d, *to);
}

// Shows why a path was not accepted. The dialog stays open, since nothing here ends it.
void refuse(HWND dlg, const OpenDialog& d, const std::string& path, const char* what) {
    const std::string text = path + "\n" + what;
    MessageBox(dlg, text.c_str(), d.ofn->lpstrTitle ? d.ofn->lpstrTitle : "Open", MB_OK | MB_ICONEXCLAMATION);
}

// OK: the edit's text decides (see the header).
void on_ok(HWND dlg, OpenDialog& d) {
    // With the focus in the list, a selected folder is opened even if the edit holds a name. A
    // selected file falls through to the edit's text.
    if (GetFocus() == GetDlgItem(dlg, lst1)) {
        if (auto e = selected_entry(dlg); e && e->second) {
            enter_named_folder(dlg, d, e->first);
            return;
        }
    }
    const std::string text = trimmed(item_text(dlg, edt1));
    if (text.empty()) {
        // Without a typed name OK can only open the selected folder; otherwise nothing happens and
        // the dialog stays.
        if (auto e = selected_entry(dlg); e && e->second) enter_named_folder(dlg, d, e->first);
        return;
    }
    if (has_wildcard(text)) {
        // The typed pattern replaces those of the filter until another combo entry is chosen. The
        // combo's own selection does not change.
        d.patterns = {text};
        refresh(dlg, d);
        return;
    }
    std::optional<rwd::base::PathName> name = join(d.folder, text);
    if (!name) {
        refuse(dlg, d, text, "Path does not exist.\nPlease verify the correct path was given.");
        return;
    }
    // A folder is entered, not returned. The edit is cleared first, so the next OK does not act on
    // the same text in the new folder.
    if (is_folder(attributes(name->text()))) {
        SetDlgItemText(dlg, edt1, "");
        enter_folder(dlg, d, *name);
        return;
    }
    if (name->components.empty()) return;  // a root that is not there
    // A reference into name, so that adding the extension below changes the path itself.
    std::string& final_name = name->components.back();
    // The default extension is added only to a name without any dot. "report" with "txt" or ".txt"
    // becomes "report.txt", while "report." stays as typed.
    if (d.ofn->lpstrDefExt && *d.ofn->lpstrDefExt && final_name.find('.') == std::string::npos) {
        final_name += ".";
        final_name += d.ofn->lpstrDefExt[0] == '.' ? d.ofn->lpstrDefExt + 1 : d.ofn->lpstrDefExt;
    }
    name->trailing_separator = false;
    const std::string path = name->text();
    const DWORD flags = d.ofn->Flags;
    // A file that must exist needs its folder too, so either flag leads to this check. It comes
    // first so that a wrong folder is reported as such and not as a missing file.
    if (flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) {
        rwd::base::PathName parent = *name;
        // Cannot fail, as a name without components has returned above.
        parent.components.pop_back();
        if (!is_folder(attributes(parent.text()))) {
            refuse(dlg, d, path, "Path does not exist.\nPlease verify the correct path was given.");
            return;
        }
    }
    if ((flags & OFN_FILEMUSTEXIST) && attributes(path) == INVALID_FILE_ATTRIBUTES) {
        refuse(dlg, d, path, "File not found.\nPlease verify the correct file name was given.");
        return;
    }
    // GetOpenFileName accepts only IDOK together with a non-empty answer, so the answer is set
    // before the dialog ends.
    d.answer = as_on_disk(*name).text();
    EndDialog(dlg, IDOK);
}

INT_PTR CALLBACK open_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    // Null until WM_INITDIALOG has stored the pointer, so a message handled earlier must not use
    // it.
    auto* d = reinterpret_cast<OpenDialog*>(GetWindowLongPtr(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            d = reinterpret_cast<OpenDialog*>(lp);
            SetWindowLongPtr(dlg, DWLP_USER, lp);
            HWND combo = GetDlgItem(dlg, cmb1);
            for (const auto& f : d->filters)
                SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.text.c_str()));
            DWORD index = d->ofn->nFilterIndex;
            // The caller's filter index counts from 1. Zero or a number past the end selects the
            // first filter, so with three filters 0 and 4 both become 1.
            if (index == 0 || index > d->filters.size()) index = 1;
            // Without filters the pattern list stays empty, which refresh takes as showing all
            // files.
            if (!d->filters.empty()) {
                SendMessage(combo, CB_SETCURSEL, index - 1, 0);
                d->patterns = d->filters[index - 1].patterns;
            }
            refresh(dlg, *d);
            HWND edit = GetDlgItem(dlg, edt1);
            SetFocus(edit);
            // Selects the whole proposed name, so that typing replaces it. The wrapper procedure
            // in GetOpenFileName put it there just before.
            SendMessage(edit, EM_SETSEL, 0, -1);
            return FALSE;  // the focus is set
        }
        case WM_COMMAND: {
            if (!d) return FALSE;
            const int id = LOWORD(wp), code = HIWORD(wp);
            if (id == IDOK && code == BN_CLICKED) {
                on_ok(dlg, *d);
                return TRUE;
            }
            if (id == IDCANCEL && code == BN_CLICKED) {
                EndDialog(dlg, IDCANCEL);
                return TRUE;
            }
            if (id == lst1 && code == LBN_SELCHANGE) {
                // Only a file's name is copied to the edit; selecting a folder leaves the typed
                // name alone.
                if (auto e = selected_entry(dlg); e && !e->second) SetDlgItemText(dlg, edt1, e->first.c_str());
                return TRUE;
            }
            if (id == lst1 && code == LBN_DBLCLK) {
                if (auto e = selected_entry(dlg)) {
                    if (e->second) {
                        enter_named_folder(dlg, *d, e->first);
                    } else {
                        // A double click on a file takes the same route as typing its name and
                        // pressing OK, so the same checks apply.
                        SetDlgItemText(dlg, edt1, e->first.c_str());
                        SetFocus(GetDlgItem(dlg, edt1));
                        on_ok(dlg, *d);
                    }
                }
                return TRUE;
            }
            if (id == cmb1 && code == CBN_SELCHANGE) {
                const LRESULT i = SendMessage(GetDlgItem(dlg, cmb1), CB_GETCURSEL, 0, 0);
                if (i >= 0 && static_cast<size_t>(i) < d->filters.size()) {
                    d->patterns = d->filters[static_cast<size_t>(i)].patterns;
                    // Written back counting from 1, so the second entry is stored as 2. This
                    // happens at once, so the caller sees the new index even if the dialog is then
                    // cancelled.
                    d->ofn->nFilterIndex = static_cast<DWORD>(i + 1);
                    refresh(dlg, *d);
                }
                return TRUE;
            }
            return FALSE;
        }
        default: return FALSE;
    }
}

// Makes one visible child control for the template. Position and size are in dialog units, which
// scale with the dialog's font, not in pixels.
rwd::base::DialogControlData item(const char* cls, const char* text, DWORD style, WORD id, SHORT x, SHORT y, SHORT cx,
                                  SHORT cy) {
    rwd::base::DialogControlData c;
    c.window_class = cls;
    c.text.text = text;
    c.style = WS_CHILD | WS_VISIBLE | style;
    c.id = id;
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    return c;
}

// Builds the dialog in memory, so no resource is needed.
std::vector<BYTE> open_template(const OPENFILENAME& ofn) {
    rwd::base::DialogData t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    t.cx = 280;
    t.cy = 152;
    t.point_size = 8;
    t.font_face = "MS Sans Serif";
    t.caption = ofn.lpstrTitle ? ofn.lpstrTitle : "Open";
    // The order counts: Tab moves through the controls as listed, and the mnemonic of a label
    // leads to the control after it, so each label must stand just before its own. SS_NOPREFIX on
    // the folder line shows an ampersand in a path as it is.
    t.controls = {
        item("Static", "Look in:", SS_LEFT, stc4, 7, 8, 40, 9),
        item("Static", "", SS_LEFT | SS_NOPREFIX, stc1, 50, 8, 223, 9),
        item("ListBox", "", LBS_NOTIFY | LBS_HASSTRINGS | WS_VSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, lst1, 7, 20,
             266, 88),
        item("Static", "File &name:", SS_LEFT, stc3, 7, 116, 50, 9),
        item("Edit", "", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, edt1, 60, 114, 148, 12),
        item("Static", "Files of &type:", SS_LEFT, stc2, 7, 134, 50, 9),
        item("ComboBox", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, cmb1, 60, 132, 148, 80),
        item("Button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, IDOK, 216, 113, 57, 14),
        item("Button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 216, 131, 57, 14),
    };
    return rwd::ui::dialog_template_bytes(t);
}

// Copies the text with its terminator and checks no size, so the caller must first make sure that
// size + 1 bytes fit.
void copy_out(char* to, const std::string& s) { std::memcpy(to, s.c_str(), s.size() + 1); }

}  // namespace

extern "C" {

// Tells a cancelled dialog from a failed one after GetOpenFileName has returned FALSE: it gives 0
// for a cancel.
DWORD CommDlgExtendedError() { return t_last_error; }

BOOL GetOpenFileName(LPOPENFILENAME ofn) {
    // Cleared first, so that a code from an earlier call does not outlive it.
    t_last_error = 0;
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAME)) {
        t_last_error = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        t_last_error = CDERR_INITIALIZATION;
        return FALSE;
    }
    OpenDialog d;
    d.ofn = ofn;
    d.filters = parse_filters(ofn->lpstrFilter);

    // The first folder and the proposed name.
    std::string proposed(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    // The first folder comes from lpstrInitialDir if that is a folder, else from the folder part
    // of the proposed name, else from the current directory.
    std::optional<rwd::base::PathName> start;
    if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir && is_folder(attributes(ofn->lpstrInitialDir)))
        start = rwd::base::parse_path(ofn->lpstrInitialDir);
    // Splits the proposed name: "C:\docs\a.txt" gives "C:\docs\" and "a.txt", and "C:a.txt", which
    // has no separator, is cut after the colon into "C:" and "a.txt".
    if (const size_t cut = proposed.find_last_of("\\/"); cut != std::string::npos || is_absolute(proposed)) {
        const std::string dir = cut == std::string::npos ? proposed.substr(0, proposed.find(':') + 1)
                                                        : proposed.substr(0, cut + 1);
        const std::string rest = cut == std::string::npos ? proposed.substr(dir.size()) : proposed.substr(cut + 1);
        if (!start && is_folder(attributes(dir.c_str()))) start = rwd::base::parse_path(dir);
        // The folder part is dropped from the edit even if it was not used as the first folder.
        proposed = rest;
    }
    if (!start) start = rwd::base::current_directory_name();
    d.folder = as_on_disk(*start);
    d.folder.trailing_separator = false;

    const std::vector<BYTE> bytes = open_template(*ofn);
    // The proposed name goes into the edit once the dialog is made: the template holds none.
    struct Start {
        OpenDialog* d;
        std::string name;
    } begin{&d, proposed};
    // The call returns only after the dialog has ended, so the template bytes, begin and d may all
    // live on this stack frame.
    const INT_PTR r = DialogBoxIndirectParam(
        nullptr, reinterpret_cast<LPCDLGTEMPLATE>(bytes.data()), ofn->hwndOwner,
        [](HWND dlg, UINT msg, WPARAM wp, LPARAM lp) -> INT_PTR {
            // Only here does lp point to a Start. The name is set first, then open_proc gets the
            // OpenDialog it expects, so that it can select the name in the edit.
            if (msg == WM_INITDIALOG) {
                auto* s = reinterpret_cast<Start*>(lp);
                SetDlgItemText(dlg, edt1, s->name.c_str());
                return open_proc(dlg, msg, wp, reinterpret_cast<LPARAM>(s->d));
            }
            return open_proc(dlg, msg, wp, lp);
        },
        reinterpret_cast<LPARAM>(&begin));
    if (r == -1) {
        t_last_error = CDERR_DIALOGFAILURE;
        return FALSE;
    }
    // A cancel returns FALSE with the error code still 0.
    if (r != IDOK || d.answer.empty()) return FALSE;
    // nMaxFile counts the terminator as well, hence the plus one.
    if (d.answer.size() + 1 > ofn->nMaxFile) {
        t_last_error = FNERR_BUFFERTOOSMALL;
        if (ofn->nMaxFile >= 2) {
            // The size needed goes into the first two bytes, low byte first and capped at 0xFFFF.
            // An answer of 299 characters needs 300, or 0x012C, stored as 0x2C and 0x01.
            const size_t need = std::min<size_t>(d.answer.size() + 1, 0xFFFF);
            ofn->lpstrFile[0] = static_cast<char>(need & 0xFF);
            ofn->lpstrFile[1] = static_cast<char>((need >> 8) & 0xFF);
        }
        return FALSE;
    }
    copy_out(ofn->lpstrFile, d.answer);
    const size_t cut = d.answer.find_last_of("\\/");
    const size_t offset = cut == std::string::npos ? 0 : cut + 1;
    ofn->nFileOffset = static_cast<WORD>(offset);
    // The search starts at the file name, so a dot in a folder name is not taken for an extension.
    const size_t dot = d.answer.find('.', offset);
    const size_t last_dot = d.answer.rfind('.');
    // The extension starts after the last dot. For "C:\docs\a.tar.gz" the name is at offset 8 and
    // the extension at 14, the "gz". A name without a dot gives 0.
    ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos ? 0 : last_dot + 1);
    // The title is optional: a buffer too small for the name and its terminator is left untouched
    // and the call still succeeds. "a.tar.gz" has 8 characters and needs at least 9.
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > d.answer.size() - offset)
        copy_out(ofn->lpstrFileTitle, d.answer.substr(offset));
    return TRUE;
}

}  // extern "C"

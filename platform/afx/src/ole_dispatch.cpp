// COleDispatchException::Process: a class-library exception as the EXCEPINFO of a failed Invoke.
#include <cstring>
#include <string>

#include "afx/exception.h"
#include "afx/message_box.h"
#include "afx/ole.h"
#include "afx/resource_ids.h"
#include "afx/string.h"
#include "com/dispatch.h"

namespace {

// A BSTR of the text, NULL when it is empty; a BSTR that cannot be had throws CMemoryException.
BSTR bstr_or_null(const std::string& text) {
    // The exception record uses NULL for "no text", and this keeps a null result of the conversion
    // below to one meaning: no memory.
    if (text.empty()) return nullptr;
    BSTR b = rwd::com::bstr_from_utf8(text);
    if (b == nullptr) AfxThrowMemoryException();
    return b;
}

std::string text_of(const CString& s) { return std::string(s, static_cast<size_t>(s.GetLength())); }

std::string framework_text(UINT nID) {
    CString s;
    s.LoadString(nID);
    return text_of(s);
}

}  // namespace

// Builds the record in a local copy and assigns it at the end, so *pInfo keeps its old contents if
// anything throws on the way.
void COleDispatchException::Process(EXCEPINFO* pInfo, const CException* pAnyException) {
    if (pInfo == nullptr || pAnyException == nullptr) AfxThrowInvalidArgException();
    std::string description, source, help_file;
    EXCEPINFO info;
    std::memset(&info, 0, sizeof info);
    // The most informative kind is asked first; only it carries a code, a help context and its own
    // source. The other kinds get a fixed scode and a framework message.
    if (pAnyException->IsKindOf(RUNTIME_CLASS(COleDispatchException))) {
        const auto* e = static_cast<const COleDispatchException*>(pAnyException);
        info.wCode = e->m_wCode;
        info.scode = e->m_scError;
        info.dwHelpContext = e->m_dwHelpContext;
        description = text_of(e->m_strDescription);
        source = text_of(e->m_strSource);
        help_file = text_of(e->m_strHelpFile);
    } else if (pAnyException->IsKindOf(RUNTIME_CLASS(CMemoryException))) {
        info.scode = E_OUTOFMEMORY;
        description = framework_text(AFX_IDP_FAILED_MEMORY_ALLOC);
    } else {
        info.scode = E_UNEXPECTED;
        description = framework_text(AFX_IDP_INTERNAL_FAILURE);
    }
    rwd::afx::AppFacts facts;
    bool has_app = rwd::afx::app_facts(facts);
    // An exception without a source is attributed to the application; its help file is filled in
    // only when there is a help context to look up in it.
    if (source.empty()) source = rwd::afx::app_title();
    if (help_file.empty() && info.dwHelpContext != 0 && has_app) help_file = facts.help_file;

    // Every string is made before the record is written, so a failure leaves nothing behind.
    BSTR bstrDescription = nullptr, bstrSource = nullptr, bstrHelpFile = nullptr;
    try {
        bstrDescription = bstr_or_null(description);
        bstrSource = bstr_or_null(source);
        bstrHelpFile = bstr_or_null(help_file);
    } catch (...) {
        // bstrHelpFile needs no release here: it is made last, so whenever one of the three calls
        // throws it is still null. SysFreeString accepts null for the others.
        SysFreeString(bstrDescription);
        SysFreeString(bstrSource);
        throw;
    }
    info.bstrDescription = bstrDescription;
    info.bstrSource = bstrSource;
    info.bstrHelpFile = bstrHelpFile;
    *pInfo = info;
}

void rwd::afx::throw_dispatch_exception(EXCEPINFO* pInfo) {
    if (pInfo == nullptr) AfxThrowInvalidArgException();
    // A server may postpone filling the record. The pointer is cleared before the call so that the
    // fill runs once.
    if (pInfo->pfnDeferredFillIn != nullptr) {
        auto fill = pInfo->pfnDeferredFillIn;
        pInfo->pfnDeferredFillIn = nullptr;
        fill(pInfo);
    }
    // Copies the text, then frees the BSTR and clears the field, so the caller's record no longer
    // owns strings and a later cleanup cannot free them twice.
    auto take = [](BSTR& b) {
        std::string text = rwd::com::bstr_to_utf8(b);
        SysFreeString(b);
        b = nullptr;
        return CString(text.data(), static_cast<int>(text.size()));
    };
    CString description = take(pInfo->bstrDescription);
    CString source = take(pInfo->bstrSource);
    CString help_file = take(pInfo->bstrHelpFile);
    auto* e = new COleDispatchException(nullptr, 0, pInfo->wCode);
    e->m_scError = pInfo->scode;
    e->m_dwHelpContext = pInfo->dwHelpContext;
    e->m_strDescription = description;
    e->m_strSource = source;
    e->m_strHelpFile = help_file;
    // Thrown by pointer, as class-library exceptions are; whoever catches it has to delete it.
    throw e;
}

// Error information records and the thread's slot for one.
#include "com/errorinfo.h"

#include "object_impl.h"

#include <new>
#include <string>

namespace {

using rwd::com::impl::RefCount;

// Holds one error's details behind two interfaces: ICreateErrorInfo fills the record and
// IErrorInfo reads it back. Both share one reference count, so a pointer of either kind keeps the
// whole object alive.
class ErrorRecord final : public ICreateErrorInfo, public IErrorInfo, public RefCount<ErrorRecord> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // IUnknown is answered with the ICreateErrorInfo side on every request, because COM
        // compares IUnknown pointers to decide whether two interfaces belong to the same object.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICreateErrorInfo)) {
            *ppv = static_cast<ICreateErrorInfo*>(this);
        } else if (IsEqualIID(riid, IID_IErrorInfo)) {
            *ppv = static_cast<IErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        add_ref();
        return S_OK;
    }
    ULONG AddRef() override { return add_ref(); }
    ULONG Release() override { return release(); }

    HRESULT SetGUID(REFGUID g) override { guid_ = g; return S_OK; }
    HRESULT SetSource(LPOLESTR s) override { return set(&source_, s); }
    HRESULT SetDescription(LPOLESTR s) override { return set(&description_, s); }
    HRESULT SetHelpFile(LPOLESTR s) override { return set(&help_file_, s); }
    HRESULT SetHelpContext(DWORD c) override { help_context_ = c; return S_OK; }

    HRESULT GetGUID(GUID* g) override {
        if (!g) return E_POINTER;
        *g = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* b) override { return get(source_, b); }
    HRESULT GetDescription(BSTR* b) override { return get(description_, b); }
    HRESULT GetHelpFile(BSTR* b) override { return get(help_file_, b); }
    HRESULT GetHelpContext(DWORD* c) override {
        if (!c) return E_POINTER;
        *c = help_context_;
        return S_OK;
    }

private:
    struct Text {
        bool set = false;
        std::u16string text;
    };
    // A null string marks the field as unset and clears its text, while an empty string counts as
    // set.
    static HRESULT set(Text* t, LPOLESTR s) {
        t->set = s != nullptr;
        t->text = s ? s : u"";
        return S_OK;
    }
    static HRESULT get(const Text& t, BSTR* b) {
        if (!b) return E_POINTER;
        *b = nullptr;
        // An unset field succeeds with a null BSTR. One that is set comes back as a new BSTR,
        // which the caller must free.
        if (!t.set) return S_OK;
        *b = SysAllocStringLen(t.text.data(), static_cast<UINT>(t.text.size()));
        return *b ? S_OK : E_OUTOFMEMORY;
    }

    GUID guid_{};
    Text source_, description_, help_file_;
    DWORD help_context_ = 0;
};

// The slot releases what it still holds when the thread ends.
struct Slot {
    IErrorInfo* info = nullptr;
    ~Slot() {
        if (info) info->Release();
    }
};
thread_local Slot slot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_POINTER;
    *pperrinfo = new (std::nothrow) ErrorRecord;
    return *pperrinfo ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) return E_INVALIDARG;
    // The new reference is taken before the old one is dropped, so passing the object already in
    // the slot cannot destroy it. A null argument just empties the slot.
    if (perrinfo) perrinfo->AddRef();
    IErrorInfo* old = slot.info;
    slot.info = perrinfo;
    if (old) old->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_POINTER;
    *pperrinfo = nullptr;
    if (dwReserved != 0) return E_INVALIDARG;
    *pperrinfo = slot.info;
    // The slot's reference passes to the caller, hence no AddRef here. A second call in a row
    // finds the slot empty and returns S_FALSE.
    slot.info = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}

namespace rwd::com {

// Gives back hr itself once the record is in place, so a caller can return this call's result
// directly. If the record cannot be built, that failure comes back instead.
HRESULT set_error_info(HRESULT hr, REFIID iid, std::u16string_view description, std::u16string_view source,
                       std::u16string_view help_file, DWORD help_context) {
    ICreateErrorInfo* create = nullptr;
    if (HRESULT c = CreateErrorInfo(&create); FAILED(c)) return c;
    // A string_view need not end in a zero, but the setters take zero-terminated strings, so each
    // text is copied first.
    std::u16string d(description), s(source), f(help_file);
    create->SetGUID(iid);
    if (!s.empty()) create->SetSource(s.data());
    if (!d.empty()) create->SetDescription(d.data());
    if (!f.empty()) create->SetHelpFile(f.data());
    create->SetHelpContext(help_context);
    IErrorInfo* info = nullptr;
    HRESULT q = create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    // The count is 1 at creation, 2 after QueryInterface, 1 here, 2 in SetErrorInfo and 1 after
    // the last Release, which leaves the slot as sole owner.
    create->Release();
    if (FAILED(q)) return q;
    SetErrorInfo(0, info);
    info->Release();
    return hr;
}

}  // namespace rwd::com

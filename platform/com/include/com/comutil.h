// The compiler-support classes the system's code uses around interfaces: _com_error (the exception
// of a failed call), _bstr_t (a shared, reference-counted BSTR), _variant_t (a VARIANT that frees
// itself) and _com_ptr_t (an interface smart pointer) with _COM_SMARTPTR_TYPEDEF.
//
// Decisions:
// - _COM_SMARTPTR_TYPEDEF(IFoo, IID_IFoo) names the IID explicitly (there is no __uuidof): it declares
//   `using IFooPtr = _com_ptr_t<_com_IIID<IFoo, &IID_IFoo>>`.
// - _com_ptr_t::CreateInstance calls CoCreateInstance (and, for a program id, CLSIDFromProgID) of the
//   activation part of this layer; the code that uses it includes that header. The class-id
//   constructor throws _com_error for any failure but E_NOINTERFACE (which leaves it NULL); so does
//   the constructor and assignment from another interface's pointer (QueryInterface). operator-> on a
//   NULL pointer throws _com_error(E_POINTER).
// - Texts: _bstr_t converts to UTF-8 (`const char*`) and UTF-16 (`const char16_t*`); ErrorMessage()
//   is UTF-8 (the system's text for the code, "IDispatch error #N" for codes 0x80040200 + N, else
//   "Unknown error 0x%08X").
#pragma once

#include "com/connpoint.h"
#include "com/dispatch.h"
#include "com/enum.h"
#include "com/errorinfo.h"
#include "com/typelib.h"
#include "com/variant.h"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <string>
#include <utility>

class _bstr_t;

class _com_error {
public:
    explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false);
    _com_error(const _com_error& that);
    _com_error& operator=(const _com_error& that);
    virtual ~_com_error();

    HRESULT Error() const { return hr_; }
    // The member's own code for 0x80040200 + N (N), else 0.
    WORD WCode() const;
    static HRESULT WCodeToHRESULT(WORD w) { return static_cast<HRESULT>(0x80040200u + w); }
    // A new reference to the error information, or NULL.
    IErrorInfo* ErrorInfo() const;
    const char* ErrorMessage() const;
    // From the error information (empty without one).
    _bstr_t Description() const;
    _bstr_t Source() const;
    _bstr_t HelpFile() const;
    DWORD HelpContext() const;
    ::GUID GUID() const;

private:
    HRESULT hr_;
    IErrorInfo* info_;
    mutable std::string message_;
};

[[noreturn]] void _com_issue_error(HRESULT hr);
// Throws with the thread's error information when punk says (ISupportErrorInfo) that riid leaves it.
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid);

class _bstr_t {
public:
    _bstr_t() noexcept = default;
    _bstr_t(const _bstr_t& s) noexcept = default;
    _bstr_t(_bstr_t&& s) noexcept = default;
    _bstr_t(const char* utf8);        // NOLINT: converts as the platform's class does
    _bstr_t(const char16_t* text);    // NOLINT
    _bstr_t(BSTR bstr, bool fCopy);   // fCopy false: takes ownership of bstr
    _bstr_t(const VARIANT& v);        // NOLINT: changed to VT_BSTR (throws _com_error)
    ~_bstr_t() = default;

    _bstr_t& operator=(const _bstr_t& s) noexcept = default;
    _bstr_t& operator=(_bstr_t&& s) noexcept = default;
    _bstr_t& operator=(const char* utf8);
    _bstr_t& operator=(const char16_t* text);
    _bstr_t& operator+=(const _bstr_t& s);
    _bstr_t operator+(const _bstr_t& s) const;

    // The text (NULL for an empty holder). The pointers stay valid while this holder's data lives.
    operator const char16_t*() const noexcept { return data_ ? data_->bstr : nullptr; }  // NOLINT
    operator const char*() const;                                                         // NOLINT
    bool operator!() const noexcept { return !data_ || !data_->bstr; }
    bool operator==(const _bstr_t& s) const { return compare(s) == 0; }
    bool operator!=(const _bstr_t& s) const { return compare(s) != 0; }
    bool operator<(const _bstr_t& s) const { return compare(s) < 0; }

    unsigned int length() const noexcept { return data_ ? SysStringLen(data_->bstr) : 0; }
    // A new BSTR the caller frees (NULL for an empty holder); fCopy false gives the holder's own.
    BSTR copy(bool fCopy = true) const;
    // Holds bstr (ownership passes); Detach gives the BSTR up (a copy when the data is shared).
    void Attach(BSTR bstr);
    BSTR Detach();
    BSTR GetBSTR() const noexcept { return data_ ? data_->bstr : nullptr; }
    // Frees the text and gives the address of an empty BSTR to fill (for out parameters).
    BSTR* GetAddress();
    std::string utf8() const;

private:
    struct Data {
        BSTR bstr = nullptr;
        mutable std::string utf8;
        mutable bool has_utf8 = false;
        ~Data() { SysFreeString(bstr); }
    };
    int compare(const _bstr_t& s) const;
    std::shared_ptr<Data> data_;
};

class _variant_t : public VARIANT {
public:
    _variant_t() noexcept { VariantInit(this); }
    _variant_t(const VARIANT& v);              // NOLINT: a copy (throws _com_error)
    _variant_t(VARIANT& v, bool fCopy);        // fCopy false: takes v over (v becomes VT_EMPTY)
    _variant_t(const _variant_t& v) : _variant_t(static_cast<const VARIANT&>(v)) {}
    _variant_t(_variant_t&& v) noexcept;
    _variant_t(SHORT s, VARTYPE vt = VT_I2);   // NOLINT: VT_I2 or VT_BOOL
    _variant_t(LONG l, VARTYPE vt = VT_I4);    // NOLINT: VT_I4, VT_ERROR or VT_BOOL
    _variant_t(float f) noexcept { VariantInit(this); vt = VT_R4; fltVal = f; }         // NOLINT
    _variant_t(double d, VARTYPE vt = VT_R8);  // NOLINT: VT_R8 or VT_DATE
    _variant_t(bool b) noexcept { VariantInit(this); vt = VT_BOOL; boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }  // NOLINT
    _variant_t(BYTE b) noexcept { VariantInit(this); vt = VT_UI1; bVal = b; }           // NOLINT
    _variant_t(USHORT u) noexcept { VariantInit(this); vt = VT_UI2; uiVal = u; }        // NOLINT
    _variant_t(ULONG u) noexcept { VariantInit(this); vt = VT_UI4; ulVal = u; }         // NOLINT
    _variant_t(int64_t i) noexcept { VariantInit(this); vt = VT_I8; llVal = i; }        // NOLINT
    _variant_t(uint64_t u) noexcept { VariantInit(this); vt = VT_UI8; ullVal = u; }     // NOLINT
    _variant_t(const char* utf8);              // NOLINT
    _variant_t(const char16_t* text);          // NOLINT
    _variant_t(const _bstr_t& s);              // NOLINT
    _variant_t(IDispatch* p, bool fAddRef = true) noexcept;  // NOLINT
    _variant_t(IUnknown* p, bool fAddRef = true) noexcept;   // NOLINT
    ~_variant_t() { VariantClear(this); }

    _variant_t& operator=(const VARIANT& v);
    _variant_t& operator=(const _variant_t& v) { return *this = static_cast<const VARIANT&>(v); }
    _variant_t& operator=(_variant_t&& v) noexcept;

    // Changed to the type (throws _com_error: DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW ...).
    operator SHORT() const;      // NOLINT
    operator LONG() const;       // NOLINT
    operator BYTE() const;       // NOLINT
    operator ULONG() const;      // NOLINT
    operator int64_t() const;    // NOLINT
    operator double() const;     // NOLINT
    operator float() const;      // NOLINT
    operator bool() const;       // NOLINT
    operator _bstr_t() const;    // NOLINT
    operator IDispatch*() const; // NOLINT: a new reference
    operator IUnknown*() const;  // NOLINT: a new reference

    // Same type and value (texts by their characters, objects by pointer).
    bool operator==(const VARIANT& v) const;
    bool operator!=(const VARIANT& v) const { return !(*this == v); }

    void Clear();
    // In place, or from src into this (throws _com_error).
    void ChangeType(VARTYPE vartype, const _variant_t* src = nullptr);
    void Attach(VARIANT& v);  // takes v over (the old value is cleared; v becomes VT_EMPTY)
    VARIANT Detach();         // gives the value up (this becomes VT_EMPTY)
    VARIANT& GetVARIANT() noexcept { return *this; }
    VARIANT* GetAddress();    // clears and gives the address (for out parameters)
    void SetString(const char* utf8);
};

// The interface and its IID for _com_ptr_t.
template <class I, const IID* piid>
struct _com_IIID {
    using Interface = I;
    static const IID& GetIID() { return *piid; }
};

namespace rwd::com::detail {
inline constexpr DWORD kAnyServerContext = 0x17;  // in process, handler, local and remote servers
}

template <class IIID>
class _com_ptr_t {
public:
    using Interface = typename IIID::Interface;
    static const IID& GetIID() { return IIID::GetIID(); }

    _com_ptr_t() noexcept = default;
    _com_ptr_t(std::nullptr_t) noexcept {}  // NOLINT
    _com_ptr_t(Interface* p) noexcept : p_(p) { if (p_) p_->AddRef(); }  // NOLINT
    _com_ptr_t(Interface* p, bool fAddRef) noexcept : p_(p) { if (p_ && fAddRef) p_->AddRef(); }
    _com_ptr_t(const _com_ptr_t& s) noexcept : _com_ptr_t(s.p_) {}
    _com_ptr_t(_com_ptr_t&& s) noexcept : p_(std::exchange(s.p_, nullptr)) {}
    // From another interface: QueryInterface (E_NOINTERFACE leaves NULL, other failures throw).
    template <class Other>
    _com_ptr_t(const _com_ptr_t<Other>& s) { query(s.GetInterfacePtr()); }  // NOLINT
    explicit _com_ptr_t(IUnknown* p) requires(!std::is_same_v<Interface, IUnknown>) { query(p); }
    // From a VT_UNKNOWN or VT_DISPATCH value (by reference too): QueryInterface.
    explicit _com_ptr_t(const VARIANT& v) {
        if (v.vt == VT_EMPTY || v.vt == VT_NULL) return;
        _variant_t u(v);
        u.ChangeType(VT_UNKNOWN);
        query(u.punkVal);
    }
    explicit _com_ptr_t(const CLSID& clsid, IUnknown* outer = nullptr, DWORD ctx = rwd::com::detail::kAnyServerContext) {
        HRESULT hr = CreateInstance(clsid, outer, ctx);
        if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
    }
    ~_com_ptr_t() { reset(nullptr); }

    _com_ptr_t& operator=(const _com_ptr_t& s) noexcept {
        if (s.p_) s.p_->AddRef();
        reset(s.p_);
        return *this;
    }
    _com_ptr_t& operator=(_com_ptr_t&& s) noexcept {
        if (this != std::addressof(s)) reset(std::exchange(s.p_, nullptr));
        return *this;
    }
    _com_ptr_t& operator=(Interface* p) noexcept {
        if (p) p->AddRef();
        reset(p);
        return *this;
    }
    _com_ptr_t& operator=(std::nullptr_t) noexcept {
        reset(nullptr);
        return *this;
    }
    template <class Other>
    _com_ptr_t& operator=(const _com_ptr_t<Other>& s) {
        _com_ptr_t tmp(s);
        return *this = std::move(tmp);
    }

    void Attach(Interface* p) noexcept { reset(p); }
    void Attach(Interface* p, bool fAddRef) noexcept {
        if (p && fAddRef) p->AddRef();
        reset(p);
    }
    Interface* Detach() noexcept { return std::exchange(p_, nullptr); }
    // Gives up this pointer's reference; E_POINTER (thrown) when NULL.
    void Release() {
        if (!p_) _com_issue_error(E_POINTER);
        reset(nullptr);
    }
    void AddRef() {
        if (!p_) _com_issue_error(E_POINTER);
        p_->AddRef();
    }
    Interface* GetInterfacePtr() const noexcept { return p_; }
    Interface*& GetInterfacePtr() noexcept { return p_; }
    operator Interface*() const noexcept { return p_; }  // NOLINT
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool operator!() const noexcept { return p_ == nullptr; }
    Interface* operator->() const {
        if (!p_) _com_issue_error(E_POINTER);
        return p_;
    }
    Interface& operator*() const {
        if (!p_) _com_issue_error(E_POINTER);
        return *p_;
    }
    // Releases what is held and gives the address to fill (for out parameters).
    Interface** operator&() noexcept {  // NOLINT
        reset(nullptr);
        return &p_;
    }
    template <class T>
    HRESULT QueryInterface(REFIID iid, T** pp) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid, reinterpret_cast<void**>(pp));
    }
    bool operator==(Interface* p) const noexcept { return p_ == p; }
    bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }

    // Creates the object of class clsid and asks it for this interface; the pointer held before is
    // released first. The failure's HRESULT is returned (nothing thrown).
    HRESULT CreateInstance(const CLSID& clsid, IUnknown* outer = nullptr, DWORD ctx = rwd::com::detail::kAnyServerContext) {
        reset(nullptr);
        void* pv = nullptr;
        // GetIID() depends on the template argument, so CoCreateInstance is found where this is used.
        HRESULT hr = CoCreateInstance(clsid, outer, ctx, IIID::GetIID(), &pv);
        if (SUCCEEDED(hr)) p_ = static_cast<Interface*>(pv);
        return hr;
    }
    // A braced class id, or a program id.
    HRESULT CreateInstance(const char16_t* clsid_or_progid, IUnknown* outer = nullptr,
                           DWORD ctx = rwd::com::detail::kAnyServerContext) {
        if (!clsid_or_progid) return E_INVALIDARG;
        CLSID clsid{};
        HRESULT hr = clsid_or_progid[0] == u'{' ? CLSIDFromString(clsid_or_progid, &clsid)
                                                : CLSIDFromProgID(clsid_or_progid, &clsid, IIID::GetIID());
        if (FAILED(hr)) return hr;
        return CreateInstance(clsid, outer, ctx);
    }

private:
    template <class>
    friend class _com_ptr_t;
    void reset(Interface* p) noexcept {
        Interface* old = std::exchange(p_, p);
        if (old) old->Release();
    }
    void query(IUnknown* p) {
        if (!p) return;
        void* pv = nullptr;
        HRESULT hr = p->QueryInterface(IIID::GetIID(), &pv);
        if (hr == E_NOINTERFACE) return;
        if (FAILED(hr)) _com_issue_error(hr);
        p_ = static_cast<Interface*>(pv);
    }
    Interface* p_ = nullptr;
};

// CLSIDFromProgID takes the IID as a third argument above only to make the call depend on the
// template argument; this overload forwards to the activation part's two-argument form.
template <class T = void>
inline HRESULT CLSIDFromProgID(LPCOLESTR progid, LPCLSID clsid, REFIID) {
    return CLSIDFromProgID(progid, static_cast<std::conditional_t<true, LPCLSID, T>>(clsid));
}

#define _COM_SMARTPTR_TYPEDEF(Interface, iid) using Interface##Ptr = _com_ptr_t<_com_IIID<Interface, &iid>>

_COM_SMARTPTR_TYPEDEF(IUnknown, IID_IUnknown);
_COM_SMARTPTR_TYPEDEF(IDispatch, IID_IDispatch);
_COM_SMARTPTR_TYPEDEF(IErrorInfo, IID_IErrorInfo);
_COM_SMARTPTR_TYPEDEF(ICreateErrorInfo, IID_ICreateErrorInfo);
_COM_SMARTPTR_TYPEDEF(ISupportErrorInfo, IID_ISupportErrorInfo);
_COM_SMARTPTR_TYPEDEF(IEnumVARIANT, IID_IEnumVARIANT);
_COM_SMARTPTR_TYPEDEF(IConnectionPointContainer, IID_IConnectionPointContainer);
_COM_SMARTPTR_TYPEDEF(IConnectionPoint, IID_IConnectionPoint);
_COM_SMARTPTR_TYPEDEF(ITypeInfo, IID_ITypeInfo);
_COM_SMARTPTR_TYPEDEF(ITypeLib, IID_ITypeLib);

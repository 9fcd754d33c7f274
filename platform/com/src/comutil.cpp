// _com_error, _bstr_t and _variant_t.
#include "com/comutil.h"

#include "base/message.h"
#include "base/text.h"

#include <cstdio>
#include <cstring>

// ---- _com_error -------------------------------------------------------------------------------------

_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef) : hr_(hr), info_(perrinfo) {
    // With fAddRef false the caller's reference passes to this object, whose destructor releases
    // it.
    if (info_ && fAddRef) info_->AddRef();
}

// The cached message is not copied; the copy builds its own when asked.
_com_error::_com_error(const _com_error& that) : hr_(that.hr_), info_(that.info_) {
    if (info_) info_->AddRef();
}

_com_error& _com_error::operator=(const _com_error& that) {
    if (this != &that) {
        // The new reference is added before the old one is released, so the object survives when
        // both sides share it.
        if (that.info_) that.info_->AddRef();
        if (info_) info_->Release();
        hr_ = that.hr_;
        info_ = that.info_;
        message_.clear();
    }
    return *this;
}

_com_error::~_com_error() {
    if (info_) info_->Release();
}

// Maps 0x80040200 to 0x8004FFFF onto 16-bit codes, so 0x80040203 gives 3. 0 is returned both
// outside the range and for 0x80040200 itself.
WORD _com_error::WCode() const {
    uint32_t u = static_cast<uint32_t>(hr_);
    return u >= 0x80040200u && u <= 0x8004FFFFu ? static_cast<WORD>(u - 0x80040200u) : 0;
}

// The caller receives its own reference and must release it.
IErrorInfo* _com_error::ErrorInfo() const {
    if (info_) info_->AddRef();
    return info_;
}

// Builds the text on first use and caches it. The returned pointer belongs to this object and
// lasts until it is assigned to or destroyed.
const char* _com_error::ErrorMessage() const {
    if (!message_.empty()) return message_.c_str();
    if (WORD w = WCode()) {
        message_ = "IDispatch error #" + std::to_string(w);
        return message_.c_str();
    }
    uint32_t u = static_cast<uint32_t>(hr_);
    // Results that wrap a Win32 error are looked up by that error: 0x80070005 becomes 5. Others
    // are looked up whole.
    DWORD code = (u >> 16) == 0x8007 ? (u & 0xFFFF) : u;
    char buf[512];
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                            sizeof buf, nullptr);
    if (n) {
        message_.assign(buf, n);
        while (!message_.empty() && (message_.back() == '\n' || message_.back() == '\r')) message_.pop_back();
    }
    if (message_.empty()) {
        std::snprintf(buf, sizeof buf, "Unknown error 0x%08X", u);
        message_ = buf;
    }
    return message_.c_str();
}

namespace {
// Calls one of the string getters and takes over the BSTR it returns. A missing info object or a
// failing getter gives an empty _bstr_t.
_bstr_t from_info(IErrorInfo* info, HRESULT (IErrorInfo::*get)(BSTR*)) {
    BSTR b = nullptr;
    if (info && SUCCEEDED((info->*get)(&b))) return _bstr_t(b, false);
    return _bstr_t();
}
}  // namespace

_bstr_t _com_error::Description() const { return from_info(info_, &IErrorInfo::GetDescription); }
_bstr_t _com_error::Source() const { return from_info(info_, &IErrorInfo::GetSource); }
_bstr_t _com_error::HelpFile() const { return from_info(info_, &IErrorInfo::GetHelpFile); }

DWORD _com_error::HelpContext() const {
    DWORD c = 0;
    if (info_) info_->GetHelpContext(&c);
    return c;
}

::GUID _com_error::GUID() const {
    ::GUID g{};
    if (info_) info_->GetGUID(&g);
    return g;
}

void _com_issue_error(HRESULT hr) { throw _com_error(hr); }

void _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid) {
    IErrorInfo* info = nullptr;
    ISupportErrorInfo* support = nullptr;
    if (punk && SUCCEEDED(punk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) && support) {
        // The thread's error object is fetched only if the object says it supplies error
        // information for riid. GetErrorInfo answers S_FALSE, a success code, when there is none,
        // hence the test against S_OK.
        if (support->InterfaceSupportsErrorInfo(riid) == S_OK && GetErrorInfo(0, &info) != S_OK) info = nullptr;
        support->Release();
    }
    // The reference from GetErrorInfo moves into the exception, so it is not added again.
    throw _com_error(hr, info, false);
}

// ---- _bstr_t ----------------------------------------------------------------------------------------

namespace {
[[noreturn]] void out_of_memory() { _com_issue_error(E_OUTOFMEMORY); }
}  // namespace

// Null leaves data_ unset, whereas "" allocates a real empty BSTR.
_bstr_t::_bstr_t(const char* utf8) {
    if (!utf8) return;
    data_ = std::make_shared<Data>();
    data_->bstr = rwd::com::bstr_from_utf8(utf8);
    if (!data_->bstr) out_of_memory();
}

_bstr_t::_bstr_t(const char16_t* text) {
    if (!text) return;
    data_ = std::make_shared<Data>();
    data_->bstr = SysAllocString(text);
    if (!data_->bstr) out_of_memory();
}

_bstr_t::_bstr_t(BSTR bstr, bool fCopy) {
    if (!bstr) return;
    data_ = std::make_shared<Data>();
    if (!fCopy) {
        // Takes over the caller's BSTR, which the caller must then not free.
        data_->bstr = bstr;
        return;
    }
    // Copies by stored length, so embedded zero characters survive.
    data_->bstr = SysAllocStringLen(bstr, SysStringLen(bstr));
    if (!data_->bstr) out_of_memory();
}

_bstr_t::_bstr_t(const VARIANT& v) {
    _variant_t t;
    if (HRESULT hr = VariantChangeType(&t, &v, 0, VT_BSTR); FAILED(hr)) _com_issue_error(hr);
    // Detach empties t first, so its destructor does not free the string that now belongs to this
    // object.
    Attach(t.Detach().bstrVal);
}

_bstr_t& _bstr_t::operator=(const char* utf8) { return *this = _bstr_t(utf8); }
_bstr_t& _bstr_t::operator=(const char16_t* text) { return *this = _bstr_t(text); }

_bstr_t _bstr_t::operator+(const _bstr_t& s) const {
    UINT a = length(), b = s.length();
    // Null text reserves a + b zeroed characters plus the terminator; the two copies then fill it.
    // Two empty operands still give a real, empty BSTR.
    BSTR r = SysAllocStringLen(nullptr, a + b);
    if (!r) out_of_memory();
    if (a) std::memcpy(r, GetBSTR(), a * sizeof(OLECHAR));
    if (b) std::memcpy(r + a, s.GetBSTR(), b * sizeof(OLECHAR));
    return _bstr_t(r, false);
}

// The sum is complete before the assignment, so appending a string to itself works.
_bstr_t& _bstr_t::operator+=(const _bstr_t& s) { return *this = *this + s; }

// The UTF-8 text is made once and kept in the shared data, so the pointer depends on that data
// staying alive. A null string gives a null pointer.
_bstr_t::operator const char*() const {
    if (!data_ || !data_->bstr) return nullptr;
    if (!data_->has_utf8) {
        data_->utf8 = rwd::com::bstr_to_utf8(data_->bstr);
        data_->has_utf8 = true;
    }
    return data_->utf8.c_str();
}

std::string _bstr_t::utf8() const { return data_ ? rwd::com::bstr_to_utf8(data_->bstr) : std::string(); }

int _bstr_t::compare(const _bstr_t& s) const {
    std::u16string_view a = rwd::com::bstr_view(GetBSTR()), b = rwd::com::bstr_view(s.GetBSTR());
    return a.compare(b);
}

BSTR _bstr_t::copy(bool fCopy) const {
    if (!data_ || !data_->bstr) return nullptr;
    // Without a copy the BSTR is only lent: it still belongs to this object and must not be freed
    // by the caller.
    if (!fCopy) return data_->bstr;
    BSTR r = SysAllocStringLen(data_->bstr, SysStringLen(data_->bstr));
    if (!r) out_of_memory();
    return r;
}

void _bstr_t::Attach(BSTR bstr) {
    data_.reset();
    if (!bstr) return;
    data_ = std::make_shared<Data>();
    data_->bstr = bstr;
}

BSTR _bstr_t::Detach() {
    if (!data_) return nullptr;
    BSTR r;
    // A sole owner hands over its BSTR. If other _bstr_t objects share the data, the caller gets a
    // copy and theirs stays intact. Either way this object ends up empty and the caller frees the
    // result.
    if (data_.use_count() == 1) {
        r = std::exchange(data_->bstr, nullptr);
    } else {
        r = copy();
    }
    data_.reset();
    return r;
}

BSTR* _bstr_t::GetAddress() {
    // Fresh data gives an empty slot for an output parameter. Other sharers keep the old string,
    // and no UTF-8 text cached from it can be returned for the new one.
    data_ = std::make_shared<Data>();
    return &data_->bstr;
}

// ---- _variant_t ---------------------------------------------------------------------------------------

namespace {
void check(HRESULT hr) {
    if (FAILED(hr)) _com_issue_error(hr);
}
}  // namespace

_variant_t::_variant_t(const VARIANT& v) {
    VariantInit(this);
    check(VariantCopy(this, &v));
}

_variant_t::_variant_t(VARIANT& v, bool fCopy) {
    VariantInit(this);
    if (fCopy) {
        check(VariantCopy(this, &v));
    } else {
        // Moves the contents bit by bit; resetting v leaves a single owner for any string or
        // interface inside.
        static_cast<VARIANT&>(*this) = v;
        VariantInit(&v);
    }
}

_variant_t::_variant_t(_variant_t&& v) noexcept {
    static_cast<VARIANT&>(*this) = static_cast<VARIANT&>(v);
    VariantInit(&v);
}

_variant_t::_variant_t(SHORT s, VARTYPE t) {
    VariantInit(this);
    if (t != VT_I2 && t != VT_BOOL) _com_issue_error(E_INVALIDARG);
    vt = t;
    // Any nonzero input is normalised to VARIANT_TRUE, which is -1, so 5 is stored as -1.
    if (t == VT_BOOL) boolVal = s ? VARIANT_TRUE : VARIANT_FALSE;
    else iVal = s;
}

_variant_t::_variant_t(LONG l, VARTYPE t) {
    VariantInit(this);
    if (t != VT_I4 && t != VT_ERROR && t != VT_BOOL) _com_issue_error(E_INVALIDARG);
    vt = t;
    if (t == VT_BOOL) boolVal = l ? VARIANT_TRUE : VARIANT_FALSE;
    else if (t == VT_ERROR) scode = l;
    else lVal = l;
}

_variant_t::_variant_t(double d, VARTYPE t) {
    VariantInit(this);
    if (t != VT_R8 && t != VT_DATE) _com_issue_error(E_INVALIDARG);
    vt = t;
    dblVal = d;
}

_variant_t::_variant_t(const char* utf8) {
    VariantInit(this);
    SetString(utf8);
}

_variant_t::_variant_t(const char16_t* text) {
    VariantInit(this);
    bstrVal = SysAllocString(text ? text : u"");
    if (!bstrVal) out_of_memory();
    // The type is set after the allocation check, so the variant stays VT_EMPTY until it holds a
    // string.
    vt = VT_BSTR;
}

_variant_t::_variant_t(const _bstr_t& s) {
    VariantInit(this);
    bstrVal = s.copy();
    // A null _bstr_t becomes an empty string.
    if (!bstrVal) bstrVal = SysAllocString(u"");
    vt = VT_BSTR;
}

_variant_t::_variant_t(IDispatch* p, bool fAddRef) noexcept {
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = p;
    if (p && fAddRef) p->AddRef();
}

_variant_t::_variant_t(IUnknown* p, bool fAddRef) noexcept {
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = p;
    if (p && fAddRef) p->AddRef();
}

_variant_t& _variant_t::operator=(const VARIANT& v) {
    // Self-assignment is skipped; otherwise VariantCopy makes an independent copy and a failure is
    // thrown.
    if (&v != this) check(VariantCopy(this, &v));
    return *this;
}

_variant_t& _variant_t::operator=(_variant_t&& v) noexcept {
    if (&v != this) {
        VariantClear(this);
        static_cast<VARIANT&>(*this) = static_cast<VARIANT&>(v);
        VariantInit(&v);
    }
    return *this;
}

namespace {
// Reads the field directly when the type already matches. Otherwise it converts into a temporary,
// leaving src unchanged, and throws if the conversion fails. The result is read before the
// temporary is cleared, so T must be a plain value that owns nothing, as in the numeric operators
// below.
template <class T>
T as(const VARIANT& src, VARTYPE vt, T VARIANT::*field) {
    if (src.vt == vt) return src.*field;
    VARIANT t;
    VariantInit(&t);
    check(VariantChangeType(&t, &src, 0, vt));
    T r = t.*field;
    VariantClear(&t);
    return r;
}
}  // namespace

_variant_t::operator SHORT() const { return as(*this, VT_I2, &VARIANT::iVal); }
_variant_t::operator LONG() const { return as(*this, VT_I4, &VARIANT::lVal); }
_variant_t::operator BYTE() const { return as(*this, VT_UI1, &VARIANT::bVal); }
_variant_t::operator ULONG() const { return as(*this, VT_UI4, &VARIANT::ulVal); }
_variant_t::operator int64_t() const { return as(*this, VT_I8, &VARIANT::llVal); }
_variant_t::operator double() const { return as(*this, VT_R8, &VARIANT::dblVal); }
_variant_t::operator float() const { return as(*this, VT_R4, &VARIANT::fltVal); }
// Tests against 0, since true is stored as -1.
_variant_t::operator bool() const { return as(*this, VT_BOOL, &VARIANT::boolVal) != 0; }

_variant_t::operator _bstr_t() const {
    if (vt == VT_BSTR) return _bstr_t(bstrVal, true);
    // The cast picks the constructor taking a VARIANT, which converts to VT_BSTR.
    return _bstr_t(static_cast<const VARIANT&>(*this));
}

_variant_t::operator IDispatch*() const {
    VARIANT t;
    VariantInit(&t);
    check(VariantChangeType(&t, this, 0, VT_DISPATCH));
    return t.pdispVal;  // the reference t held passes to the caller
}

_variant_t::operator IUnknown*() const {
    VARIANT t;
    VariantInit(&t);
    check(VariantChangeType(&t, this, 0, VT_UNKNOWN));
    // As with IDispatch*, t is not cleared, so its reference passes to the caller, who must
    // release it.
    return t.punkVal;
}

bool _variant_t::operator==(const VARIANT& v) const {
    // No conversion is tried: a VT_I2 of 1 and a VT_I4 of 1 are unequal.
    if (vt != v.vt) return false;
    switch (vt) {
        case VT_EMPTY: case VT_NULL: return true;
        // Compares by stored length, so a null BSTR equals an empty one.
        case VT_BSTR: return rwd::com::bstr_view(bstrVal) == rwd::com::bstr_view(v.bstrVal);
        case VT_I1: case VT_UI1: return bVal == v.bVal;
        case VT_I2: case VT_UI2: case VT_BOOL: return iVal == v.iVal;
        case VT_R4: return fltVal == v.fltVal;
        case VT_R8: case VT_DATE: return dblVal == v.dblVal;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: return lVal == v.lVal;
        default: return llVal == v.llVal;  // 64-bit values, pointers
    }
}

void _variant_t::Clear() { check(VariantClear(this)); }

// Without src the value is converted in place. With src the result is stored here and src keeps
// its value.
void _variant_t::ChangeType(VARTYPE vartype, const _variant_t* src) {
    check(VariantChangeType(this, src ? src : this, 0, vartype));
}

void _variant_t::Attach(VARIANT& v) {
    Clear();
    static_cast<VARIANT&>(*this) = v;
    VariantInit(&v);
}

VARIANT _variant_t::Detach() {
    // Copies the bits only; ownership moves to the caller, who must clear the result.
    VARIANT r = *this;
    VariantInit(this);
    return r;
}

VARIANT* _variant_t::GetAddress() {
    // Frees the old value first, because a callee filling an output parameter overwrites it
    // without clearing.
    Clear();
    return this;
}

void _variant_t::SetString(const char* utf8) {
    // Allocated before Clear, so running out of memory leaves the old value in place. Null text is
    // stored as an empty string.
    BSTR b = rwd::com::bstr_from_utf8(utf8 ? utf8 : "");
    if (!b) out_of_memory();
    Clear();
    vt = VT_BSTR;
    bstrVal = b;
}

// The object model's end-to-end fixture: the engine's two-machine site (CONSOLE over the local
// socket, SERVER over TCP, both with real dmispd processes and the MIF fixtures installed; see
// engine_site.h), and the small helpers the object tests share: VARIANT arguments, objects of the
// model made through their class and handed out as one of their interfaces, engine paths.
#pragma once

#include <string>

#include "afx/afx.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "engine_site.h"

namespace model_test {

using engine_test::EngineSite;

// A VARIANT argument that clears itself.
class Arg {
public:
    Arg() { VariantInit(&v_); }
    explicit Arg(const char* text) : Arg() {
        v_.vt = VT_BSTR;
        v_.bstrVal = rwd::com::bstr_from_utf8(text);
    }
    explicit Arg(const std::string& text) : Arg(text.c_str()) {}
    explicit Arg(LONG n) : Arg() {
        v_.vt = VT_I4;
        v_.lVal = n;
    }
    // An object argument (a reference of its own).
    explicit Arg(IDispatch* p) : Arg() {
        v_.vt = VT_DISPATCH;
        v_.pdispVal = p;
        if (p) p->AddRef();
    }
    // The form of an omitted optional argument.
    static Arg Missing() {
        Arg a;
        a.v_.vt = VT_ERROR;
        a.v_.scode = DISP_E_PARAMNOTFOUND;
        return a;
    }
    static Arg Null() {
        Arg a;
        a.v_.vt = VT_NULL;
        return a;
    }
    Arg(Arg&& o) noexcept : Arg() { std::swap(v_, o.v_); }
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
    ~Arg() { VariantClear(&v_); }
    // By value, as the dual methods take it (the callee does not own it).
    operator VARIANT() const { return v_; }
    VARIANT* get() { return &v_; }

private:
    VARIANT v_;
};

// A new object of class T (its creation reference handed over) as interface I.
template <class T, class I>
I* MakeAs(REFIID iid) {
    auto* object = new T();
    I* out = nullptr;
    EXPECT_EQ(object->GetIDispatch(FALSE)->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
    object->GetIDispatch(FALSE)->Release();
    return out;
}

// The UTF-8 text of a BSTR result, which it frees.
inline std::string Take(BSTR b) {
    std::string s = rwd::com::bstr_to_utf8(b);
    SysFreeString(b);
    return s;
}

// An interface pointer released at the end of scope.
template <class I>
class Ref {
public:
    explicit Ref(I* p = nullptr) : p_(p) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    I** out() {
        reset();
        return &p_;
    }
    void reset(I* p = nullptr) {
        if (p_) p_->Release();
        p_ = p;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    I* p_;
};

}  // namespace model_test

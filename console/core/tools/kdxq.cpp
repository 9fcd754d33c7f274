// kdxq: asks a KdxCore object what a console page would ask, and prints its answers.
//
//   kdxq [-m MACHINE] [--invoke] get PATH ID...
//   kdxq [-m MACHINE] [--invoke] set PATH ID=TEXT...
//   kdxq [-m MACHINE] [--invoke] lang PATH | fru PATH | hvn PATH | instrumented PATH CLASS
//
// -m runs as that machine of the site (its registry names the KdxCore it creates); --invoke makes
// every call through IDispatch::Invoke instead of the vtable. get prints one line per id, "ID<TAB>TEXT";
// lang prints the language (an empty line when there is none); fru, hvn and instrumented print TRUE
// or FALSE. A failed call prints "kdxq: METHOD: 0xHRESULT TEXT" on standard error.
// Exit status: 0 done, 1 a call failed, 2 bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/message.h"
#include "base/text.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/safearray.h"
#include "kdxcore/kdxcore.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kdxq [-m MACHINE] [--invoke] get PATH ID...\n"
                 "       kdxq [-m MACHINE] [--invoke] set PATH ID=TEXT...\n"
                 "       kdxq [-m MACHINE] [--invoke] lang PATH | fru PATH | hvn PATH | instrumented PATH CLASS\n");
    return 2;
}

std::string hresultText(HRESULT hr) {
    char* buf = nullptr;
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                            nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
    std::string text = n && buf ? std::string(buf, n) : std::string();
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "no description of this code" : text;
}

int failed(const char* method, HRESULT hr) {
    std::fprintf(stderr, "kdxq: %s: 0x%08X %s\n", method, static_cast<unsigned>(hr), hresultText(hr).c_str());
    return 1;
}

BSTR bstr(const std::string& s) {
    std::u16string w = rwd::utf8_to_utf16(s);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()), static_cast<UINT>(w.size()));
}
std::string text(BSTR b) {
    return b ? rwd::utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b))) : "";
}

// An id as a command-line argument: a decimal 16-bit number.
bool parseId(const std::string& s, SHORT& id) {
    char* end = nullptr;
    long v = rwd::c_strtol(s.c_str(), &end, 10);
    if (s.empty() || !end || *end || v < INT16_MIN || v > INT16_MAX) return false;
    id = static_cast<SHORT>(v);
    return true;
}

// The calls, by vtable or through Invoke with the arguments last first and outputs by reference.
class Core {
public:
    Core(IKdxCore* core, bool invoke) : core_(core), invoke_(invoke) {}

    HRESULT GetAttributes(BSTR path, VARIANT key, VARIANT* out) {
        if (!invoke_) return core_->GetAttributes(path, key, out);
        VARIANT args[3];
        args[2] = bstrArg(path);
        args[1] = key;
        args[0] = byref(out);
        return call(KDX_DISPID_GET_ATTRIBUTES, args, 3);
    }
    HRESULT SetAttributes(BSTR path, VARIANT key, VARIANT texts) {
        if (!invoke_) return core_->SetAttributes(path, key, texts);
        VARIANT args[3];
        args[2] = bstrArg(path);
        args[1] = key;
        args[0] = texts;
        return call(KDX_DISPID_SET_ATTRIBUTES, args, 3);
    }
    HRESULT GetDMILanguage(BSTR path, BSTR* out) {
        if (!invoke_) return core_->GetDMILanguage(path, out);
        VARIANT args[2];
        args[1] = bstrArg(path);
        args[0].vt = VT_BYREF | VT_BSTR;
        args[0].pbstrVal = out;
        return call(KDX_DISPID_GET_DMI_LANGUAGE, args, 2);
    }
    // IsFRUItem, IsHVNItem (path, BOOL*) and IsGroupInstrumented (path, class, BOOL*).
    HRESULT Question(DISPID id, BSTR path, BSTR cls, VARIANT_BOOL* out) {
        if (!invoke_) {
            if (id == KDX_DISPID_IS_FRU_ITEM) return core_->IsFRUItem(path, out);
            if (id == KDX_DISPID_IS_HVN_ITEM) return core_->IsHVNItem(path, out);
            return core_->IsGroupInstrumented(path, cls, out);
        }
        VARIANT args[3];
        UINT n = 0;
        args[n].vt = VT_BYREF | VT_BOOL;
        args[n++].pboolVal = out;
        if (id == KDX_DISPID_IS_GROUP_INSTRUMENTED) args[n++] = bstrArg(cls);
        args[n++] = bstrArg(path);
        return call(id, args, n);
    }

private:
    static VARIANT bstrArg(BSTR b) {
        VARIANT v;
        v.vt = VT_BSTR;
        v.bstrVal = b;
        return v;
    }
    static VARIANT byref(VARIANT* out) {
        VARIANT v;
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = out;
        return v;
    }
    HRESULT call(DISPID id, VARIANT* args, UINT n) {
        DISPPARAMS params{args, nullptr, n, 0};
        EXCEPINFO ei{};
        HRESULT hr = core_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &ei, nullptr);
        if (hr == DISP_E_EXCEPTION) {
            SysFreeString(ei.bstrSource);
            SysFreeString(ei.bstrDescription);
            SysFreeString(ei.bstrHelpFile);
            return ei.scode;
        }
        return hr;
    }

    IKdxCore* core_;
    bool invoke_;
};

int run(Core& core, const std::string& verb, const std::vector<std::string>& a) {
    BSTR path = bstr(a[0]);
    struct Free {
        BSTR b;
        ~Free() { SysFreeString(b); }
    } freePath{path};

    if (verb == "get" || verb == "set") {
        std::vector<SHORT> ids;
        std::vector<std::string> texts;
        for (size_t i = 1; i < a.size(); ++i) {
            std::string idText = a[i];
            if (verb == "set") {
                size_t eq = idText.find('=');
                if (eq == std::string::npos) return usage();
                texts.push_back(idText.substr(eq + 1));
                idText = idText.substr(0, eq);
            }
            SHORT id = 0;
            if (!parseId(idText, id)) return usage();
            ids.push_back(id);
        }
        SAFEARRAY* keys = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(ids.size()));
        for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) SafeArrayPutElement(keys, &i, &ids[static_cast<size_t>(i)]);
        VARIANT key;
        key.vt = VT_ARRAY | VT_I2;
        key.parray = keys;
        int status = 0;
        if (verb == "get") {
            VARIANT out;
            VariantInit(&out);
            HRESULT hr = core.GetAttributes(path, key, &out);
            if (FAILED(hr)) status = failed("GetAttributes", hr);
            else {
                for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) {
                    BSTR b = nullptr;
                    SafeArrayGetElement(out.parray, &i, &b);
                    std::printf("%d\t%s\n", ids[static_cast<size_t>(i)], text(b).c_str());
                    SysFreeString(b);
                }
                VariantClear(&out);
            }
        } else {
            SAFEARRAY* values = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
            for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
                BSTR b = bstr(texts[static_cast<size_t>(i)]);
                SafeArrayPutElement(values, &i, b);
                SysFreeString(b);
            }
            VARIANT texts_v;
            texts_v.vt = VT_ARRAY | VT_BSTR;
            texts_v.parray = values;
            HRESULT hr = core.SetAttributes(path, key, texts_v);
            if (FAILED(hr)) status = failed("SetAttributes", hr);
            SafeArrayDestroy(values);
        }
        SafeArrayDestroy(keys);
        return status;
    }
    if (verb == "lang") {
        if (a.size() != 1) return usage();
        BSTR lang = nullptr;
        HRESULT hr = core.GetDMILanguage(path, &lang);
        if (FAILED(hr)) return failed("GetDMILanguage", hr);
        std::printf("%s\n", text(lang).c_str());
        SysFreeString(lang);
        return 0;
    }
    struct Q {
        const char* verb;
        const char* method;
        DISPID id;
        size_t args;
    };
    for (const Q& q : {Q{"fru", "IsFRUItem", KDX_DISPID_IS_FRU_ITEM, 1}, Q{"hvn", "IsHVNItem", KDX_DISPID_IS_HVN_ITEM, 1},
                       Q{"instrumented", "IsGroupInstrumented", KDX_DISPID_IS_GROUP_INSTRUMENTED, 2}}) {
        if (verb != q.verb) continue;
        if (a.size() != q.args) return usage();
        BSTR cls = q.args == 2 ? bstr(a[1]) : nullptr;
        VARIANT_BOOL answer = VARIANT_FALSE;
        HRESULT hr = core.Question(q.id, path, cls, &answer);
        SysFreeString(cls);
        if (FAILED(hr)) return failed(q.method, hr);
        std::printf("%s\n", answer ? "TRUE" : "FALSE");
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    bool invoke = false;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) setenv("RWD_MACHINE", argv[++i], 1);
        else if (std::strcmp(argv[i], "--invoke") == 0) invoke = true;
        else break;
    }
    if (argc - i < 2) return usage();
    const std::string verb = argv[i++];
    std::vector<std::string> args(argv + i, argv + argc);
    if (verb == "get" && args.size() < 2) return usage();
    if (verb == "set" && args.size() < 2) return usage();

    if (FAILED(CoInitialize(nullptr))) return failed("CoInitialize", E_FAIL);
    IKdxCore* object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore,
                                  reinterpret_cast<void**>(&object));
    int status = 0;
    if (FAILED(hr)) status = failed("CoCreateInstance", hr);
    else {
        Core core(object, invoke);
        status = run(core, verb, args);
        object->Release();
    }
    CoUninitialize();
    return status;
}

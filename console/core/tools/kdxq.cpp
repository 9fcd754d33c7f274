// kdxq: asks a KdxCore object what a console page would ask, and prints its answers.
//
//   kdxq [-m MACHINE] [--invoke] get PATH ID...
//   kdxq [-m MACHINE] [--invoke] set PATH ID=TEXT...
//   kdxq [-m MACHINE] [--invoke] lang PATH | fru PATH | hvn PATH | instrumented PATH CLASS
//   kdxq [-m MACHINE] [--invoke] instances PATH CLASS | groups PATH | component PATH STRING-ID
//   kdxq [-m MACHINE] [--invoke] rows PATH CLASS ID... | servers PATH | hvn-paths PATH [V S E ES]
//
// -m runs as that machine of the site (its registry names the KdxCore it creates); --invoke makes
// every call through IDispatch::Invoke instead of the vtable. get prints one line per id, "ID<TAB>TEXT";
// lang prints the language (an empty line when there is none); fru, hvn and instrumented print TRUE
// or FALSE. The enumerations print one line per element, their parallel arrays joined by tabs:
// instances "ROWPATH<TAB>NAME", groups "CLASS<TAB>NAME<TAB>PATH", component the name and then one path
// a line, servers "COMPONENT<TAB>VISIBLE<TAB>NAME", hvn-paths one path a line; rows walks the group as
// the event-log page does (from an empty previous path until a call fails; that end is not an error
// once a row came) and prints "ROWPATH<TAB>TEXT..." per row. A failed call prints "kdxq: METHOD: 0xHRESULT
// NAME: TEXT" on standard error (the core's and the engine's codes by their names). `kdxq --help` says
// what PATH and ID are. Exit status: 0 done, 1 a call failed, 2 bad command line.
#include <algorithm>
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
#include "kdxcore/text_array.h"
#include "tools/hresult_text.h"

namespace {

// Printed whole by -h, --help and the help command, on standard output with exit status 0. It ends
// in its own newline, so fputs adds nothing. The command list repeats what main, run and runWalk
// accept, so a new command has to be added in all of those places.
const char kUsageText[] =
    "usage: kdxq [-m MACHINE] [--invoke] COMMAND PATH [ARGUMENTS]\n"
    "\n"
    "Asks a KdxCore object (the core services, registered on the machine with 'regsvr KdxCore.so')\n"
    "what a console page would ask, and prints its answers.\n"
    "\n"
    "commands:\n"
    "  get PATH ID...                 the texts of attribute ids of an item, one \"ID<TAB>TEXT\" a line\n"
    "  set PATH ID=TEXT...            write texts to attribute ids of an item\n"
    "  lang PATH                      the managed server's DMI language (\"enU\"; empty when none)\n"
    "  fru PATH                       whether the item is a field-replaceable unit (TRUE or FALSE)\n"
    "  hvn PATH                       whether the item has alert actions (TRUE or FALSE)\n"
    "  instrumented PATH CLASS        whether a group of that class string is there (TRUE or FALSE)\n"
    "  instances PATH CLASS           the rows of a group class: \"ROWPATH<TAB>NAME\" a line\n"
    "  groups PATH                    the groups of a component or machine: \"CLASS<TAB>NAME<TAB>PATH\"\n"
    "  component PATH STRING-ID       the components named by a string of the core's language pack\n"
    "  rows PATH CLASS ID...          walk a group as the event-log page does: \"ROWPATH<TAB>TEXT...\"\n"
    "  servers PATH                   the chassis-bus server list: \"COMPONENT<TAB>VISIBLE<TAB>NAME\"\n"
    "  hvn-paths PATH [V S E ES]      the alert-action row paths of an item (value, severity, event, sub-event)\n"
    "  help                           show this text\n"
    "\n"
    "options:\n"
    "  -m MACHINE                     run as that machine of the site (its registry names the KdxCore)\n"
    "  --invoke                       make every call through IDispatch::Invoke instead of the vtable\n"
    "\n"
    "PATH is a DMI path: machine, then component id (or DMI name), group id and row key, joined by \"|\".\n"
    "The machine is RPC type, transport and address (\"dce|tcp/ip|127.1.2.3\"), \"dce|ncalrpc|Local\" for\n"
    "the console's own machine, or the engine's \"local\". Example: 'dce|ncalrpc|Local|2|2|1=\"1\"' is the\n"
    "row with key attribute 1 = 1 of group 2 of component 2 on the console's own machine.\n"
    "ID is an attribute id of the console's vocabulary (console/core/include/kdxcore/attribute_ids.def), a\n"
    "decimal number: 141 is an item's display name, 6 a sensor's reading. Example: kdxq get PATH 141 6\n"
    "\n"
    "Exit status: 0 done, 1 a call failed (\"kdxq: METHOD: 0xCODE NAME: text\" on standard error),\n"
    "2 bad command line.\n";

// A bad command line: one line naming the fault.
int usage(const std::string& why) {
    // The return value is the exit status, so callers can write "return usage(...)" and the 2
    // travels through run and main unchanged.
    std::fprintf(stderr, "kdxq: %s (see 'kdxq --help')\n", why.c_str());
    return 2;
}

// Returns exit status 1 for the caller to pass on. The hint is printed straight after the error
// text with no separator, so a non-empty one has to bring its own spacing or line break.
int failed(const char* method, HRESULT hr, const std::string& hint = {}) {
    std::fprintf(stderr, "kdxq: %s: %s%s\n", method, rwd::tools::hresult_text(hr).c_str(), hint.c_str());
    return 1;
}

// The caller owns the result and frees it with SysFreeString. Because the length is passed
// explicitly, an empty string gives a zero-length BSTR rather than a null one, which the first
// call of the rows walk relies on.
BSTR bstr(const std::string& s) {
    std::u16string w = rwd::utf8_to_utf16(s);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()), static_cast<UINT>(w.size()));
}
// Reads the stored length rather than stopping at a terminator, maps null to an empty string, and
// leaves ownership of b with the caller.
std::string text(BSTR b) {
    return b ? rwd::utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b))) : "";
}

// An id as a command-line argument: a decimal 16-bit number.
bool parseId(const std::string& s, SHORT& id) {
    // end must land on the terminator, so "12x" is refused; the empty string is tested separately
    // because its end is also the terminator. The range is checked before the cast: 40000 parses
    // as a long but would wrap in a SHORT, so it is refused too. Negative ids down to -32768 pass.
    char* end = nullptr;
    long v = rwd::c_strtol(s.c_str(), &end, 10);
    if (s.empty() || !end || *end || v < INT16_MIN || v > INT16_MAX) return false;
    id = static_cast<SHORT>(v);
    return true;
}

// The calls, by vtable or through Invoke with the arguments last first and outputs by reference.
class Core {
public:
    // Keeps the pointer without AddRef, so the caller's reference must outlive this object; main
    // releases it only after run has returned.
    Core(IKdxCore* core, bool invoke) : core_(core), invoke_(invoke) {}

    // The Invoke branch fills args back to front because DISPPARAMS holds arguments in reverse:
    // path, the first parameter, goes in args[2] and the output in args[0]. Nothing here is
    // cleared afterwards, as every VARIANT only borrows what the caller owns.
    HRESULT GetAttributes(BSTR path, VARIANT key, VARIANT* out) {
        if (!invoke_) return core_->GetAttributes(path, key, out);
        VARIANT args[3];
        args[2] = bstrArg(path);
        args[1] = key;
        args[0] = byref(out);
        return call(KDX_DISPID_GET_ATTRIBUTES, args, 3);
    }
    // Here texts is passed by value as the last parameter, so it sits in args[0] without a
    // by-reference wrapper.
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
        // The out parameter is a BSTR* and not a VARIANT*, so it travels as VT_BYREF | VT_BSTR.
        // The returned string is the caller's to free.
        args[0].vt = VT_BYREF | VT_BSTR;
        args[0].pbstrVal = out;
        return call(KDX_DISPID_GET_DMI_LANGUAGE, args, 2);
    }
    // IsFRUItem, IsHVNItem (path, BOOL*) and IsGroupInstrumented (path, class, BOOL*).
    HRESULT Question(DISPID id, BSTR path, BSTR cls, VARIANT_BOOL* out) {
        // The vtable needs a separate call per method, and any id other than the first two is
        // taken as IsGroupInstrumented. cls is used only for that one; the other questions pass
        // null.
        if (!invoke_) {
            if (id == KDX_DISPID_IS_FRU_ITEM) return core_->IsFRUItem(path, out);
            if (id == KDX_DISPID_IS_HVN_ITEM) return core_->IsHVNItem(path, out);
            return core_->IsGroupInstrumented(path, cls, out);
        }
        VARIANT args[3];
        // n grows with the method's parameter count while keeping the reversed order. For
        // IsGroupInstrumented the slots are output, class, path and n ends at 3; for the other two
        // they are output, path and n ends at 2.
        UINT n = 0;
        args[n].vt = VT_BYREF | VT_BOOL;
        args[n++].pboolVal = out;
        if (id == KDX_DISPID_IS_GROUP_INSTRUMENTED) args[n++] = bstrArg(cls);
        args[n++] = bstrArg(path);
        return call(id, args, n);
    }

    // Any other method through Invoke: `args` in the method's order (reversed here), outputs by reference.
    HRESULT Call(DISPID id, std::vector<VARIANT> args) {
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        return call(id, reversed.data(), static_cast<UINT>(reversed.size()));
    }
    bool invoke() const { return invoke_; }
    IKdxCore* object() const { return core_; }

    // Borrows the string without copying it: the VARIANT must not be cleared, and the BSTR must
    // stay alive until the call returns.
    static VARIANT bstrArg(BSTR b) {
        VARIANT v;
        v.vt = VT_BSTR;
        v.bstrVal = b;
        return v;
    }
    // Points at the caller's VARIANT, which must stay in place and be initialised before the call.
    // runWalk therefore sizes its vector first and shrinks it only afterwards.
    static VARIANT byref(VARIANT* out) {
        VARIANT v;
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = out;
        return v;
    }
    static VARIANT i4(LONG value) {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = value;
        return v;
    }
    static VARIANT bstrRef(BSTR* out) {
        VARIANT v;
        v.vt = VT_BYREF | VT_BSTR;
        v.pbstrVal = out;
        return v;
    }

private:
    HRESULT call(DISPID id, VARIANT* args, UINT n) {
        // All arguments are positional: the null pointer and the final 0 mean there are no named
        // ones.
        DISPPARAMS params{args, nullptr, n, 0};
        EXCEPINFO ei{};
        // The result pointer is null because every answer comes back through a by-reference
        // argument.
        HRESULT hr = core_->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &ei, nullptr);
        // DISP_E_EXCEPTION only says that the method itself failed; its real code is in scode.
        // Returning that makes a failure read the same as through the vtable. The three strings
        // belong to the caller by then, and since ei started zeroed, any that was not set is null,
        // which SysFreeString accepts.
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

// Parallel arrays, one line per element, the columns joined by tabs.
void printColumns(std::vector<VARIANT>& outs) {
    std::vector<std::vector<std::string>> columns;
    size_t rows = 0;
    for (VARIANT& v : outs) {
        columns.push_back(kdx::TakeTextArray(v));
        // The longest column sets the number of lines, so arrays of unequal length lose nothing.
        rows = std::max(rows, columns.back().size());
    }
    for (size_t r = 0; r < rows; ++r) {
        std::string line;
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c) line += '\t';
            // A column that has run out still gets its tab, so later columns keep their position.
            // With columns of 2, 1 and 2 elements, the second line is the first value, two tabs,
            // then the third value.
            if (r < columns[c].size()) line += columns[c][r];
        }
        std::printf("%s\n", line.c_str());
    }
}

// An id array of the ids given as arguments from `first` on (usage errors: false).
bool idArray(const std::vector<std::string>& a, size_t first, VARIANT& key) {
    // All ids are parsed before the array is created, so a false return leaves key untouched and
    // nothing to free. On success key owns the array and the caller clears it. With no ids after
    // first, the result is an array of zero elements.
    std::vector<SHORT> ids;
    for (size_t i = first; i < a.size(); ++i) {
        SHORT id = 0;
        if (!parseId(a[i], id)) return false;
        ids.push_back(id);
    }
    SAFEARRAY* keys = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(ids.size()));
    for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) SafeArrayPutElement(keys, &i, &ids[static_cast<size_t>(i)]);
    key.vt = VT_ARRAY | VT_I2;
    key.parray = keys;
    return true;
}

// The walks and enumerations.
int runWalk(Core& core, const std::string& verb, const std::vector<std::string>& a, BSTR path) {
    IKdxCore* o = core.object();
    const bool inv = core.invoke();
    // Room for the largest enumeration, three parallel arrays. Each branch drops the unused
    // entries after its call, since printColumns writes a tab for every further column, even an
    // empty one.
    std::vector<VARIANT> outs(3);
    for (VARIANT& v : outs) VariantInit(&v);
    HRESULT hr = S_OK;
    if (verb == "instances" || verb == "groups" || verb == "servers") {
        const bool instances = verb == "instances";
        // The count includes PATH: instances needs PATH and CLASS, groups and servers only PATH.
        if (a.size() != (instances ? 2u : 1u)) return usage("wrong arguments for '" + verb + "'");
        const char* method = instances ? "EnumerateInstance" : verb == "groups" ? "EnumerateGroups" : "BuildXHWBServerList";
        if (instances) {
            BSTR cls = bstr(a[1]);
            hr = inv ? core.Call(KDX_DISPID_ENUMERATE_INSTANCE, {Core::bstrArg(path), Core::bstrArg(cls), Core::byref(&outs[0]),
                                                                 Core::byref(&outs[1])})
                     : o->EnumerateInstance(path, cls, &outs[0], &outs[1]);
            SysFreeString(cls);
            outs.pop_back();
        } else {
            const DISPID id = verb == "groups" ? KDX_DISPID_ENUMERATE_GROUPS : KDX_DISPID_BUILD_XHWB_SERVER_LIST;
            if (inv) hr = core.Call(id, {Core::bstrArg(path), Core::byref(&outs[0]), Core::byref(&outs[1]), Core::byref(&outs[2])});
            else if (verb == "groups") hr = o->EnumerateGroups(path, &outs[0], &outs[1], &outs[2]);
            else hr = o->BuildXHWBServerList(path, &outs[0], &outs[1], &outs[2]);
        }
        if (FAILED(hr)) return failed(method, hr);
        printColumns(outs);
        return 0;
    }
    if (verb == "hvn-paths") {
        // The four numbers come all together or not at all: 1 argument is PATH alone, 5 is PATH
        // plus four. When they are left out, four zeros are sent.
        if (a.size() != 1 && a.size() != 5) return usage("wrong arguments for '" + verb + "'");
        LONG n[4] = {0, 0, 0, 0};
        for (size_t i = 1; i < a.size(); ++i) {
            char* end = nullptr;
            n[i - 1] = static_cast<LONG>(rwd::c_strtol(a[i].c_str(), &end, 10));
            // Rejects trailing characters, so "3x" is a command-line error and no call is made.
            if (!end || *end) return usage("wrong arguments for '" + verb + "'");
        }
        hr = inv ? core.Call(KDX_DISPID_GET_HVN_PATHS, {Core::bstrArg(path), Core::i4(n[0]), Core::i4(n[1]), Core::i4(n[2]),
                                                        Core::i4(n[3]), Core::byref(&outs[0])})
                 : o->GetHVNPaths(path, n[0], n[1], n[2], n[3], &outs[0]);
        if (FAILED(hr)) return failed("GetHVNPaths", hr);
        outs.resize(1);
        printColumns(outs);
        return 0;
    }
    if (verb == "component") {
        if (a.size() != 2) return usage("wrong arguments for '" + verb + "'");
        char* end = nullptr;
        const LONG id = static_cast<LONG>(rwd::c_strtol(a[1].c_str(), &end, 10));
        if (!end || *end) return usage("wrong arguments for '" + verb + "'");
        BSTR name = nullptr;
        hr = inv ? core.Call(KDX_DISPID_ENUMERATE_COMPONENT,
                             {Core::bstrArg(path), Core::i4(id), Core::byref(&outs[0]), Core::bstrRef(&name)})
                 : o->EnumerateComponent(path, id, &outs[0], &name);
        if (FAILED(hr)) return failed("EnumerateComponent", hr);
        // The name goes first on a line of its own, so a reader of the output can take line one as
        // the name and the rest as paths.
        std::printf("%s\n", text(name).c_str());
        SysFreeString(name);
        outs.resize(1);
        printColumns(outs);
        return 0;
    }
    if (verb == "rows") {
        if (a.size() < 2) return usage("wrong arguments for '" + verb + "'");
        VARIANT key;
        if (!idArray(a, 2, key)) return usage("rows takes decimal attribute ids after the CLASS");
        BSTR cls = bstr(a[1]);
        // The walk starts from an empty previous path, passed as a zero-length string. prev always
        // holds a string this function owns.
        BSTR prev = bstr("");
        int status = 0;
        // n counts the rows printed so far. Each pass asks for the row after prev, so with two
        // rows the calls are: empty path gives row 1, row 1 gives row 2, and the call after row 2
        // fails and ends the loop with status 0.
        for (int n = 0;; ++n) {
            VARIANT values;
            VariantInit(&values);
            BSTR row = nullptr;
            hr = inv ? core.Call(KDX_DISPID_GET_ROW_ATTRIBUTES, {Core::bstrArg(path), Core::bstrArg(cls), Core::bstrArg(prev),
                                                                 key, Core::byref(&values), Core::bstrRef(&row)})
                     : o->GetRowAttributes(path, cls, prev, key, &values, &row);
            if (FAILED(hr)) {
                if (n == 0) status = failed("GetRowAttributes", hr);  // after a row: the end of the rows
                break;
            }
            // A successful call without a row also ends the walk, leaving status 0 even when
            // nothing was printed.
            if (!row) break;  // the component has no such group
            std::string line = text(row);
            for (const std::string& t : kdx::TakeTextArray(values)) line += "\t" + t;
            std::printf("%s\n", line.c_str());
            // Ownership of row moves to prev instead of copying the string. The old prev is freed
            // first, and the last one is freed after the loop, so each row path is freed once.
            SysFreeString(prev);
            prev = row;
        }
        SysFreeString(prev);
        SysFreeString(cls);
        // Clearing the VARIANT destroys the id array that idArray put into it. The same array
        // serves every call of the loop, so it has to live until here.
        VariantClear(&key);
        return status;
    }
    // Reached only by a name that main's list accepts but no branch in run or here handles.
    return usage("unknown command '" + verb + "'");
}

// Needs a non-empty a, because a[0] is read at once as the PATH; main checks that beforehand.
int run(Core& core, const std::string& verb, const std::vector<std::string>& a) {
    BSTR path = bstr(a[0]);
    // Frees path on every way out, including the early usage returns and the return through
    // runWalk, so no branch below frees it.
    struct Free {
        BSTR b;
        ~Free() { SysFreeString(b); }
    } freePath{path};

    if (verb == "get" || verb == "set") {
        std::vector<SHORT> ids;
        std::vector<std::string> texts;
        // Every argument is checked before anything is sent, so one bad ID in a set command means
        // nothing is written.
        for (size_t i = 1; i < a.size(); ++i) {
            std::string idText = a[i];
            if (verb == "set") {
                // Splits at the first equals sign only, so the text may contain more of them:
                // "141=a=b" gives id 141 and text "a=b", and "141=" gives an empty text. texts and
                // ids grow together, so equal positions belong together.
                size_t eq = idText.find('=');
                if (eq == std::string::npos) return usage("set takes ID=TEXT, not '" + idText + "'");
                texts.push_back(idText.substr(eq + 1));
                idText = idText.substr(0, eq);
            }
            SHORT id = 0;
            if (!parseId(idText, id)) return usage("not an attribute id: '" + idText + "'");
            ids.push_back(id);
        }
        SAFEARRAY* keys = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(ids.size()));
        for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) SafeArrayPutElement(keys, &i, &ids[static_cast<size_t>(i)]);
        // key only points at keys. The array is destroyed once through keys at the end of this
        // block, so key itself must not be cleared as well.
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
                    // SafeArrayGetElement hands out a copy of the string, which is why it is freed
                    // on each pass. Results are matched to ids by position, so element i is
                    // printed beside ids[i]; if an element cannot be read, b stays null and the
                    // text prints empty.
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
                // For a BSTR array the string itself is passed, not its address as with the SHORT
                // ids above. The array stores its own copy, so b can be freed straight away, and
                // SafeArrayDestroy later frees the copies.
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
        if (a.size() != 1) return usage("wrong arguments for '" + verb + "'");
        BSTR lang = nullptr;
        HRESULT hr = core.GetDMILanguage(path, &lang);
        if (FAILED(hr)) return failed("GetDMILanguage", hr);
        std::printf("%s\n", text(lang).c_str());
        SysFreeString(lang);
        return 0;
    }
    // One row per yes-or-no command; args is the expected argument count including PATH, so 2
    // means a CLASS follows.
    struct Q {
        const char* verb;
        const char* method;
        DISPID id;
        size_t args;
    };
    for (const Q& q : {Q{"fru", "IsFRUItem", KDX_DISPID_IS_FRU_ITEM, 1}, Q{"hvn", "IsHVNItem", KDX_DISPID_IS_HVN_ITEM, 1},
                       Q{"instrumented", "IsGroupInstrumented", KDX_DISPID_IS_GROUP_INSTRUMENTED, 2}}) {
        if (verb != q.verb) continue;
        if (a.size() != q.args) return usage("wrong arguments for '" + verb + "'");
        // Stays null for the commands without a CLASS; SysFreeString accepts null, so the free
        // below needs no test.
        BSTR cls = q.args == 2 ? bstr(a[1]) : nullptr;
        VARIANT_BOOL answer = VARIANT_FALSE;
        HRESULT hr = core.Question(q.id, path, cls, &answer);
        SysFreeString(cls);
        if (FAILED(hr)) return failed(q.method, hr);
        // Tests for non-zero and not for 1, because VARIANT_TRUE is -1.
        std::printf("%s\n", answer ? "TRUE" : "FALSE");
        return 0;
    }
    // Whatever was not handled above goes to runWalk, which borrows path until it returns.
    return runWalk(core, verb, a, path);
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    bool invoke = false;
    // Options are read only up to the first argument that does not start with a dash, which is the
    // command. Everything after it belongs to the command, so a negative id such as -5 is not
    // taken for an option, and "get PATH --invoke" is refused as a bad id.
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsageText, stdout);
            return 0;
        }
        // Takes the next argument as the machine whatever it looks like, and a repeated -m
        // replaces the earlier one. The variable must be set before the object is created below,
        // since the machine decides which KdxCore is used.
        if (a == "-m" && i + 1 < argc) setenv("RWD_MACHINE", argv[++i], 1);
        else if (a == "-m") return usage("-m needs a machine name");
        else if (a == "--invoke") invoke = true;
        else if (!a.empty() && a[0] == '-') return usage("unknown option '" + a + "'");
        else break;
    }
    if (i == argc) return usage("no command given");
    const std::string verb = argv[i++];
    // Handled before the PATH check, because help takes no arguments.
    if (verb == "help") {
        std::fputs(kUsageText, stdout);
        return 0;
    }
    // Checked before COM is started, so a mistyped command is reported as a bad command line
    // without creating an object. A command added to run or runWalk is unreachable until it is
    // listed here too.
    static const char* const kVerbs[] = {"get",       "set",    "lang",      "fru",  "hvn",     "instrumented", "instances",
                                         "groups",    "component", "rows",   "servers", "hvn-paths"};
    bool known = false;
    for (const char* v : kVerbs) known = known || verb == v;
    if (!known) return usage("unknown command '" + verb + "'");
    std::vector<std::string> args(argv + i, argv + argc);
    if (args.empty()) return usage(verb + " needs a PATH");
    if ((verb == "get" || verb == "set") && args.size() < 2) return usage(verb + " needs at least one ID after the PATH");

    if (FAILED(CoInitialize(nullptr))) return failed("CoInitialize", E_FAIL);
    IKdxCore* object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore,
                                  reinterpret_cast<void**>(&object));
    int status = 0;
    if (FAILED(hr)) status = failed("CoCreateInstance", hr, rwd::tools::class_registration_hint(hr, "KdxCore.so"));
    else {
        Core core(object, invoke);
        status = run(core, verb, args);
        // The object must be released before CoUninitialize, which may unload the library its code
        // lives in. core still holds the pointer here but is not used again.
        object->Release();
    }
    CoUninitialize();
    return status;
}

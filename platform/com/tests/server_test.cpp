// The test server module end to end: registered with regsvr (a process) into a temporary site's
// registry, created by ProgID from another thread's apartment, kept loaded by its objects, its
// factory and LockServer, unloaded when unused, unregistered back to the registry it found; and the
// activation failures: unknown class, aggregation refused, modules without the server exports.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/registration.h"
#include "base/module.h"
#include "registry/regedit4.h"
#include "site/testing/temp_site.h"
#include "test_server.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Handed to the spawned tool so that it sees the environment as it stands at that moment.
extern char** environ;

namespace {

// These build results are copied into each site's modules folder before use, since the loader
// refuses them where they lie.
const std::filesystem::path kBuiltModules = std::filesystem::path(RWD_TEST_MODULE_DIR) / "com";
// The modules as installed on the test machine (its modules folder), where the loader takes them from.
std::string kServer, kBare;

// The status is the tool's exit code, or -1 when it could not be started or did not exit by
// itself.
struct ToolRun {
    int status;
    std::string out, err;
};

// A file that cannot be opened reads as empty text, not as an error.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the staged regsvr with the test's environment (its site and machine).
ToolRun regsvr(const std::filesystem::path& dir, std::vector<std::string> args) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/regsvr";
    // The array points into path and args. Both belong to this call, args being taken by value, so
    // the pointers stay valid and writable until the spawn is done.
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto out = dir / "regsvr.out", err = dir / "regsvr.err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Files take the output instead of pipes: the tool cannot block on a full pipe while the
    // caller waits for it to end. Truncating matters because several runs in one test use the same
    // two names.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawn returns its error code directly. On failure there is no process, so waiting must
    // be skipped.
    if (rc != 0) return {-1, "", "cannot start " + path};
    int status = 0;
    waitpid(pid, &status, 0);
    // The files are read only after the tool has ended, so their contents are complete. Death by a
    // signal gives -1, which matches no expected exit code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

std::string dump_classes() {
    std::vector<rwd::registry::Regedit4Key> keys;
    if (rwd::registry::export_regedit4(nullptr, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes", &keys) != ERROR_SUCCESS) return "";
    return rwd::registry::format_regedit4(keys);
}

// GetModuleHandle does not add a reference, so asking does not itself keep the module loaded.
bool server_loaded() { return GetModuleHandle(kServer.c_str()) != nullptr; }

// Every test gets its own machine with both modules installed, some classes of others, and a dump
// of the classes taken before the server is registered, against which unregistration is measured.
class Server : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::path modules = site_.machine("LOCAL").modules();
        std::filesystem::create_directories(modules);
        for (const char* name : {"RwdComTestServer.so", "RwdComBare.so"})
            std::filesystem::copy_file(kBuiltModules / name, modules / name);
        // The paths lie inside the site, which is new for each test, so these shared variables
        // must be set again each time.
        kServer = (modules / "RwdComTestServer.so").string();
        kBare = (modules / "RwdComBare.so").string();
        // A machine that already has classes of others.
        rwd::com::ClassRegistration other;
        other.clsid = rwd::com::make_guid("{00000000-0000-0000-0000-0000000000BB}");
        other.type_name = "another class";
        other.prog_id = "Other.Class.1";
        other.module_path = "Other.dll";
        ASSERT_EQ(rwd::com::register_class(other), S_OK);
        // ... and the keys every machine has for type libraries and interfaces.
        for (const char* key : {"TypeLib", "Interface"}) {
            // The keys are created empty before the snapshot. Otherwise their first appearance
            // during registration would count as something left behind if unregistering keeps
            // them.
            HKEY k = nullptr;
            ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
            RegCloseKey(k);
        }
        // Taken after all the preparations and before any test registers the server.
        before_ = dump_classes();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    // Pairs with CoInitialize in SetUp. The site is a member and goes only later, so it is still
    // there while COM shuts down.
    void TearDown() override { CoUninitialize(); }

    // By its module name, as an operator would: the loader finds it in the machine's modules folder.
    void register_server() {
        // The name ends in .dll although the installed file ends in .so; the loader matches the
        // two.
        ToolRun r = regsvr(site_.dir(), {"RwdComTestServer.dll"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "regsvr: registered RwdComTestServer.dll (DllRegisterServer succeeded)\n");
        EXPECT_EQ(r.err, "");
    }

    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
    std::string before_;
};

// The module's life is followed through four reasons to stay loaded or go: a living object, a held
// factory, a server lock, and none of them. CoFreeUnusedLibraries is called after each change,
// since a module nobody uses stays loaded until that call.
TEST_F(Server, RegisteredCreatedByProgIdOnAnotherThreadAndUnloadedWhenUnused) {
    register_server();
    std::string registered = dump_classes();
    // Registration was asked for by bare name, but the registry must hold the full path of the
    // module.
    EXPECT_NE(registered.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C001}"
                              "\\InprocServer32]\n@=\"" + kServer + "\"\n\"ThreadingModel\"=\"Apartment\"\n"),
              std::string::npos)
        << registered;
    EXPECT_FALSE(server_loaded()) << "registration ran in regsvr's process";

    // Another thread initialises its apartment, creates the object by its version-independent ProgID
    // (in another case), calls it and keeps it until told to let go.
    std::promise<void> created, release, released;
    // The promises make the order fixed: the worker reports the object as created, then waits
    // while the main thread tests unloading, and lets go only when told. The lambda uses the
    // test's locals by reference, which holds because the thread is joined before they end.
    std::thread worker([&] {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"rwdtest.COUNTER", &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_RwdTestCounter));
        IRwdTestCounter* counter = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRwdTestCounter,
                                   reinterpret_cast<void**>(&counter)),
                  S_OK);
        // The check stands in for an early return: even without an object the worker must reach
        // created.set_value(), on which the main thread is waiting.
        if (counter) {
            LONG total = 0;
            EXPECT_EQ(counter->Add(40, &total), S_OK);
            EXPECT_EQ(counter->Add(2, &total), S_OK);
            EXPECT_EQ(total, 42);
            BSTR name = nullptr;
            EXPECT_EQ(counter->get_Name(&name), S_OK);
            EXPECT_EQ(rwd::com::bstr_to_utf8(name), "Rackwarden test counter");
            SysFreeString(name);
            LONG locks = 0;
            // The count is for the whole module, and this one object is its only user at this
            // point.
            EXPECT_EQ(counter->get_ModuleLocks(&locks), S_OK);
            EXPECT_EQ(locks, 1) << "the object locks its module";
        }
        created.set_value();
        release.get_future().wait();
        // The object is released before the thread leaves its apartment; after CoUninitialize it
        // could no longer be used.
        if (counter) counter->Release();
        CoUninitialize();
        released.set_value();
    });
    created.get_future().wait();
    EXPECT_TRUE(server_loaded());
    CoFreeUnusedLibraries();
    EXPECT_TRUE(server_loaded()) << "a living object keeps its module";
    release.set_value();
    released.get_future().wait();
    // After the join nothing of the worker is left, so only the main thread's own references count
    // in what follows.
    worker.join();

    // The factory and LockServer keep the module too.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_RwdTestCounter, CLSCTX_ALL, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(server_loaded()) << "a held class factory keeps its module";
    // The lock is taken through the factory but must outlive it: the factory is released next, and
    // the module has to stay on the lock alone.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(server_loaded()) << "a server lock keeps its module";
    // The first factory pointer was given up, so a new one is needed to undo the lock. Each
    // LockServer(TRUE) needs one LockServer(FALSE), or the module would never unload.
    ASSERT_EQ(CoGetClassObject(CLSID_RwdTestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(server_loaded()) << "unused: unloaded";

    // Loaded again on demand.
    IUnknown* again = nullptr;
    // The module was unloaded a moment ago, so this creation has to find it through the registry
    // and load it once more.
    ASSERT_EQ(CoCreateInstance(CLSID_RwdTestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&again)),
              S_OK);
    again->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(server_loaded());

    // Unregistration is given the full path where registration had the bare name; both must lead
    // to the same module and the same keys.
    ToolRun r = regsvr(site_.dir(), {"/u", kServer});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "regsvr: unregistered " + kServer + " (DllUnregisterServer succeeded)\n");
    EXPECT_EQ(dump_classes(), before_) << "unregistration removes exactly what registration wrote";
    // The keys were removed by regsvr in its own process, so this also shows that activation here
    // does not go by what it read earlier.
    EXPECT_EQ(CoCreateInstance(CLSID_RwdTestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&again)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Server, ActivationFailures) {
    register_server();
    // A pointer value that is not null, so that the null check after the failed creation proves
    // the result was cleared.
    void* p = reinterpret_cast<void*>(1);
    // Unknown class.
    EXPECT_EQ(CoCreateInstance(rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0EE}"), nullptr, CLSCTX_ALL,
                               IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // A class the module does not serve.
    const CLSID stranger = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0E1}");
    rwd::com::ClassRegistration c;
    c.clsid = stranger;
    c.module_path = kServer;
    ASSERT_EQ(rwd::com::register_class(c), S_OK);
    EXPECT_EQ(CoCreateInstance(stranger, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_CLASSNOTAVAILABLE);
    // Aggregation refused by the class.
    struct Outer : IUnknown {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
    } outer;
    p = reinterpret_cast<void*>(1);
    // Aggregation may only ask for IUnknown, so asking for it here makes the outer object the one
    // reason for the refusal.
    EXPECT_EQ(CoCreateInstance(CLSID_RwdTestCounter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // The interface is not there.
    EXPECT_EQ(CoCreateInstance(CLSID_RwdTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p),
              E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // The server was loaded for the refused creations above. It unloads only if each of them gave
    // back what it had taken.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(server_loaded()) << "failed creations leave no lock behind";

    // A module without DllGetClassObject, and one that is not there.
    const CLSID bare = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0E2}");
    c.clsid = bare;
    c.module_path = kBare;
    ASSERT_EQ(rwd::com::register_class(c), S_OK);
    // The file is found and loaded but lacks the needed export, which is an error in the module
    // and not a missing one.
    EXPECT_EQ(CoCreateInstance(bare, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_ERRORINDLL);
    EXPECT_EQ(GetModuleHandle(kBare.c_str()), nullptr) << "not kept after the refusal";
    const CLSID missing = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0E3}");
    c.clsid = missing;
    // The path lies in the modules folder, so the error is due to the file's absence and not to
    // its place.
    c.module_path = (site_.machine("LOCAL").modules() / "NoSuchServer.so").string();
    ASSERT_EQ(rwd::com::register_class(c), S_OK);
    EXPECT_EQ(CoCreateInstance(missing, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
    // A module that is not a shared object at all.
    const CLSID junk = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0E4}");
    std::filesystem::path junk_file = site_.dir() / "Junk.so";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // loader reads it. The file lies inside the site, so it gets as far as being opened and fails
    // on its content.
    std::ofstream(junk_file) << "not a module";
    c.clsid = junk;
    c.module_path = junk_file.string();
    ASSERT_EQ(rwd::com::register_class(c), S_OK);
    EXPECT_EQ(CoCreateInstance(junk, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_ERRORINDLL);
    EXPECT_EQ(CoCreateInstance(junk, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    // A module outside the folders modules are loaded from (the site and the stage) is never loaded.
    const CLSID outside = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0E5}");
    c.clsid = outside;
    // The same file loads without trouble from the modules folder; only its place makes the
    // difference here.
    c.module_path = (kBuiltModules / "RwdComTestServer.so").string();
    ASSERT_EQ(rwd::com::register_class(c), S_OK);
    EXPECT_EQ(CoCreateInstance(outside, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
    EXPECT_EQ(GetModuleHandle(c.module_path.c_str()), nullptr);
}

TEST_F(Server, RegsvrReportsWhatWentWrong) {
    // The fields are the switches and module given, the exit code, and a part of what must appear
    // on the error stream.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_part;
    };
    const std::string nowhere = (site_.machine("LOCAL").modules() / "NoSuchServer.so").string();
    // Wrong usage ends with 2, a module that cannot be loaded with 3, and a module without the
    // entry point with 4. The rows with /s show that the silent switch does not suppress error
    // messages.
    const Case cases[] = {
        {{}, 2, "usage: regsvr [/u] [/s] [/c] MODULE"},
        {{"/x", kServer}, 2, "regsvr: unknown switch /x"},
        {{kServer, kBare}, 2, "only one module at a time"},
        {{kBare}, 4, "regsvr: " + kBare + " was loaded, but it has no entry point DllRegisterServer"},
        {{"/u", "/s", kBare}, 4, "no entry point DllUnregisterServer"},
        {{"/s", nowhere}, 3, "regsvr: " + nowhere + " cannot be loaded: "},
    };
    for (const auto& c : cases) {
        ToolRun r = regsvr(site_.dir(), c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A relative path from the shell's folder: the module on the machine registers by its absolute
    // path; a module outside the site and the stage is still refused, and said to be outside.
    const std::string relative = std::filesystem::relative(kServer).string();
    ToolRun rel = regsvr(site_.dir(), {relative});
    EXPECT_EQ(rel.status, 0) << rel.err;
    EXPECT_EQ(rel.out, "regsvr: registered " + relative + " (DllRegisterServer succeeded)\n");
    // The message repeats the path as it was typed, while the registry gets the absolute one,
    // which works from any folder.
    EXPECT_NE(dump_classes().find("@=\"" + kServer + "\""), std::string::npos) << dump_classes();
    const std::string outside = std::filesystem::relative(kBuiltModules / "RwdComTestServer.so").string();
    ToolRun far = regsvr(site_.dir(), {outside});
    EXPECT_EQ(far.status, 3);
    EXPECT_NE(far.err.find("lies outside the site and the stage"), std::string::npos) << far.err;
    // The server is already registered by now; doing it again succeeds, and the capital /S
    // silences the tool like /s.
    ToolRun quiet = regsvr(site_.dir(), {"/S", kServer});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
    // The line setup scripts write for the next logon: /s with the console switch /c.
    ToolRun console = regsvr(site_.dir(), {"/s", "/c", kServer});
    EXPECT_EQ(console.status, 0) << console.err;
    EXPECT_EQ(console.out + console.err, "");
    // Switches also work with a dash and in capitals. One unregistration undoes the three
    // registrations above, because each wrote the same keys again and no count is kept.
    ToolRun gone = regsvr(site_.dir(), {"-U", "-s", kServer});
    EXPECT_EQ(gone.status, 0) << gone.err;
    EXPECT_EQ(dump_classes(), before_);
    EXPECT_EQ(regsvr(site_.dir(), {"/u", kServer}).status, 0) << "unregistering again is no failure";
}

}  // namespace

#include "com/connpoint.h"
#include "com/errorinfo.h"
#include "com/typelib.h"

namespace {

// An event sink for the dual class's events: records each call's id and arguments as text.
struct EventSink final : IDispatch {
    // The one reference belongs to the test itself, so the count must be back at 1 once the
    // connection point has let go.
    LONG refs = 1;
    std::vector<std::pair<DISPID, std::vector<std::string>>> calls;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // The event interface has no methods of its own beyond IDispatch, so the same pointer
        // serves for all three ids. Without its id here, Advise could not get the interface it
        // connects.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID_DRwdTestDualEvents)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT GetTypeInfoCount(UINT* p) override {
        *p = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override {
        std::vector<std::string> args;
        // The test runs before the decrement, so the unsigned index goes from cArgs - 1 down to 0
        // and the body is skipped when there are no arguments. Walking backwards gives the
        // arguments in the order the caller wrote them.
        for (UINT i = dp->cArgs; i-- > 0;) {  // last first in rgvarg
            VARIANT t;
            VariantInit(&t);
            // Numbers become text here, so a long 33 is recorded as "33". An argument that cannot
            // be changed to text is left out of the record.
            if (SUCCEEDED(VariantChangeType(&t, &dp->rgvarg[i], 0, VT_BSTR))) args.push_back(rwd::com::bstr_to_utf8(t.bstrVal));
            VariantClear(&t);
        }
        calls.emplace_back(id, std::move(args));
        return S_OK;
    }
};

// Invoke as a late-bound client calls it: arguments given first first.
HRESULT invoke(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result, EXCEPINFO* ei = nullptr) {
    // The copy is shallow: both vectors hold the same strings, and only the reversed one is
    // cleared below. The arguments therefore pass into this function's ownership, and callers must
    // not free them.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS dp{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    UINT arg_err = 0;
    HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &dp, result, ei, &arg_err);
    // Invoke only borrows its arguments, so they are freed here, after the call and whether or not
    // it succeeded.
    for (auto& v : reversed) VariantClear(&v);
    return hr;
}

VARIANT text_arg(const char* s) {
    // The string is allocated here and freed by invoke(), so each value made this way can be
    // passed once only.
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = rwd::com::bstr_from_utf8(s);
    return v;
}
VARIANT long_arg(LONG n) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

// Two objects of one class get the same calls, one through the vtable and one through Invoke, and
// must stay in step. Error information and events are then checked along both ways.
TEST_F(Server, DualInterfaceByVtableAndInvokeWithErrorInfoAndEvents) {
    register_server();
    // The module registered its type library with its classes.
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadRegTypeLib(rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0A0}"), 1, 0, 0, &lib), S_OK);
    BSTR lib_name = nullptr;
    // Index -1 asks for the library itself rather than for one of its types.
    ASSERT_EQ(lib->GetDocumentation(-1, &lib_name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(rwd::com::bstr_to_utf8(lib_name), "RwdTestServerLib");
    SysFreeString(lib_name);
    lib->Release();
    EXPECT_NE(dump_classes().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Interface\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C004}]"),
              std::string::npos);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"RwdTest.Dual", &clsid), S_OK);
    IRwdTestDual *by_vtable = nullptr, *by_invoke = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRwdTestDual, reinterpret_cast<void**>(&by_vtable)), S_OK);
    IDispatch* disp = nullptr;
    // disp and by_invoke are two interfaces of the second object, while by_vtable is a separate
    // one.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    ASSERT_EQ(disp->QueryInterface(IID_IRwdTestDual, reinterpret_cast<void**>(&by_invoke)), S_OK);

    // The same calls on two objects, one through the vtable, one through Invoke (with a text argument
    // the table changes to a number), give the same results.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"add")};
    // The name is given in small letters though the method is Add: names are matched without case.
    DISPID add_id = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &add_id), S_OK);
    EXPECT_EQ(add_id, kDispAdd);
    // The totals run 5, 5 - 12 = -7, and -7 + 40 = 33; the checks below rely on that 33.
    for (LONG n : {5, -12, 40}) {
        LONG vt_total = 0;
        ASSERT_EQ(by_vtable->Add(n, &vt_total), S_OK);
        VARIANT r;
        VariantInit(&r);
        ASSERT_EQ(invoke(disp, add_id, DISPATCH_METHOD, {text_arg(std::to_string(n).c_str())}, &r), S_OK);
        ASSERT_EQ(r.vt, VT_I4);
        EXPECT_EQ(r.lVal, vt_total) << n;
        // The result held a plain number, so there is nothing to free before it is used again.
        VariantInit(&r);
        ASSERT_EQ(invoke(disp, kDispTotal, DISPATCH_PROPERTYGET, {}, &r), S_OK);
        LONG got = 0;
        by_vtable->get_Total(&got);
        // The two totals come from different objects, read by different ways.
        EXPECT_EQ(r.lVal, got);
    }
    LONG invoked_total = 0;
    by_invoke->get_Total(&invoked_total);
    EXPECT_EQ(invoked_total, 33) << "the vtable of the object driven by Invoke sees the same state";

    // Error information set by the object and read back, by vtable and through Invoke's record.
    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(by_vtable->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IRwdTestDual), S_OK);
    // S_FALSE is the answer for an interface without rich errors; it is a success code, so it has
    // to be compared exactly.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    support->Release();
    EXPECT_EQ(by_vtable->Fail(3), rwd_test_fail_hresult(3));
    IErrorInfo* info = nullptr;
    // The error record belongs to the thread and is handed over by this call, which is why the
    // second GetErrorInfo below finds none.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr, source = nullptr;
    GUID guid{};
    info->GetDescription(&description);
    info->GetSource(&source);
    info->GetGUID(&guid);
    EXPECT_EQ(rwd::com::bstr_to_utf8(description), "refused with code 3");
    EXPECT_EQ(rwd::com::bstr_to_utf8(source), "RwdTest.Dual");
    EXPECT_TRUE(IsEqualGUID(guid, IID_IRwdTestDual));
    SysFreeString(description);
    SysFreeString(source);
    info->Release();
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << "reading takes it";
    EXCEPINFO ei{};
    // Through Invoke the method's own result moves into the record's scode, and the call itself
    // reports DISP_E_EXCEPTION. The strings in the record then belong to the caller.
    EXPECT_EQ(invoke(disp, kDispFail, DISPATCH_METHOD, {long_arg(7)}, nullptr, &ei), DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, rwd_test_fail_hresult(7));
    EXPECT_EQ(rwd::com::bstr_to_utf8(ei.bstrDescription), "refused with code 7");
    EXPECT_EQ(rwd::com::bstr_to_utf8(ei.bstrSource), "RwdTest.Dual");
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);

    // Events through the connection point, fired by a vtable call and by an Invoke.
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(by_vtable->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID_DRwdTestDualEvents, &point), S_OK);
    container->Release();
    EventSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    BSTR hello = rwd::com::bstr_from_utf8("hello");
    EXPECT_EQ(by_vtable->Ring(hello), S_OK);
    SysFreeString(hello);
    // Taken from by_vtable and not from disp, because the sink is connected to that object;
    // ringing the other one would not reach it.
    IDispatch* vt_disp = nullptr;
    ASSERT_EQ(by_vtable->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&vt_disp)), S_OK);
    EXPECT_EQ(invoke(vt_disp, kDispRing, DISPATCH_METHOD, {text_arg("again")}, nullptr), S_OK);
    vt_disp->Release();
    using Calls = std::vector<std::pair<DISPID, std::vector<std::string>>>;
    // Both events arrive in order with the text first. The second argument is 33, equal to the
    // object's total by now.
    EXPECT_EQ(sink.calls, (Calls{{kEventRung, {"hello", "33"}}, {kEventRung, {"again", "33"}}}));
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    // The cookie died with the first call, so it must be refused and not drop some other
    // connection.
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    hello = rwd::com::bstr_from_utf8("unheard");
    by_vtable->Ring(hello);
    SysFreeString(hello);
    // The ring after disconnecting must add nothing to the two recorded calls.
    EXPECT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.refs, 1) << "the point let the sink go";
    point->Release();

    by_vtable->Release();
    by_invoke->Release();
    disp->Release();
    CoFreeUnusedLibraries();
    // All pointers into the module, the connection point included, were released above; one left
    // over would keep it loaded.
    EXPECT_FALSE(server_loaded());
    ToolRun r = regsvr(site_.dir(), {"/u", "RwdComTestServer"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dump_classes(), before_);
}

}  // namespace

// A module found through the registry is kept by the text that found it, on the machine whose
// registry held it: repeated activations take the loaded module and leave no reference behind, and
// the same text on another machine of the site loads that machine's module.
TEST(ServerModules, KeptByTheTextThatFoundItOnItsMachine) {
    // Two machines share one process here, each with its own copy of the same file and the same
    // registered text.
    rwd::site::testing::TempSite site{rwd::site::MachineSpec("ONE"), rwd::site::MachineSpec("TWO")};
    const char* names[] = {"ONE", "TWO"};
    std::string installed[2];
    for (int i = 0; i < 2; ++i) {
        std::filesystem::path modules = site.machine(names[i]).modules();
        std::filesystem::create_directories(modules);
        std::filesystem::copy_file(kBuiltModules / "RwdComTestServer.so", modules / "RwdComTestServer.so");
        installed[i] = (modules / "RwdComTestServer.so").string();
        // The machine has to be switched first, so that register_class writes into its registry
        // and not into the other's.
        site.use_machine(names[i]);
        rwd::com::ClassRegistration c;
        c.clsid = CLSID_RwdTestCounter;
        c.module_path = "RwdComTestServer.dll";  // found in the machine's modules folder
        ASSERT_EQ(rwd::com::register_class(c), S_OK);
    }
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (int i = 0; i < 2; ++i) {
        site.use_machine(names[i]);
        // Nothing inside the loop frees unused modules, so the later activations meet one that is
        // already loaded. Should any of the 20 leave a reference, the final unload would fail.
        for (int n = 0; n < 20; ++n) {
            IUnknown* p = nullptr;
            ASSERT_EQ(CoCreateInstance(CLSID_RwdTestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                       reinterpret_cast<void**>(&p)),
                      S_OK);
            p->Release();
        }
        EXPECT_NE(GetModuleHandle(installed[i].c_str()), nullptr) << names[i] << "'s own module";
    }
    // Working on the second machine must not have pushed out the first one's module.
    EXPECT_NE(GetModuleHandle(installed[0].c_str()), nullptr);
    // One call has to free the modules of both machines, although only the second is current.
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandle(installed[0].c_str()), nullptr) << "no reference left behind";
    EXPECT_EQ(GetModuleHandle(installed[1].c_str()), nullptr) << "no reference left behind";
    CoUninitialize();
}

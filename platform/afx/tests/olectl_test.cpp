// COleControl driven over its COM interfaces from a small site in the test (client site, in-place
// site, control site, ambient dispatch, frame), with the test controls module AfxTestCtl: the order
// of the calls for site-first and site-last controls, persistence, events and freezing, the
// invisible control with its own window, drawing into a memory DC, TranslateColor, and the unload.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/olectl.h"
#include "base/module.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/comutil.h"
#include "com/connpoint.h"
#include "kdx/kdx_control.h"
#include "modules/test_control.h"
#include "proc_util.h"
#include "site/testing/temp_site.h"
#include "ui/controls/edit.h"
#include "ui/prsht.h"
#include "ui/services.h"
#include "ui/snapshot.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

// Each line defines a smart pointer named after the interface with Ptr added. Building one from
// another interface pointer queries for the interface, and an object that lacks it leaves the
// pointer null, which is why some tests assert the pointer before using it.
_COM_SMARTPTR_TYPEDEF(IOleObject, IID_IOleObject);
_COM_SMARTPTR_TYPEDEF(IOleInPlaceObject, IID_IOleInPlaceObject);
_COM_SMARTPTR_TYPEDEF(IOleControl, IID_IOleControl);
_COM_SMARTPTR_TYPEDEF(IPersistStreamInit, IID_IPersistStreamInit);
_COM_SMARTPTR_TYPEDEF(IViewObject2, IID_IViewObject2);
_COM_SMARTPTR_TYPEDEF(IConnectionPointContainer, IID_IConnectionPointContainer);
_COM_SMARTPTR_TYPEDEF(IConnectionPoint, IID_IConnectionPoint);
_COM_SMARTPTR_TYPEDEF(IProvideClassInfo2, IID_IProvideClassInfo2);
_COM_SMARTPTR_TYPEDEF(IStream, IID_IStream);
_COM_SMARTPTR_TYPEDEF(IKdxControl, IID_IKdxControl);

namespace {

using rwd::ui::testing::UiDriver;

// The container's side, as small as the control needs: one object answering every site interface.
class TestSite : public IOleClientSite,
                 public IOleInPlaceSite,
                 public IOleControlSite,
                 public IOleInPlaceFrame,
                 public IDispatch {
public:
    explicit TestSite(HWND window) : window_(window) {}
    // Callbacks the tests care about append their name here in call order. Tests join the entries
    // into one string to compare, and clear the log between phases so that each comparison covers
    // one phase.
    std::vector<std::string> log;
    IOleInPlaceObject* object = nullptr;  // no reference: the test holds the control
    // Makes OnPosRectChange fail, so a control asking for another size is turned down.
    bool refuse_size = false;
    bool user_mode = true;
    // Holds one reference of its own, taken and given back in SetActiveObject.
    IOleInPlaceActiveObject* active = nullptr;
    // Starts at 1 for the test itself, so a count of 1 at the end means the control gave back
    // every reference it took.
    ULONG refs = 1;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Every interface here derives from IUnknown, so each answer must be cast to one chosen
        // base or the conversion is ambiguous. IUnknown always goes through IOleClientSite, which
        // keeps the object's COM identity the same whichever interface is asked. IOleWindow is a
        // base of both the in-place site and the frame, and the site answers for it.
        if (riid == IID_IUnknown || riid == IID_IOleClientSite) *ppv = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow) *ppv = static_cast<IOleInPlaceSite*>(this);
        else if (riid == IID_IOleControlSite) *ppv = static_cast<IOleControlSite*>(this);
        else if (riid == IID_IOleInPlaceFrame || riid == IID_IOleInPlaceUIWindow) *ppv = static_cast<IOleInPlaceFrame*>(this);
        else if (riid == IID_IDispatch) *ppv = static_cast<IDispatch*>(this);
        else return E_NOINTERFACE;
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack

    // IOleClientSite
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker** pp) override { *pp = nullptr; return E_NOTIMPL; }
    HRESULT GetContainer(IOleContainer** pp) override { *pp = nullptr; return E_NOINTERFACE; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
    // IOleWindow (site and frame)
    HRESULT GetWindow(HWND* p) override { *p = window_; return S_OK; }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // IOleInPlaceSite
    HRESULT CanInPlaceActivate() override { log.push_back("CanInPlaceActivate"); return S_OK; }
    HRESULT OnInPlaceActivate() override { log.push_back("OnInPlaceActivate"); return S_OK; }
    HRESULT OnUIActivate() override { log.push_back("OnUIActivate"); return S_OK; }
    // The same object plays the frame, so it is returned with a reference the caller must release.
    // There is no document window, which a container reports as a null pointer.
    HRESULT GetWindowContext(IOleInPlaceFrame** ppFrame, IOleInPlaceUIWindow** ppDoc, LPRECT pos, LPRECT clip,
                             LPOLEINPLACEFRAMEINFO info) override {
        log.push_back("GetWindowContext");
        AddRef();
        *ppFrame = this;
        *ppDoc = nullptr;
        *pos = {10, 20, 11, 21};  // 1x1 at the view's position, as the container makes it
        *clip = *pos;
        info->hwndFrame = window_;
        return S_OK;
    }
    HRESULT Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT OnUIDeactivate(BOOL) override { log.push_back("OnUIDeactivate"); return S_OK; }
    HRESULT OnInPlaceDeactivate() override { log.push_back("OnInPlaceDeactivate"); return S_OK; }
    HRESULT DiscardUndoState() override { return S_OK; }
    HRESULT DeactivateAndUndo() override { return S_OK; }
    // Answers a control's request for a new size by calling straight back into its SetObjectRects
    // before returning, so the control is resized inside its own request. The request is logged
    // before the refusal check and so shows up even when refused. Without a control set in object
    // the answer is E_UNEXPECTED.
    HRESULT OnPosRectChange(LPCRECT rc) override {
        log.push_back("OnPosRectChange(" + std::to_string(rc->right - rc->left) + "x" +
                      std::to_string(rc->bottom - rc->top) + ")");
        if (refuse_size) return E_FAIL;
        return object ? object->SetObjectRects(rc, rc) : E_UNEXPECTED;
    }
    // IOleControlSite
    HRESULT OnControlInfoChanged() override { return S_OK; }
    HRESULT LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT GetExtendedControl(IDispatch** pp) override { *pp = nullptr; return E_NOTIMPL; }
    HRESULT TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT OnFocus(BOOL f) override { log.push_back(f ? "OnFocus(1)" : "OnFocus(0)"); return S_OK; }
    HRESULT ShowPropertyFrame() override { return E_NOTIMPL; }
    // IOleInPlaceFrame
    HRESULT GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT SetBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT SetActiveObject(IOleInPlaceActiveObject* p, LPCOLESTR) override {
        log.push_back(p ? "SetActiveObject" : "SetActiveObject(NULL)");
        // The new object is referenced before the old one is released, so passing the object that
        // is already active cannot drop its count to zero in between.
        if (p) p->AddRef();
        if (active) active->Release();
        active = p;
        return S_OK;
    }
    HRESULT InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    HRESULT SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT RemoveMenus(HMENU) override { return S_OK; }
    HRESULT SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT EnableModeless(BOOL) override { return S_OK; }
    HRESULT TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }
    // IDispatch: the ambient properties
    HRESULT GetTypeInfoCount(UINT* p) override { *p = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // The user mode is the single ambient property this site knows. It is read from the field at
    // each call, so a test can switch to design mode before the control asks.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
        if (id == DISPID_AMBIENT_USERMODE && result) {
            result->vt = VT_BOOL;
            result->boolVal = user_mode ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    HWND window_;
};

// An event sink: records every event with its arguments; a hook runs inside an event.
class TestSink : public IDispatch {
public:
    std::vector<std::string> events;
    // Called with the event's id after the event is recorded, while the control is still inside
    // its firing call. Tests use it to disconnect or release in the middle of an event.
    std::function<void(DISPID)> during;
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_DAfxTestCtlEvents) {
            *ppv = static_cast<IDispatch*>(this);
            ++refs;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT* p) override { *p = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Turns an event into text such as "1(1,ping 1)": the id, then the arguments in declared
    // order. Types other than VT_I4 and VT_BSTR become "?".
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override {
        std::string e = std::to_string(id) + "(";
        // With two arguments i runs 1, 0: the number sits at index 1, then a comma because i is
        // not zero, then the text at index 0. Decrementing inside the condition keeps the unsigned
        // index from wrapping, also when there are no arguments.
        for (UINT i = dp->cArgs; i-- > 0;) {  // given last argument first
            const VARIANT& v = dp->rgvarg[i];
            if (v.vt == VT_I4) e += std::to_string(v.lVal);
            else if (v.vt == VT_BSTR) e += rwd::com::bstr_to_utf8(v.bstrVal);
            else e += "?";
            if (i) e += ",";
        }
        // Recorded before the hook runs, so an event whose hook disconnects the sink still counts
        // as received.
        events.push_back(e + ")");
        if (during) during(id);
        return S_OK;
    }
};

// Ends every entry with a newline, the last included, so expected strings end in one too and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += x + "\n";
    return s;
}

class ControlTest : public ::testing::Test {
protected:
    // The module directory has to be in the environment before LoadLibrary looks for the module,
    // and the classes have to be registered before create can find them by CLSID. A failed
    // assertion ends the setup early, which is why TearDown checks its handles.
    void SetUp() override {
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
        ASSERT_TRUE(AfxOleInit());
        // This load is the fixture's own hold on the module, apart from any made by creating
        // objects; it keeps the module in memory between tests' objects until FreeLibrary.
        module_ = LoadLibrary("AfxTestCtl");
        ASSERT_NE(module_, nullptr) << rwd::base::module_load_detail();
        ASSERT_EQ(afx_test::proc<PFN_DLLREGISTERSERVER>(module_, "DllRegisterServer")(), S_OK);
        view_ = CreateWindowEx(WS_EX_CONTROLPARENT, "STATIC", "view", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                               nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(view_, nullptr);
        site_ = std::make_unique<TestSite>(view_);
    }
    void TearDown() override {
        // The view goes first, while the module is still loaded, since a child window left in it
        // would need the module's window procedure to be destroyed.
        if (view_) DestroyWindow(view_);
        if (module_) FreeLibrary(module_);
        AfxOleTerm();
    }

    IOleObjectPtr create(REFCLSID clsid) {
        IOleObjectPtr obj;
        // An assertion that returns cannot be used in a function with a result, so a failed
        // creation is recorded and a null pointer is handed back.
        EXPECT_EQ(obj.CreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        return obj;
    }
    // The container's order: site first when asked, InitNew, site last otherwise, the extent, the
    // in-place activation.
    void host(IOleObject* obj) {
        DWORD misc = 0;
        ASSERT_EQ(obj->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
        // The control's own status bits decide the order. A control with the bit set can read
        // ambient properties during InitNew; one without it gets its site only after its state has
        // been set.
        if (misc & OLEMISC_SETCLIENTSITEFIRST) obj->SetClientSite(site_.get());
        IPersistStreamInitPtr persist(obj);
        ASSERT_TRUE(persist);
        ASSERT_EQ(persist->InitNew(), S_OK);
        if (!(misc & OLEMISC_SETCLIENTSITEFIRST)) obj->SetClientSite(site_.get());
        // Extents travel in HIMETRIC, units of 0.01 mm, so the pixel size is converted here; the
        // control's journal shows it turned back, as SetExtent(100x50).
        SIZEL size{rwd::afx::pixels_to_himetric(100), rwd::afx::pixels_to_himetric(50)};
        EXPECT_EQ(obj->SetExtent(DVASPECT_CONTENT, &size), S_OK);
        IOleInPlaceObjectPtr ip(obj);
        // Must be set before the activation, because the control may ask for its size from inside
        // DoVerb and OnPosRectChange needs the pointer to answer. The smart pointer gives its
        // reference back at the end of this function, so the caller's obj has to keep the control
        // alive.
        site_->object = ip;
        RECT rc{10, 20, 11, 21};
        EXPECT_EQ(obj->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_.get(), 0, view_, &rc), S_OK);
    }
    // The container's teardown.
    void teardown(IOleObject* obj) {
        // Steps down in the reverse of the way up: UI state, then the window, then the object, and
        // last the site. The site stays connected until the end so that the deactivation callbacks
        // still reach it, and the raw pointer is cleared once no more calls are due.
        IOleInPlaceObjectPtr ip(obj);
        ip->UIDeactivate();
        ip->InPlaceDeactivate();
        obj->Close(OLECLOSE_NOSAVE);
        obj->SetClientSite(nullptr);
        site_->object = nullptr;
    }
    static std::string get_text(IUnknown* obj, DISPID id) { return testctl_text(obj, id); }
    // Sets a property through IDispatch as a script would. Its value is passed as an argument
    // named DISPID_PROPERTYPUT, which the automation rules ask for in a property put.
    static HRESULT put(IUnknown* obj, DISPID id, const _variant_t& value) {
        IDispatch* d = nullptr;
        obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
        // A plain copy of the variant's bits: a string stays owned by value, so arg is
        // deliberately not cleared.
        VARIANT arg = value;
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS dp{&arg, &named, 1, 1};
        HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
        d->Release();
        return hr;
    }
    static HRESULT call(IUnknown* obj, DISPID id, LONG n) { return testctl_call(obj, id, n); }

    // Declared first, so it is built before the other members and destroyed after them.
    rwd::site::testing::TempSite tsite_{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver ui_;
    HMODULE module_ = nullptr;
    HWND view_ = nullptr;
    std::unique_ptr<TestSite> site_;
};

TEST_F(ControlTest, SiteFirstAndSiteLastControlsSeeTheContainersOrderAndAskTheirSizeBeforeCreationReturns) {
    struct Case {
        // Kept as a pointer so that the loop can tell the cases apart by address. In the journals
        // DoVerb(-5) is OLEIVERB_INPLACEACTIVATE. The first control's SetObjectRects comes before
        // its SetControlSize line because the site calls back inside the size request; the second
        // asks for no size.
        const CLSID* clsid;
        std::string journal;
    } cases[] = {
        {&CLSID_AfxTestCtlFirst,
         "SetClientSite\nOnResetState\nSetExtent(100x50)\nDoVerb(-5)\nOnCreate\nSetObjectRects(10,20,240,120)\n"
         "SetControlSize\n"},
        {&CLSID_AfxTestCtlLast, "OnResetState\nSetClientSite\nSetExtent(100x50)\nDoVerb(-5)\nOnCreate\n"},
    };
    for (const Case& c : cases) {
        IOleObjectPtr obj = create(*c.clsid);
        ASSERT_TRUE(obj);
        host(obj);
        EXPECT_EQ(get_text(obj, DISPID_TESTCTL_JOURNAL), c.journal);
        HWND w = nullptr;
        IOleInPlaceObjectPtr ip(obj);
        ASSERT_EQ(ip->GetWindow(&w), S_OK);
        EXPECT_EQ(GetParent(w), view_);
        RECT r{};
        GetWindowRect(w, &r);
        // Turns the rectangle from screen coordinates into the view's, taking it as two points.
        // The width and height checked below are the same in both.
        MapWindowPoints(nullptr, view_, reinterpret_cast<POINT*>(&r), 2);
        if (c.clsid == &CLSID_AfxTestCtlFirst) {
            // Created 1x1, its natural size by the time the activation returned.
            EXPECT_EQ(r.right - r.left, kTestCtlNaturalWidth);
            EXPECT_EQ(r.bottom - r.top, kTestCtlNaturalHeight);
            // Moved below its minimum, the window stays at the minimum.
            RECT small{10, 20, 30, 30};
            // Offers 20x10, which is below the minimum, to show that the control corrects a size
            // the container sets directly.
            ip->SetObjectRects(&small, &small);
            GetWindowRect(w, &r);
            EXPECT_EQ(r.right - r.left, kTestCtlMinWidth);
            EXPECT_EQ(r.bottom - r.top, kTestCtlMinHeight);
        }
        teardown(obj);
        EXPECT_FALSE(IsWindow(w)) << "in-place deactivation destroys the window the control made";
        // The object can still be asked after Close and the loss of its site, because obj holds a
        // reference; closing ends its activity, not its life.
        std::string j = get_text(obj, DISPID_TESTCTL_JOURNAL);
        EXPECT_NE(j.find("WM_DESTROY\nClose\nSetClientSite(NULL)\n"), std::string::npos) << j;
        site_->log.clear();
    }
}

TEST_F(ControlTest, ARefusedSizeLeavesTheControlAsItWasAndUIActivationFollowsAButtonDownWithoutPosition) {
    // Set before hosting, since the control asks for its natural size during the activation.
    site_->refuse_size = true;
    IOleObjectPtr obj = create(CLSID_AfxTestCtlFirst);
    host(obj);
    EXPECT_NE(get_text(obj, DISPID_TESTCTL_JOURNAL).find("SetControlSize refused"), std::string::npos);
    HWND w = nullptr;
    IOleInPlaceObjectPtr(obj)->GetWindow(&w);
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 1) << "the size the site made it, since the site refused the natural one";
    site_->log.clear();
    // Sent rather than posted, so the whole UI activation has run and been logged by the time the
    // call returns.
    SendMessage(w, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(join(site_->log), "OnUIActivate\nSetActiveObject\nOnFocus(1)\n");
    EXPECT_EQ(GetFocus(), w);
    site_->log.clear();
    IOleInPlaceObjectPtr(obj)->UIDeactivate();
    EXPECT_EQ(join(site_->log), "OnUIDeactivate\nSetActiveObject(NULL)\n");
    // The control withdrew itself with a null active object, at which point the site released the
    // reference it had held.
    EXPECT_EQ(site_->active, nullptr);
    teardown(obj);
}

TEST_F(ControlTest, PersistenceRoundTripsDefaultsVersionsTruncationAndDirtyState) {
    IOleObjectPtr a = create(CLSID_AfxTestCtlLast);
    IPersistStreamInitPtr pa(a);
    ASSERT_EQ(pa->InitNew(), S_OK);
    // A control can be initialised once; the second call is refused and leaves it clean, as the
    // next check shows.
    EXPECT_EQ(pa->InitNew(), E_UNEXPECTED);
    EXPECT_EQ(pa->IsDirty(), S_FALSE);
    EXPECT_EQ(put(a, DISPID_TESTCTL_CAPTION, _variant_t("Hello")), S_OK);
    EXPECT_EQ(pa->IsDirty(), S_OK);
    EXPECT_EQ(put(a, DISPID_TESTCTL_NUMBER, _variant_t(LONG(42))), S_OK);
    IStreamPtr stream;
    ASSERT_EQ(rwd::com::create_memory_stream(&stream), S_OK);
    ASSERT_EQ(pa->Save(stream, FALSE), S_OK);
    EXPECT_EQ(pa->IsDirty(), S_OK) << "Save without clearing";
    ASSERT_EQ(pa->Save(stream, TRUE), S_OK);
    EXPECT_EQ(pa->IsDirty(), S_FALSE);
    ULARGE_INTEGER max{};
    ASSERT_EQ(pa->GetSizeMax(&max), S_OK);
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    // The two saves above wrote one after the other into the same stream, so it holds exactly
    // twice the size reported for one. This also shows that GetSizeMax gives the exact size here
    // rather than a loose upper bound.
    EXPECT_EQ(max.QuadPart * 2, st.cbSize.QuadPart);
    // The bytes: version 1.1, caption, number, back colour (unset).
    std::vector<BYTE> bytes(static_cast<size_t>(max.QuadPart));
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    ASSERT_GE(bytes.size(), 4u);
    // Puts the first four bytes together in little-endian order. The high word is the major
    // version and the low word the minor, so 01 00 01 00 reads as 1.1.
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, 0x00010001);

    struct Case {
        const char* name;
        // Built by cutting or patching the good bytes. Dropping the last 8 removes the number and
        // the back colour, 4 bytes each. Setting byte 2 to 2 makes the version 0x00020001, major
        // 2. Bytes 4 to 7 are the caption's length, and FF FF FF 7F claims 0x7FFFFFFF.
        std::vector<BYTE> data;
        // A stream that ends early or holds an impossible length after a good version still loads,
        // with defaults for what could not be read. A missing or unaccepted version fails the
        // load.
        HRESULT hr;
        std::string caption, number;
    } cases[] = {
        {"whole", bytes, S_OK, "Hello", "42"},
        {"ends after the caption", std::vector<BYTE>(bytes.begin(), bytes.end() - 8), S_OK, "Hello", "7"},
        {"version only", std::vector<BYTE>(bytes.begin(), bytes.begin() + 4), S_OK, "Test", "7"},
        {"empty", {}, E_FAIL, "Test", "7"},
        {"a newer major version", [&] { auto b = bytes; b[2] = 2; return b; }(), E_FAIL, "Test", "7"},
        {"a caption longer than the stream", [&] { auto b = bytes; b[4] = 0xFF; b[5] = 0xFF; b[6] = 0xFF; b[7] = 0x7F; return b; }(),
         S_OK, "Test", "7"},
        {"junk", {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3}, E_FAIL, "Test", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new control for each case, so that a value expected to be the default cannot be left
        // over from the case before.
        IOleObjectPtr b = create(CLSID_AfxTestCtlLast);
        IPersistStreamInitPtr pb(b);
        IStreamPtr s;
        ASSERT_EQ(rwd::com::create_memory_stream(&s, c.data.data(), c.data.size()), S_OK);
        EXPECT_EQ(pb->Load(s), c.hr);
        EXPECT_EQ(get_text(b, DISPID_TESTCTL_CAPTION), c.caption);
        EXPECT_EQ(get_text(b, DISPID_TESTCTL_NUMBER), c.number);
        // Holds for the failed loads too: a load that is refused does not mark the control as
        // changed.
        EXPECT_EQ(pb->IsDirty(), S_FALSE);
    }
    // IPersist::GetClassID answers the class.
    CLSID clsid{};
    EXPECT_EQ(pa->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_AfxTestCtlLast);
}

TEST_F(ControlTest, EventsArriveInOrderAndFreezingHoldsThemUntilTheLastUnfreeze) {
    IOleObjectPtr obj = create(CLSID_AfxTestCtlLast);
    IProvideClassInfo2Ptr info(obj);
    GUID events{};
    ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, DIID_DAfxTestCtlEvents);
    IConnectionPointContainerPtr cpc(obj);
    IConnectionPointPtr cp;
    ASSERT_EQ(cpc->FindConnectionPoint(events, &cp), S_OK);
    TestSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);

    // A call with n fires n pings as event 1, each with its number and a text, and then event 2
    // without arguments, so 2 gives three events.
    ASSERT_EQ(call(obj, DISPID_TESTCTL_FIREN, 2), S_OK);
    EXPECT_EQ(join(sink.events), "1(1,ping 1)\n1(2,ping 2)\n2()\n");
    sink.events.clear();

    IOleControlPtr ctl(obj);
    ctl->FreezeEvents(TRUE);
    // Freezing nests: two freezes need two unfreezes, and the held events come out at the second
    // one in their original order.
    ctl->FreezeEvents(TRUE);
    call(obj, DISPID_TESTCTL_FIREN, 1);
    ctl->FreezeEvents(FALSE);
    EXPECT_TRUE(sink.events.empty()) << "still frozen once";
    ctl->FreezeEvents(FALSE);
    EXPECT_EQ(join(sink.events), "1(1,ping 1)\n2()\n");
    std::string j = get_text(obj, DISPID_TESTCTL_JOURNAL);
    EXPECT_NE(j.find("OnFreezeEvents(1)\nOnFreezeEvents(1)\nOnFreezeEvents(0)\nOnFreezeEvents(0)\n"), std::string::npos);
    // An unbalanced unfreeze changes nothing and tells the control nothing.
    ctl->FreezeEvents(FALSE);
    EXPECT_EQ(get_text(obj, DISPID_TESTCTL_JOURNAL), j);
    sink.events.clear();

    // Past the bound, events are dropped, counted and logged at the unfreeze.
    rwd::ui::take_service_log();
    ctl->FreezeEvents(TRUE);
    call(obj, DISPID_TESTCTL_FIREN, 1100);  // 1,101 events
    ctl->FreezeEvents(FALSE);
    // 1,100 pings and the closing event make 1,101. With 77 reported as dropped, 1,024 were held.
    // The first ping is still in front, so it is the later events that are lost and not the
    // oldest.
    EXPECT_EQ(sink.events.size(), rwd::afx::kHeldEventLimit);
    EXPECT_EQ(sink.events.front(), "1(1,ping 1)");
    auto log = rwd::ui::take_service_log();
    ASSERT_EQ(log.notes.size(), 1u);
    EXPECT_NE(log.notes[0].find("77 events"), std::string::npos) << log.notes[0];
    sink.events.clear();

    // A sink that unadvises itself during an event: the firing goes on, later events miss it.
    sink.during = [&](DISPID) {
        cp->Unadvise(cookie);
        sink.during = nullptr;
    };
    call(obj, DISPID_TESTCTL_FIREN, 2);
    EXPECT_EQ(join(sink.events), "1(1,ping 1)\n");
    // Back to the test's own reference: the connection point has released the sink, even though it
    // was disconnected in the middle of a firing.
    EXPECT_EQ(sink.refs, 1u);
}

TEST_F(ControlTest, ASinkThatReleasesTheControlDuringAnEventDoesNoHarm) {
    // Taken before the control is created, so that the count at the end shows whether this one was
    // destroyed.
    long before = rwd::afx::live_control_count();
    IOleObject* raw = nullptr;
    {
        IOleObjectPtr obj = create(CLSID_AfxTestCtlLast);
        // Moves the reference out of the smart pointer without releasing it, so the hook can give
        // it up by hand at a moment of its choosing.
        raw = obj.Detach();
    }
    IConnectionPointContainerPtr cpc(raw);
    IConnectionPointPtr cp;
    cpc->FindConnectionPoint(DIID_DAfxTestCtlEvents, &cp);
    cpc = nullptr;
    TestSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
    cp->Unadvise(0);  // a bad cookie: nothing
    // Detached for the same reason: a smart pointer still holding the connection point would keep
    // a reference past the event.
    IConnectionPoint* point = cp.Detach();
    sink.during = [&](DISPID id) {
        // The check on raw makes this run for the first ping alone; the two later pings find it
        // null and nothing is released twice.
        if (id == DISPID_TESTEVT_PING && raw) {
            point->Unadvise(cookie);
            point->Release();
            raw->Release();  // the last references of the container
            raw = nullptr;
        }
    };
    IDispatch* d = nullptr;
    // This reference carries the control through the call. After the hook has let go of the others
    // it is the last one, so Invoke returns into a living object and the Release below ends it.
    raw->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 3;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(DISPID_TESTCTL_FIREN, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
    d->Release();  // the control goes now
    EXPECT_EQ(rwd::afx::live_control_count(), before);
    EXPECT_EQ(sink.refs, 1u);
}

TEST_F(ControlTest, TheInvisibleControlKeepsItsOwnWindowAndDrawsWithoutOne) {
    IOleObjectPtr obj = create(CLSID_AfxTestCtlPump);
    DWORD misc = 0;
    obj->GetMiscStatus(DVASPECT_CONTENT, &misc);
    // 0x20491 includes invisible at run time (0x400) and site first (0x20000). The test follows
    // that order by hand instead of using host, because it looks at the window before any
    // activation.
    EXPECT_EQ(misc, 0x20491u);
    site_->user_mode = false;  // design mode: it is activated and shown
    obj->SetClientSite(site_.get());
    IOleControlPtr(obj)->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE);
    EXPECT_NE(get_text(obj, DISPID_TESTCTL_JOURNAL).find("OnAmbientPropertyChange(-709) user mode 0"), std::string::npos);
    // Its window exists before activation: top-level, disabled. Posts to it arrive before, during
    // and after activation.
    HWND own = FindWindow(nullptr, "AfxTestCtl pump");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(GetParent(own), nullptr);
    EXPECT_FALSE(IsWindowEnabled(own));
    // The first of three posts: one before, one during and one after activation. Each is pumped at
    // once, and the counter must read 3 at the end, so no message is lost while the window changes
    // parents.
    PostMessage(own, kTestCtlPumpMessage, 0, 0);
    ui_.pump();
    IPersistStreamInitPtr(obj)->InitNew();
    IOleInPlaceObjectPtr ip(obj);
    site_->object = ip;
    RECT rc{10, 20, 11, 21};
    ASSERT_EQ(obj->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_.get(), 0, view_, &rc), S_OK);
    HWND w = nullptr;
    ip->GetWindow(&w);
    // Activation takes the existing window and makes it a child of the view instead of creating
    // another, so the handle stays the same throughout.
    EXPECT_EQ(w, own);
    EXPECT_EQ(GetParent(own), view_);
    EXPECT_TRUE(GetWindowLongPtr(own, GWL_STYLE) & WS_CHILD);
    PostMessage(own, kTestCtlPumpMessage, 0, 0);
    ui_.pump();
    ip->InPlaceDeactivate();
    // Unlike the other controls, whose window is destroyed here, this one gets its window back as
    // a hidden top-level one.
    EXPECT_TRUE(IsWindow(own));
    EXPECT_EQ(GetParent(own), nullptr);
    EXPECT_FALSE(IsWindowVisible(own));
    PostMessage(own, kTestCtlPumpMessage, 0, 0);
    ui_.pump();
    EXPECT_EQ(get_text(obj, DISPID_TESTCTL_PUMPED), "3");

    // IViewObject::Draw into a memory DC: the design-mode marker at the top-left, no window used.
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 40, 40);
    HGDIOBJ old = SelectObject(mem, bmp);
    // The bitmap is painted white first, so any pixel that is not white afterwards was put there
    // by Draw.
    RECT white{0, 0, 40, 40};
    FillRect(mem, &white, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    IViewObject2Ptr view(obj);
    RECTL bounds{4, 4, 36, 36};
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, mem, &bounds, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, mem, &bounds, nullptr, nullptr, 0), DV_E_DVASPECT);
    // (5,5) lies just inside the bounds, which start at 4, and shows the marker. (30,30) is inside
    // the bounds but beyond the marker, and (2,2) is outside the bounds; both must stay white.
    EXPECT_EQ(GetPixel(mem, 5, 5), RGB(0, 128, 255));
    EXPECT_EQ(GetPixel(mem, 30, 30), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(mem, 2, 2), RGB(255, 255, 255));
    // The old bitmap goes back first, because a bitmap cannot be deleted while it is selected into
    // a DC.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    obj->Close(OLECLOSE_NOSAVE);
    obj->SetClientSite(nullptr);
}

TEST_F(ControlTest, IKdxControlIsANestedInterfaceOfAllButThePlainVariant) {
    IOleObjectPtr plain = create(CLSID_AfxTestCtlPlain);
    IKdxControl* none = nullptr;
    EXPECT_EQ(plain->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    IOleObjectPtr obj = create(CLSID_AfxTestCtlFirst);
    IKdxControlPtr kdx(obj);
    ASSERT_TRUE(kdx);
    BSTR path = SysAllocString(u"SERVER@dmi|path");
    EXPECT_EQ(kdx->Init(path, 3), S_OK);
    SysFreeString(path);
    path = SysAllocString(u"fail here");
    // The journal checked below also lists this refused call, so the control writes its entry
    // whether or not Init succeeds.
    EXPECT_EQ(kdx->Init(path, 0), E_FAIL);
    SysFreeString(path);
    EXPECT_EQ(kdx->Refresh(0), S_OK);
    EXPECT_EQ(kdx->Refresh(2500), S_OK);
    std::string j = get_text(obj, DISPID_TESTCTL_JOURNAL);
    EXPECT_NE(j.find("Init(SERVER@dmi|path,3)\nInit(fail here,0)\nRefresh(0)\nRefresh(2500)\n"), std::string::npos) << j;
    // Its IDispatch is the control's own map: Init and Refresh are not reached by id.
    DISPPARAMS none_args{nullptr, nullptr, 0, 0};
    EXPECT_EQ(kdx->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none_args, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND)
        << "dispatch id 1 is the control's Caption property, not Init";
    std::u16string init = u"Init";
    // GetIDsOfNames takes writable strings, so the name is kept in a string object and its buffer
    // is passed rather than a literal.
    LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(init.data())};
    DISPID id = 0;
    EXPECT_EQ(kdx->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(ControlTest, TranslateColorTakesSystemAndRgbColoursAndTheLowBitsOfABadOne) {
    // The smallest concrete control: it answers the overrides with fixed values and never gets a
    // site, so what is tested is COleControl's own behaviour.
    class CColors : public COleControl {
    public:
        HRESULT GetClassID(LPCLSID) override { return E_NOTIMPL; }
        UINT GetUserTypeNameID() override { return 0; }
        DWORD GetMiscStatus() override { return 0; }
    };
    CColors* c = new CColors;
    struct Case {
        // A top byte of 0x80 marks a system colour, whose index is in the low bits. Other top
        // bytes are dropped: 0x01123456 becomes 0x00123456, and 0xFF00FF00 becomes 0x0000FF00.
        OLE_COLOR in;
        COLORREF out;
    } cases[] = {
        {0x00123456, 0x00123456},
        {0x80000000u | COLOR_WINDOW, GetSysColor(COLOR_WINDOW)},
        {0x80000000u | COLOR_BTNFACE, GetSysColor(COLOR_BTNFACE)},
        {0x01123456, 0x00123456},
        {0xFF00FF00, 0x0000FF00},
    };
    for (const Case& k : cases) EXPECT_EQ(c->TranslateColor(k.in), k.out) << std::hex << k.in;
    // Unset, the back colour is the ambient one (no site: the window colour).
    EXPECT_EQ(c->GetBackColor(), 0x80000000u | COLOR_WINDOW);
    EXPECT_EQ(c->AmbientUserMode(), TRUE);
    // Gives back the reference the object was created with, in place of a delete.
    c->ExternalRelease();
}

TEST_F(ControlTest, APutOfABadColourIsRefusedAndStockPropertiesPersist) {
    IOleObjectPtr obj = create(CLSID_AfxTestCtlLast);
    IPersistStreamInitPtr(obj)->InitNew();
    // The top byte 0x01 is neither plain RGB nor a system colour. TranslateColor would drop it,
    // but the property refuses it, and the next check shows that the colour is still the default.
    EXPECT_EQ(put(obj, DISPID_BACKCOLOR, _variant_t(LONG(0x01000000))), DISP_E_EXCEPTION);
    EXPECT_EQ(get_text(obj, DISPID_BACKCOLOR), std::to_string(0x80000000u | COLOR_WINDOW));
    EXPECT_EQ(put(obj, DISPID_BACKCOLOR, _variant_t(LONG(0x00FF0000))), S_OK);
    IStreamPtr s;
    rwd::com::create_memory_stream(&s);
    IPersistStreamInitPtr(obj)->Save(s, TRUE);
    LARGE_INTEGER zero{};
    // Saving left the stream's position at its end, so it has to go back to the start or Load
    // would find nothing.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    IOleObjectPtr other = create(CLSID_AfxTestCtlLast);
    ASSERT_EQ(IPersistStreamInitPtr(other)->Load(s), S_OK);
    EXPECT_EQ(get_text(other, DISPID_BACKCOLOR), std::to_string(0x00FF0000));
}

TEST_F(ControlTest, TheModuleUnloadsOnceItsControlsAreGone) {
    // Points into the module's code, so it must not be called once the module has been freed
    // below.
    auto can_unload = afx_test::proc<PFN_DLLCANUNLOADNOW>(module_, "DllCanUnloadNow");
    {
        // Created in a block of its own, so the smart pointer has released the control before the
        // module is asked again whether it can unload.
        IOleObjectPtr obj = create(CLSID_AfxTestCtlFirst);
        host(obj);
        EXPECT_EQ(can_unload(), S_FALSE);
        teardown(obj);
    }
    EXPECT_EQ(site_->refs, 1u) << "the control released every site pointer";
    EXPECT_EQ(can_unload(), S_OK);
    // Two holds have to go: the fixture's, dropped here, and the one made by creating the object,
    // dropped by CoFreeUnusedLibraries. Clearing module_ keeps TearDown from freeing it a second
    // time.
    FreeLibrary(module_);
    module_ = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandle("AfxTestCtl"), nullptr);
}

// Searches depth first, each child before its own children, and returns the first match or null.
// GetDlgItem looks at direct children alone, while the edit sits inside a page within the sheet.
HWND find_by_id(HWND root, int id) {
    for (HWND c = GetWindow(root, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND d = find_by_id(c, id)) return d;
    }
    return nullptr;
}

TEST_F(ControlTest, ThePropertiesVerbOpensTheFrameWhoseOkWritesTheCaptionAndCancelWritesNothing) {
    IOleObjectPtr obj = create(CLSID_AfxTestCtlFirst);
    host(obj);
    HWND w = nullptr;
    IOleInPlaceObjectPtr(obj)->GetWindow(&w);
    // Lets the first painting finish, so that the update region checked after the dialog can only
    // come from the new caption.
    ui_.pump();
    RECT rc{10, 20, 11, 21};
    // Handed over before the verb is run, because DoVerb does not return until the property sheet
    // closes; the function does its work while the sheet is up.
    ui_.while_modal([&](HWND sheet) {
        EXPECT_NE(UiDriver::dump(sheet).find("General"), std::string::npos) << UiDriver::dump(sheet);
        HWND apply = GetDlgItem(sheet, IDC_PS_APPLYNOW);
        ASSERT_NE(apply, nullptr);
        EXPECT_FALSE(IsWindowEnabled(apply));
        HWND edit = find_by_id(sheet, kTestPageCaptionEdit);
        ASSERT_NE(edit, nullptr);
        char text[64] = {};
        GetWindowText(edit, text, sizeof text);
        EXPECT_STREQ(text, "Test");
        SetFocus(edit);
        // Selects the whole text, so that typing replaces the caption instead of adding to it.
        SendMessage(edit, EM_SETSEL, 0, -1);
        ui_.type("Renamed");
        ui_.pump();
        GetWindowText(edit, text, sizeof text);
        EXPECT_STREQ(text, "Renamed");
        EXPECT_TRUE(IsWindowEnabled(apply)) << "an edit enables Apply";
        // Enter presses the sheet's default button, OK, which writes the caption and ends the
        // modal loop.
        ui_.press_enter();
    });
    EXPECT_EQ(obj->DoVerb(OLEIVERB_PROPERTIES, nullptr, site_.get(), 0, view_, &rc), S_OK);
    EXPECT_EQ(get_text(obj, DISPID_TESTCTL_CAPTION), "Renamed");
    RECT dirty{};
    // Looked at before the next pump, which would paint the window and empty its update region.
    EXPECT_TRUE(GetUpdateRect(w, &dirty, FALSE)) << "the new caption is to be painted";
    ui_.pump();

    ui_.while_modal([&](HWND sheet) {
        HWND edit = find_by_id(sheet, kTestPageCaptionEdit);
        SetFocus(edit);
        SendMessage(edit, EM_SETSEL, 0, -1);
        ui_.type("Other");
        ui_.pump();
        // Escape cancels the sheet although the edit has been changed, so the caption must still
        // be the one from the first round.
        ui_.press_escape();
    });
    EXPECT_EQ(obj->DoVerb(OLEIVERB_PROPERTIES, nullptr, site_.get(), 0, view_, &rc), S_OK);
    EXPECT_EQ(get_text(obj, DISPID_TESTCTL_CAPTION), "Renamed") << "Cancel writes nothing";
    teardown(obj);
}

TEST_F(ControlTest, TheDrawnControlIsReadable) {
    IOleObjectPtr obj = create(CLSID_AfxTestCtlFirst);
    host(obj);
    put(obj, DISPID_TESTCTL_CAPTION, _variant_t("Rackwarden test control"));
    ui_.pump();
    // The picture goes beside the module directory for a person to look at. The test itself checks
    // that it could be written and that the view gives pixels, not what they show.
    std::string png = (std::filesystem::path(RWD_TEST_MODULE_DIR).parent_path() / "test_control.png").string();
    ASSERT_TRUE(rwd::ui::snapshot(view_, png));
    auto px = rwd::ui::snapshot_pixels(view_);
    ASSERT_FALSE(px.empty());
    teardown(obj);
}

}  // namespace

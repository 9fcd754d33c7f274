// The DMI link against a small in-process stand-in for the automation control, registered in the
// test process under DMIMgmtNode's and DMIRow's class ids: what the real stack cannot be made to do
// on demand (a server fault on Attributes, a value that comes back empty, a node that cannot be
// created, a row whose Read answers FALSE). Everything else runs over the real stack (link_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <type_traits>

#include "automation/class_ids.h"
#include "com/activation.h"
#include "com/enum.h"
#include "dmi_link.h"
#include "dmi_path.h"
#include "kdxcore/kdxcore_defs.h"
#include "site/testing/temp_site.h"

namespace {

// What the stand-in does, set by each case (each case is its own process).
struct Script {
    int attributeFaults = 0;     // get_Attributes answers RPC_E_SERVERFAULT this many times first
    bool emptyValue = false;     // get_Value gives VT_EMPTY
    bool rowReadFails = false;   // Read answers FALSE
    bool nodeFails = false;      // creating DMIMgmtNode fails
    // Faulted calls count too: one fault and one good answer make 2.
    int attributesCalls = 0;
    // Tells a row the link has kept (the count stays) from one it reads again.
    int rowReads = 0;
    VARIANT preset{};            // what the last get_Value found in its out VARIANT on entry
};
Script g_script;

// IUnknown and IDispatch of a stand-in object with one dual interface.
template <class Dual, const IID& Iid>
class Fake : public Dual {
public:
    // Release deletes through this class, so the destructor has to be virtual for the derived
    // object to be destroyed whole.
    virtual ~Fake() = default;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // A dual interface derives from IDispatch and so from IUnknown, which lets one pointer
        // serve all three ids. Other ids get a null pointer and E_NOINTERFACE.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDispatch) || IsEqualGUID(riid, Iid)) {
            *ppv = static_cast<Dual*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is copied first, because refs_ is gone once the object has deleted itself.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    // With no type information, no names and no Invoke, the objects can be driven through their
    // vtable only.
    HRESULT GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

private:
    // The creator holds the first reference. That is why the getters below can hand out a plain
    // new object: its reference passes to the caller, who releases it.
    std::atomic<ULONG> refs_{1};
};

// Members the link never calls, and members that give one fixed answer.
#define FAKE_UNUSED(name, ...) \
    STDMETHOD(name)(__VA_ARGS__) override { return E_NOTIMPL; }
// For getters whose answer is a constant and leaves no trace in g_script.
#define FAKE_ANSWER(name, type, value) \
    STDMETHOD(name)(type* out) override {   \
        *out = value;                       \
        return S_OK;                        \
    }

class FakeAttribute : public Fake<IDualAttribute, IID_IDualAttribute> {
public:
    STDMETHOD(get_Value)(VARIANT* v) override {
        // Saved before either answer overwrites it, so a test can see what the link had put there.
        g_script.preset = *v;  // a VT_I4 preset holds no resource
        if (g_script.emptyValue) {
            v->vt = VT_EMPTY;
        } else {
            // The test expects this number as the text "42", so turning it into text is the link's
            // work.
            v->vt = VT_I4;
            v->lVal = 42;
        }
        return S_OK;
    }
    FAKE_ANSWER(get_IsEnumeration, VARIANT_BOOL, VARIANT_FALSE)
    FAKE_UNUSED(get_Path, BSTR*)
    FAKE_UNUSED(put_Path, BSTR)
    FAKE_UNUSED(get_Access, LONG*)
    FAKE_UNUSED(put_Access, LONG)
    FAKE_UNUSED(get_Description, BSTR*)
    FAKE_UNUSED(put_Description, BSTR)
    FAKE_UNUSED(get_Name, BSTR*)
    FAKE_UNUSED(put_Name, BSTR)
    FAKE_UNUSED(get_Pragma, BSTR*)
    FAKE_UNUSED(put_Pragma, BSTR)
    FAKE_UNUSED(get_Type, LONG*)
    FAKE_UNUSED(put_Type, LONG)
    FAKE_UNUSED(get_id, LONG*)
    FAKE_UNUSED(put_id, LONG)
    FAKE_UNUSED(get_MaxSize, LONG*)
    FAKE_UNUSED(put_MaxSize, LONG)
    FAKE_UNUSED(get_Enumerations, IDualColEnumerations**)
    FAKE_UNUSED(putref_Enumerations, IDualColEnumerations*)
    FAKE_UNUSED(get_Storage, LONG*)
    FAKE_UNUSED(put_Storage, LONG)
    FAKE_UNUSED(put_Value, VARIANT)
    FAKE_UNUSED(put_IsEnumeration, VARIANT_BOOL)
    FAKE_UNUSED(get_IsKey, VARIANT_BOOL*)
    FAKE_UNUSED(put_IsKey, VARIANT_BOOL)
    FAKE_UNUSED(Read, VARIANT, VARIANT, VARIANT_BOOL*)
    FAKE_UNUSED(Write, VARIANT, VARIANT, VARIANT_BOOL*)
};

class FakeAttributes : public Fake<IDualColAttributes, IID_IDualColAttributes> {
public:
    // The index is ignored: whichever attribute is asked for, a new one is made and its first
    // reference goes to the caller.
    STDMETHOD(get_Item)(VARIANT, IDualAttribute** out) override {
        *out = new FakeAttribute;
        return S_OK;
    }
    FAKE_UNUSED(Add, IDualAttribute*, LONG*)
    FAKE_UNUSED(Remove, VARIANT, LONG*)
    STDMETHOD(RemoveAll)() override { return E_NOTIMPL; }
    FAKE_UNUSED(get_Count, LONG*)
    FAKE_UNUSED(get__NewEnum, IUnknown**)
    FAKE_UNUSED(get__Item, VARIANT, IDualAttribute**)
};

class FakeRow : public Fake<IDualRow, IID_IDualRow> {
public:
    // Keys and attribute list are ignored. A failed read still returns S_OK and shows in ok alone,
    // so a caller that looked just at the HRESULT would take the row as read.
    STDMETHOD(Read)(VARIANT, VARIANT, VARIANT_BOOL* ok) override {
        ++g_script.rowReads;
        *ok = g_script.rowReadFails ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    STDMETHOD(get_Attributes)(IDualColAttributes** out) override {
        // Counted before the fault check, so each attempt shows. With attributeFaults at 1, the
        // first call brings it to 0 and fails, the second succeeds, and the count ends at 2.
        ++g_script.attributesCalls;
        if (g_script.attributeFaults > 0) {
            --g_script.attributeFaults;
            *out = nullptr;
            return RPC_E_SERVERFAULT;
        }
        *out = new FakeAttributes;
        return S_OK;
    }
    FAKE_UNUSED(putref_Attributes, IDualColAttributes*)
    FAKE_UNUSED(get_id, LONG*)
    FAKE_UNUSED(put_id, LONG)
    FAKE_UNUSED(get_Path, BSTR*)
    FAKE_UNUSED(put_Path, BSTR)
    FAKE_UNUSED(get_KeyList, IDualColAttributes**)
    FAKE_UNUSED(putref_KeyList, IDualColAttributes*)
    FAKE_UNUSED(Write, VARIANT, VARIANT, VARIANT_BOOL*)
};

// Two groups of component 2: the second one's id cannot be read.
class FakeGroup : public Fake<IDualGroup, IID_IDualGroup> {
public:
    // idFails affects the id and the choice of name; name and class string still answer, so the
    // group can be listed without its id. The two names let a test tell the groups apart.
    explicit FakeGroup(bool idFails) : idFails_(idFails) {}
    STDMETHOD(get_id)(LONG* id) override {
        if (idFails_) return RPC_E_SERVERFAULT;
        *id = 7;
        return S_OK;
    }
    STDMETHOD(get_Name)(BSTR* out) override { return Text(idFails_ ? u"Unnumbered" : u"Numbered", out); }
    STDMETHOD(get_ClassString)(BSTR* out) override { return Text(u"Orvik|Fake Group|001", out); }
    FAKE_UNUSED(put_id, LONG)
    FAKE_UNUSED(put_Name, BSTR)
    FAKE_UNUSED(put_Pragma, BSTR)
    FAKE_UNUSED(get_Pragma, BSTR*)
    FAKE_UNUSED(put_Description, BSTR)
    FAKE_UNUSED(get_Description, BSTR*)
    FAKE_UNUSED(get_Path, BSTR*)
    FAKE_UNUSED(put_Path, BSTR)
    FAKE_UNUSED(get_Rows, IDualColRows**)
    FAKE_UNUSED(putref_Rows, IDualColRows*)
    FAKE_UNUSED(get_Attributes, IDualColAttributes**)
    FAKE_UNUSED(putref_Attributes, IDualColAttributes*)
    FAKE_UNUSED(put_ClassString, BSTR)
    FAKE_UNUSED(put_IsTable, VARIANT_BOOL)
    FAKE_UNUSED(get_IsTable, VARIANT_BOOL*)
    FAKE_UNUSED(get_Keys, IDualColAttributes**)
    FAKE_UNUSED(putref_Keys, IDualColAttributes*)
    FAKE_UNUSED(Read, VARIANT, VARIANT, VARIANT_BOOL*)
    FAKE_UNUSED(Write, VARIANT, VARIANT, VARIANT_BOOL*)

private:
    // SysAllocString makes a copy that the caller frees. The cast needs OLECHAR to be 16 bits
    // wide, like char16_t.
    static HRESULT Text(const char16_t* text, BSTR* out) {
        *out = SysAllocString(reinterpret_cast<const OLECHAR*>(text));
        return S_OK;
    }
    bool idFails_;
};

class FakeGroups : public Fake<IDualColGroups, IID_IDualColGroups> {
public:
    // Must agree with the number of items the enumerator below is made from.
    FAKE_ANSWER(get_Count, LONG, 2)
    STDMETHOD(get__NewEnum)(IUnknown** out) override {
        VARIANT items[2];
        for (int i = 0; i < 2; ++i) {
            items[i].vt = VT_DISPATCH;
            // The first group answers with id 7, the second fails. Each VARIANT takes over the
            // first reference of its group.
            items[i].pdispVal = new FakeGroup(i == 1);
        }
        IEnumVARIANT* e = nullptr;
        // The local VARIANTs are cleared whether or not the enumerator was made, which gives up
        // the references held here, and the result is passed on as it came.
        const HRESULT hr = rwd::com::make_enum_variant(items, nullptr, &e);
        for (VARIANT& v : items) VariantClear(&v);
        *out = e;
        return hr;
    }
    FAKE_UNUSED(Add, VARIANT, LONG*)
    FAKE_UNUSED(Remove, VARIANT, LONG*)
    FAKE_UNUSED(RemoveAll)
    FAKE_UNUSED(get_Item, VARIANT, IDualGroup**)
    FAKE_UNUSED(get__Item, VARIANT, IDualGroup**)
};

class FakeComponent : public Fake<IDualComponent, IID_IDualComponent> {
public:
    // The same number that FakeComponents accepts as its key.
    FAKE_ANSWER(get_id, LONG, 2)
    STDMETHOD(get_Groups)(IDualColGroups** out) override {
        *out = new FakeGroups;
        return S_OK;
    }
    FAKE_UNUSED(put__id, LONG)
    FAKE_UNUSED(get__id, LONG*)
    FAKE_UNUSED(put_id, LONG)
    FAKE_UNUSED(put_Name, BSTR)
    FAKE_UNUSED(get_Name, BSTR*)
    FAKE_UNUSED(put_Pragma, BSTR)
    FAKE_UNUSED(get_Pragma, BSTR*)
    FAKE_UNUSED(put_Description, BSTR)
    FAKE_UNUSED(get_Description, BSTR*)
    FAKE_UNUSED(get_Path, BSTR*)
    FAKE_UNUSED(putref_Groups, IDualColGroups*)
    FAKE_UNUSED(get_ExactMatch, VARIANT_BOOL*)
    FAKE_UNUSED(put_ExactMatch, VARIANT_BOOL)
    FAKE_UNUSED(get_Languages, IDualColLanguages**)
    FAKE_UNUSED(Read, VARIANT, VARIANT, VARIANT_BOOL*)
    FAKE_UNUSED(Write, VARIANT, VARIANT, VARIANT_BOOL*)
};

class FakeComponents : public Fake<IDualColComponents, IID_IDualColComponents> {
public:
    STDMETHOD(get_Item)(VARIANT key, IDualComponent** out) override {
        *out = nullptr;
        // Component 2 is the one that exists, and it is found by a VT_I4 key: a text key or
        // another number gets E_INVALIDARG and a null pointer.
        if (key.vt != VT_I4 || key.lVal != 2) return E_INVALIDARG;
        *out = new FakeComponent;
        return S_OK;
    }
    FAKE_ANSWER(get_Count, LONG, 1)
    FAKE_UNUSED(Add, VARIANT, LONG*)
    FAKE_UNUSED(Remove, VARIANT, LONG*)
    FAKE_UNUSED(RemoveAll)
    FAKE_UNUSED(get__NewEnum, IUnknown**)
    FAKE_UNUSED(get__Item, VARIANT, IDualComponent**)
};

class FakeNode : public Fake<IDualMgmtNode, IID_IDualMgmtNode> {
public:
    // Accepts whatever path it is given, so a CheckConnection that fails in these cases does not
    // fail here.
    STDMETHOD(Connect)(BSTR*, VARIANT_BOOL* ok) override {
        *ok = VARIANT_TRUE;
        return S_OK;
    }
    // The node reports itself connected from the moment it exists, even before Connect.
    FAKE_ANSWER(get_IsConnected, VARIANT_BOOL, VARIANT_TRUE)
    FAKE_ANSWER(Disconnect, VARIANT_BOOL, VARIANT_TRUE)
    FAKE_UNUSED(get_RPC, BSTR*)
    FAKE_UNUSED(put_RPC, BSTR)
    FAKE_UNUSED(get_Transport, BSTR*)
    FAKE_UNUSED(put_Transport, BSTR)
    FAKE_UNUSED(get_NetWorkAddress, BSTR*)
    FAKE_UNUSED(put_NetWorkAddress, BSTR)
    FAKE_UNUSED(get_Path, BSTR*)
    FAKE_UNUSED(get__Path, BSTR*)
    STDMETHOD(get_Components)(IDualColComponents** out) override {
        *out = new FakeComponents;
        return S_OK;
    }
    FAKE_UNUSED(putref_Components, IDualColComponents*)
    FAKE_UNUSED(get_EventFilter, IDualEventFilter**)
    FAKE_UNUSED(putref_EventFilter, IDualEventFilter*)
    FAKE_UNUSED(get_Description, BSTR*)
    FAKE_UNUSED(get_Version, BSTR*)
    FAKE_UNUSED(get_Language, BSTR*)
    FAKE_UNUSED(put_Language, BSTR)
    FAKE_UNUSED(Read, VARIANT, VARIANT, VARIANT_BOOL*)
    FAKE_UNUSED(Write, VARIANT, VARIANT, VARIANT_BOOL*)
    FAKE_UNUSED(GetComponentByClassString, BSTR*, IDualColComponents**)
};

// The class object of one stand-in class.
template <class Object>
class FakeFactory : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }  // static: lives for the process
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The type test keeps the failure to the node: rows can still be created while nodeFails
        // is set.
        if (std::is_same_v<Object, FakeNode> && g_script.nodeFails) return E_OUTOFMEMORY;
        Object* o = new Object;
        // The new object starts at 1 and QueryInterface makes it 2; the Release then leaves the
        // caller's one. If the interface is refused, the same Release brings the count to 0 and
        // deletes the object.
        HRESULT hr = o->QueryInterface(riid, ppv);
        o->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

class CoreLinkFake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoRegisterClassObject(DmiClass_DMIMgmtNode.clsid, &node_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookies_[0]),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(DmiClass_DMIRow.clsid, &row_, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookies_[1]),
                  S_OK);
    }
    void TearDown() override {
        // A cookie is still 0 if SetUp stopped before its registration. Revoking has to come
        // before CoUninitialize, and while the factories, members of the fixture, still exist.
        for (DWORD c : cookies_)
            if (c) CoRevokeClassObject(c);
        CoUninitialize();
    }

    // A link connected to the stand-in's node, and one read of the row's attribute 1.
    HRESULT ReadOnce(CKdxDmiLink& link, CString& text) {
        // The order matters: first the node, then its connection, then a path tied to the same
        // link. Calling this again on one link shows what the link has kept from the first time.
        link.CreateNode();
        EXPECT_EQ(link.CheckConnection(kPath), S_OK);
        CKdxDmiPath path(kPath, &link);
        return link.ReadAttributeText(path, 1, text);
    }

    static constexpr const char* kPath = "dce|tcp/ip|127.0.0.1|2|3|1=\"1\"";
    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    FakeFactory<FakeNode> node_;
    FakeFactory<FakeRow> row_;
    DWORD cookies_[2] = {};
};

TEST_F(CoreLinkFake, AServerFaultOnAttributesIsAskedOnceMore) {
    g_script.attributeFaults = 1;
    CKdxDmiLink link;
    CString text;
    EXPECT_EQ(ReadOnce(link, text), S_OK);
    EXPECT_EQ(std::string(text), "42");
    EXPECT_EQ(g_script.attributesCalls, 2);
    // The value loaded with the row was asked for with the marker, untouched on its way.
    EXPECT_EQ(g_script.preset.vt, VT_I4);
    EXPECT_EQ(g_script.preset.lVal, DMI_CACHED_VALUE_MARKER);
}

TEST_F(CoreLinkFake, ASecondServerFaultFailsTheReadAndIsNoLoss) {
    // Two faults use up the first try and its one repeat, so the error itself comes back and the
    // text keeps its old value.
    g_script.attributeFaults = 2;
    CKdxDmiLink link;
    CString text = "untouched";
    EXPECT_EQ(ReadOnce(link, text), RPC_E_SERVERFAULT);
    EXPECT_EQ(std::string(text), "untouched");
    EXPECT_EQ(g_script.attributesCalls, 2);  // asked once more, not again
    EXPECT_FALSE(KdxConnectionLost());
    // The next read goes on with the row the request has.
    EXPECT_EQ(ReadOnce(link, text), S_OK);
    EXPECT_EQ(g_script.rowReads, 1);
}

TEST_F(CoreLinkFake, AnEmptyValueIsAnEmptyText) {
    g_script.emptyValue = true;
    CKdxDmiLink link;
    CString text = "untouched";
    // VT_EMPTY counts as a successful read, so the old text has to be replaced by an empty one. A
    // failed read leaves it alone.
    EXPECT_EQ(ReadOnce(link, text), S_OK);
    EXPECT_EQ(std::string(text), "");
}

TEST_F(CoreLinkFake, ARowWhoseReadAnswersFalseIsNotKept) {
    g_script.rowReadFails = true;
    CKdxDmiLink link;
    CString text = "untouched";
    // FakeRow answers S_OK with a false flag, and the link has to turn that into E_FAIL. The row
    // must stay out of the cache, or a later read could take it as loaded; attributesCalls at 0
    // shows that its attributes were not asked for.
    EXPECT_EQ(ReadOnce(link, text), E_FAIL);
    EXPECT_EQ(link.CachedRowCount(), 0u);
    EXPECT_EQ(g_script.attributesCalls, 0);
    EXPECT_FALSE(KdxConnectionLost());
}

TEST_F(CoreLinkFake, NoNodeFailsEveryCheckWithoutALoss) {
    g_script.nodeFails = true;
    CKdxDmiLink link;
    link.CreateNode();
    // Neither the full path nor the short a|b gets past the missing node; both give the same
    // E_FAIL.
    EXPECT_EQ(link.CheckConnection(kPath), E_FAIL);
    EXPECT_EQ(link.CheckConnection("a|b"), E_FAIL);
    link.CreateNode();  // a second try that fails again changes nothing
    EXPECT_EQ(link.CheckConnection(kPath), E_FAIL);
    EXPECT_FALSE(link.IsNodeConnected());
    // Failing to create an object in this process is not a broken connection, so the lost state
    // stays clear.
    EXPECT_FALSE(KdxConnectionLost());
}

// A group whose id cannot be read is still listed, its path ending in group 0; the arrays stay parallel.
TEST_F(CoreLinkFake, AGroupWithoutAReadableIdIsListedAsGroupZero) {
    CKdxDmiLink link;
    link.CreateNode();
    ASSERT_EQ(link.CheckConnection(kPath), S_OK);
    KdxTextColumn classes, names, paths;
    ASSERT_EQ(link.EnumerateGroups("dce|tcp/ip|127.0.0.1|2", classes, names, paths), S_OK);
    // The sizes are asserted, not just expected, because the checks below index all three columns.
    // Index 0 is the group with id 7 and index 1 the one whose get_id fails, in the enumerator's
    // order.
    ASSERT_EQ(paths.size(), 2u);
    ASSERT_EQ(classes.size(), 2u);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(std::string(CString(paths[0])), "dce|tcp/ip|127.0.0.1|2|7");
    EXPECT_EQ(std::string(CString(paths[1])), "dce|tcp/ip|127.0.0.1|2|0");
    EXPECT_EQ(std::string(CString(names[1])), "Unnumbered");
    EXPECT_EQ(std::string(CString(classes[1])), "Orvik|Fake Group|001");
}

}  // namespace

// The automation control as its clients see it: a program that knows only the COM runtime and the
// object model's interfaces. The staged PyxDmiEngine.so is registered into a temporary two-machine
// site with regsvr (a process), and a test thread with its own apartment creates
// "PyxDmiEngine.DMIMgmtNode" by its program identifier, connects it to "local" (CONSOLE's dmispd over
// the local socket) and to SERVER (over TCP), and walks components, groups, rows and attributes
// through the collections and their enumerators, reads, writes and reads back a value, adds a table
// row and removes it, and installs and removes a component, all through the dual interfaces; one
// case makes a short walk through late binding (GetIDsOfNames and Invoke) only.
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "automation/dual_attribute.h"
#include "automation/dual_col_attributes.h"
#include "automation/dual_collections.h"
#include "automation/dual_row.h"
#include "base/text.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/enum.h"
#include "com/variant.h"
#include "provider_site.h"

namespace {

using engine_test::ProviderSite;
namespace rack = engine_test::rack;

// An interface pointer released at the end of its scope.
template <class I>
class Ref {
public:
    Ref() = default;
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Moving hands over the reference without AddRef or Release and leaves the source empty. With
    // copying deleted, this is what lets Refs be returned by value and kept in a std::vector.
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        // Without the self-check, moving a Ref onto itself would release its pointer and then keep
        // using it.
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    // Whatever the Ref still holds is released before its address goes to the callee, so one
    // variable can serve several calls in a row, as e does in the walk test. A raw pointer
    // obtained earlier from get() must not be used after this.
    I** out() {
        reset();
        return &p_;
    }
    // For QueryInterface and CoCreateInstance. The cast drops the type, so the interface
    // identifier passed beside it has to be the one of I; the compiler cannot check this.
    void** vout() { return reinterpret_cast<void**>(out()); }
    void reset() {
        if (p_) p_->Release();
        // Cleared so that the destructor, or a second reset, does not release the same reference
        // again.
        p_ = nullptr;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    I* p_ = nullptr;
};

// A VARIANT that clears itself.
struct Var {
    VARIANT v;
    // VariantInit sets VT_EMPTY, so VariantClear in the destructor is valid even when nothing was
    // ever stored. It is also the empty state that ValueOf passes to ask for a read.
    Var() { VariantInit(&v); }
    explicit Var(LONG n) : Var() {
        v.vt = VT_I4;
        v.lVal = n;
    }
    explicit Var(const std::string& text) : Var() {
        v.vt = VT_BSTR;
        // The new BSTR belongs to the variant; VariantClear frees it.
        v.bstrVal = rwd::com::bstr_from_utf8(text);
    }
    explicit Var(IDispatch* p) : Var() {
        v.vt = VT_DISPATCH;
        v.pdispVal = p;
        // VariantClear will release the pointer, so the variant takes a reference of its own and
        // the caller's stays untouched. p must not be null.
        p->AddRef();
    }
    static Var Missing() {
        Var m;
        m.v.vt = VT_ERROR;
        m.v.scode = DISP_E_PARAMNOTFOUND;
        return m;
    }
    // Starts empty and swaps, so the source ends as VT_EMPTY and its destructor frees nothing.
    Var(Var&& o) noexcept : Var() { std::swap(v, o.v); }
    Var(const Var&) = delete;
    Var& operator=(Var&& o) noexcept {
        // The old content moves into the source and is freed when that is destroyed. For a
        // temporary, as in "count = Invoke(...)", that is at the end of the statement.
        std::swap(v, o.v);
        return *this;
    }
    // Frees an owned BSTR or releases an owned interface. For a VT_BYREF variant, VariantClear
    // leaves the referenced data alone, so LateBoundWalk frees its path string itself.
    ~Var() { VariantClear(&v); }
    // The copy is bitwise: no string is duplicated and no reference added. This Var stays the
    // owner and must outlive the call, which a temporary in the argument list does.
    operator VARIANT() const { return v; }  // by value, as the dual methods take it
    // A variant of another type reads as "", so a wrong type shows up as a failed text comparison
    // rather than as a bad pointer.
    std::string text() const { return v.vt == VT_BSTR ? rwd::com::bstr_to_utf8(v.bstrVal) : std::string(); }
};

std::string Take(BSTR b) {
    // Copies the characters before the BSTR is freed. It is meant for strings returned through an
    // out parameter, which the caller owns.
    std::string s = rwd::com::bstr_to_utf8(b);
    SysFreeString(b);
    return s;
}

// A BSTR that the caller keeps (for the members that take a text by reference).
struct Text {
    BSTR b;
    explicit Text(const std::string& s) : b(rwd::com::bstr_from_utf8(s)) {}
    // Connect receives the address of b, so a Text has to live until that call returns; the string
    // b holds then is freed here.
    ~Text() { SysFreeString(b); }
};

// The elements of a collection's enumerator, each as interface I (through QueryInterface on the
// element's IDispatch).
template <class I>
std::vector<Ref<I>> Enumerate(IUnknown* unknown, REFIID iid) {
    std::vector<Ref<I>> out;
    Ref<IEnumVARIANT> e;
    EXPECT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, e.vout()), S_OK);
    if (!e) return out;
    for (;;) {
        // The array is deliberately not initialized: Next fills the first fetched entries, and
        // only those are read and cleared below.
        VARIANT item[2];
        ULONG fetched = 0;
        // Asking for two at a time covers full and partial batches. With three elements the first
        // call gives S_OK and 2, the second S_FALSE and 1; with four, a third call gives S_FALSE
        // and 0.
        const HRESULT hr = e->Next(2, item, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            EXPECT_EQ(item[i].vt, VT_DISPATCH);
            Ref<I> element;
            // An element that is null or no object still adds an empty Ref to the result, so the
            // size matches what the enumerator delivered. Callers therefore test each Ref before
            // using it.
            if (item[i].vt == VT_DISPATCH && item[i].pdispVal) {
                EXPECT_EQ(item[i].pdispVal->QueryInterface(iid, element.vout()), S_OK);
            }
            // Releases the reference that came with the variant; element keeps the separate one it
            // got from QueryInterface.
            VariantClear(&item[i]);
            out.push_back(std::move(element));
        }
        // Tested only after the batch is stored, because the last elements can arrive together
        // with S_FALSE.
        if (hr != S_OK) break;
    }
    return out;
}

class AutomationClient : public ProviderSite {
protected:
    void SetUp() override {
        ProviderSite::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the engine would be registered into a site that was not fully set up.
        if (HasFatalFailure()) return;
        RegisterEngine();
    }


    // A new object of the module by its program identifier, as interface I.
    template <class I>
    static Ref<I> Create(const char16_t* progId, REFIID iid) {
        Ref<I> out;
        CLSID clsid{};
        // EXPECT instead of ASSERT, since ASSERT needs a function returning void. On failure the
        // Ref stays empty and the caller has to test it.
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << rwd::utf16_to_utf8(progId);
        // An in-process server is loaded into the test's own process, and the calling thread must
        // have entered an apartment, so the tests call this inside InApartment.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out.vout()), S_OK)
            << rwd::utf16_to_utf8(progId);
        return out;
    }

    // A management node connected to path.
    static Ref<IDualMgmtNode> Connected(const std::string& path) {
        Ref<IDualMgmtNode> node = Create<IDualMgmtNode>(u"PyxDmiEngine.DMIMgmtNode", IID_IDualMgmtNode);
        if (!node) return node;
        Text p(path);
        // Starts as VARIANT_FALSE so that a Connect that returns S_OK without writing its result
        // still fails the check. A refused connection is recorded as a failure, but the node is
        // returned all the same; a non-null result proves only that it was created.
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(node->Connect(&p.b, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE) << path;
        VARIANT_BOOL connected = VARIANT_FALSE;
        EXPECT_EQ(node->get_IsConnected(&connected), S_OK);
        EXPECT_EQ(connected, VARIANT_TRUE);
        return node;
    }

    // The group of a component of a connected node, found by ids through the collections' Item.
    static Ref<IDualGroup> GroupOf(IDualMgmtNode* node, DWORD comp, DWORD group) {
        // Returned empty as soon as a step yields no object. The component and both collections
        // are released on return, so the caller goes on with the group while holding just the
        // node.
        Ref<IDualGroup> out;
        Ref<IDualColComponents> comps;
        EXPECT_EQ(node->get_Components(comps.out()), S_OK);
        if (!comps) return out;
        Ref<IDualComponent> c;
        EXPECT_EQ(comps->get_Item(Var(static_cast<LONG>(comp)), c.out()), S_OK);
        if (!c) return out;
        Ref<IDualColGroups> groups;
        EXPECT_EQ(c->get_Groups(groups.out()), S_OK);
        if (!groups) return out;
        EXPECT_EQ(groups->get_Item(Var(static_cast<LONG>(group)), out.out()), S_OK);
        return out;
    }

    // The first row of a group's Rows collection (a scalar group's only row).
    static Ref<IDualRow> OnlyRow(IDualGroup* group) {
        Ref<IDualRow> row;
        Ref<IDualColRows> rows;
        EXPECT_EQ(group->get_Rows(rows.out()), S_OK);
        if (!rows) return row;
        Ref<IUnknown> e;
        EXPECT_EQ(rows->get__NewEnum(e.out()), S_OK);
        if (!e) return row;
        auto all = Enumerate<IDualRow>(e.get(), IID_IDualRow);
        EXPECT_EQ(all.size(), 1u);
        // Takes the first row out of the vector; any others are released with it. An empty vector
        // leaves row null, with the size check above already failed.
        if (!all.empty()) row = std::move(all[0]);
        return row;
    }

    // Attribute id's value of a row: read (the caller's result empty) and the cached one (the
    // marker preset); both are asked for and must agree.
    static std::string ValueOf(IDualRow* row, LONG id) {
        Ref<IDualColAttributes> attrs;
        EXPECT_EQ(row->get_Attributes(attrs.out()), S_OK);
        if (!attrs) return "";
        Ref<IDualAttribute> a;
        EXPECT_EQ(attrs->get_Item(Var(id), a.out()), S_OK);
        if (!a) return "";
        // get_Value looks at what its argument holds on entry: read goes in as VT_EMPTY, cached as
        // a VT_I4 with the marker. Each is overwritten with the value, so a Var is prepared afresh
        // for each request.
        Var read, cached(static_cast<LONG>(DMI_CACHED_VALUE_MARKER));
        EXPECT_EQ(a->get_Value(&read.v), S_OK);
        EXPECT_EQ(a->get_Value(&cached.v), S_OK);
        EXPECT_EQ(cached.v.vt, read.v.vt);
        if (read.v.vt == VT_BSTR) {
            EXPECT_EQ(cached.text(), read.text());
        }
        // A value that is not text comes back in decimal, so a VT_I4 of 3 gives "3".
        return read.v.vt == VT_BSTR ? read.text() : std::to_string(read.v.lVal);
    }

    std::string PathOf(bool remote) const { return remote ? RemotePath() : "local"; }
    // Component ids belong to one provider, so Ids and PathOf must be given the same flag; ids of
    // one machine need not fit the other.
    const engine_test::InstalledComponents& Ids(bool remote) const { return remote ? remote_ : local_; }
};

// The parameter picks the machine: false for local, true for remote. LateBoundWalk uses the plain
// fixture instead and so runs once.
class ClientOn : public AutomationClient, public ::testing::WithParamInterface<bool> {};

// Components, groups, rows and attributes, through Count/Item and the enumerators.
TEST_P(ClientOn, WalksTheModelThroughCollectionsAndEnumerators) {
    const bool remote = GetParam();
    // An ASSERT inside the lambda leaves only the lambda. The interface pointers are declared
    // within it, so they are released before the body ends, on the thread that created them.
    InApartment([&] {
        Ref<IDualMgmtNode> node = Connected(PathOf(remote));
        ASSERT_TRUE(node);
        BSTR version = nullptr;
        EXPECT_EQ(node->get_Version(&version), S_OK);
        EXPECT_FALSE(Take(version).empty());

        Ref<IDualColComponents> comps;
        ASSERT_EQ(node->get_Components(comps.out()), S_OK);
        LONG count = 0;
        ASSERT_EQ(comps->get_Count(&count), S_OK);
        EXPECT_EQ(count, 3);  // the provider's own, the chassis and the rack
        Ref<IUnknown> e;
        ASSERT_EQ(comps->get__NewEnum(e.out()), S_OK);
        std::set<LONG> ids;
        for (auto& c : Enumerate<IDualComponent>(e.get(), IID_IDualComponent)) {
            LONG id = 0;
            // An element that is null or fails get_id is left out of the set, which then differs
            // from the expected one below.
            if (c && c->get_id(&id) == S_OK) ids.insert(id);
        }
        EXPECT_EQ(ids, (std::set<LONG>{1, static_cast<LONG>(Ids(remote).chassis), static_cast<LONG>(Ids(remote).rack)}));

        Ref<IDualComponent> rackComp;
        ASSERT_EQ(comps->get_Item(Var(static_cast<LONG>(Ids(remote).rack)), rackComp.out()), S_OK);
        ASSERT_TRUE(rackComp);
        BSTR name = nullptr;
        EXPECT_EQ(rackComp->get_Name(&name), S_OK);
        EXPECT_EQ(Take(name), "Rackwarden Engine Test Rack");

        Ref<IDualColGroups> groups;
        ASSERT_EQ(rackComp->get_Groups(groups.out()), S_OK);
        // out() releases the component enumerator still held by e before the group enumerator is
        // stored there.
        ASSERT_EQ(groups->get__NewEnum(e.out()), S_OK);
        std::set<LONG> groupIds;
        for (auto& g : Enumerate<IDualGroup>(e.get(), IID_IDualGroup)) {
            LONG id = 0;
            if (g && g->get_id(&id) == S_OK) groupIds.insert(id);
        }
        // Only these three groups have to be present; others may exist, and the number found is
        // printed on failure.
        EXPECT_TRUE(groupIds.count(1) && groupIds.count(rack::kControls) && groupIds.count(rack::kBays))
            << groupIds.size();
        Ref<IDualGroup> bays;
        ASSERT_EQ(groups->get_Item(Var(static_cast<LONG>(rack::kBays)), bays.out()), S_OK);
        ASSERT_TRUE(bays);
        VARIANT_BOOL table = VARIANT_FALSE;
        EXPECT_EQ(bays->get_IsTable(&table), S_OK);
        EXPECT_EQ(table, VARIANT_TRUE);

        Ref<IDualColRows> rows;
        ASSERT_EQ(bays->get_Rows(rows.out()), S_OK);
        ASSERT_EQ(rows->get_Count(&count), S_OK);
        EXPECT_EQ(count, 3);
        ASSERT_EQ(rows->get__NewEnum(e.out()), S_OK);
        std::set<std::string> names;
        for (auto& row : Enumerate<IDualRow>(e.get(), IID_IDualRow)) {
            if (!row) continue;
            Ref<IDualColAttributes> attrs;
            ASSERT_EQ(row->get_Attributes(attrs.out()), S_OK);
            ASSERT_EQ(attrs->get_Count(&count), S_OK);
            EXPECT_EQ(count, 3);
            Ref<IUnknown> ae;
            ASSERT_EQ(attrs->get__NewEnum(ae.out()), S_OK);
            std::vector<LONG> attrIds;
            for (auto& a : Enumerate<IDualAttribute>(ae.get(), IID_IDualAttribute)) {
                LONG id = 0;
                if (a && a->get_id(&id) == S_OK) attrIds.push_back(id);
            }
            // A vector, unlike the sets used for the other levels, so the ids must also come in
            // ascending order and without repeats.
            EXPECT_EQ(attrIds, (std::vector<LONG>{1, 2, 3}));
            names.insert(ValueOf(row.get(), 1));
        }
        // The last name contains a bar and a single backslash (escaped in the literal), which have
        // to come through the key and value handling unchanged.
        EXPECT_EQ(names, (std::set<std::string>{"Bay A", "bay B", "Slot|7\\back"}));
    });
}

// A value written through an attribute of a scalar row is what a new node then reads.
TEST_P(ClientOn, WritesAValueAndReadsItBack) {
    const bool remote = GetParam();
    InApartment([&] {
        {
            // The inner scope releases this node, its row and its attributes before the second
            // connection, so the later read cannot be answered from these objects.
            Ref<IDualMgmtNode> node = Connected(PathOf(remote));
            ASSERT_TRUE(node);
            Ref<IDualGroup> controls = GroupOf(node.get(), Ids(remote).rack, rack::kControls);
            ASSERT_TRUE(controls);
            Ref<IDualRow> row = OnlyRow(controls.get());
            ASSERT_TRUE(row);
            // Fixes the starting value, so that "Rack 9" further down can only be the result of
            // the write.
            EXPECT_EQ(ValueOf(row.get(), 1), "Rack 7");
            Ref<IDualColAttributes> attrs;
            ASSERT_EQ(row->get_Attributes(attrs.out()), S_OK);
            Ref<IDualAttribute> label;
            ASSERT_EQ(attrs->get_Item(Var(1L), label.out()), S_OK);
            ASSERT_EQ(label->put_Value(Var(std::string("Rack 9"))), S_OK);
            // The marker asks for the value the attribute object already holds, which shows that
            // put_Value updated the object as well as accepting the new text.
            Var cached(static_cast<LONG>(DMI_CACHED_VALUE_MARKER));
            EXPECT_EQ(label->get_Value(&cached.v), S_OK);
            EXPECT_EQ(cached.text(), "Rack 9");
        }
        Ref<IDualMgmtNode> again = Connected(PathOf(remote));
        ASSERT_TRUE(again);
        Ref<IDualGroup> controls = GroupOf(again.get(), Ids(remote).rack, rack::kControls);
        ASSERT_TRUE(controls);
        Ref<IDualRow> row = OnlyRow(controls.get());
        ASSERT_TRUE(row);
        EXPECT_EQ(ValueOf(row.get(), 1), "Rack 9");
    });
}

// A detached DMIRow with one DMIAttribute per attribute of the table goes into the provider through
// the group's Rows, and leaves it through Remove with the row's key list.
TEST_P(ClientOn, AddsATableRowAndRemovesIt) {
    const bool remote = GetParam();
    auto rowCount = [&](IDualMgmtNode* node) {
        Ref<IDualGroup> bays = GroupOf(node, Ids(remote).rack, rack::kBays);
        Ref<IDualColRows> rows;
        // Remains -1 when the group or its rows cannot be reached, which no expected count can
        // match. The walk starts again from the node on each call and does not use the collection
        // the test is changing.
        LONG count = -1;
        if (bays && bays->get_Rows(rows.out()) == S_OK && rows) rows->get_Count(&count);
        return count;
    };
    InApartment([&] {
        {
            Ref<IDualMgmtNode> node = Connected(PathOf(remote));
            ASSERT_TRUE(node);
            Ref<IDualGroup> bays = GroupOf(node.get(), Ids(remote).rack, rack::kBays);
            ASSERT_TRUE(bays);
            Ref<IDualColRows> rows;
            ASSERT_EQ(bays->get_Rows(rows.out()), S_OK);

            Ref<IDualRow> row = Create<IDualRow>(u"PyxDmiEngine.DMIRow", IID_IDualRow);
            Ref<IDualColAttributes> attrs = Create<IDualColAttributes>(u"PyxDmiEngine.DMIAttributes", IID_IDualColAttributes);
            ASSERT_TRUE(row && attrs);
            // Indexed by attribute id minus one: id 1 takes "Bay Z", id 2 "Test Load" and id 3 the
            // number 3. The array keeps ownership while put_Value receives bitwise copies.
            Var values[] = {Var(std::string("Bay Z")), Var(std::string("Test Load")), Var(3L)};
            for (LONG id = 1; id <= 3; ++id) {
                Ref<IDualAttribute> a = Create<IDualAttribute>(u"PyxDmiEngine.DMIAttribute", IID_IDualAttribute);
                ASSERT_TRUE(a);
                ASSERT_EQ(a->put_id(id), S_OK);
                ASSERT_EQ(a->put_Value(values[id - 1]), S_OK);
                LONG n = 0;
                ASSERT_EQ(attrs->Add(a.get(), &n), S_OK);
                // Add reports the new size of the list, and one attribute is added per round, so
                // the size equals the id: 1, 2, 3.
                EXPECT_EQ(n, id);
            }
            ASSERT_EQ(row->putref_Attributes(attrs.get()), S_OK);
            LONG count = 0;
            ASSERT_EQ(rows->Add(row.get(), &count), S_OK);
            // The three rows the table starts with plus the new one.
            EXPECT_EQ(count, 4);

            // A second connection counts the rows while the first is still open, so the 4 does not
            // rest on the first client's collection alone.
            Ref<IDualMgmtNode> other = Connected(PathOf(remote));
            EXPECT_EQ(rowCount(other.get()), 4);

            Ref<IDualColAttributes> keys;
            ASSERT_EQ(row->get_KeyList(keys.out()), S_OK);
            ASSERT_TRUE(keys);
            // Var takes an IDispatch, so the key collection is queried for that interface. The Var
            // adds its own reference for the call and drops it when the statement ends.
            Ref<IDispatch> keysDispatch;
            ASSERT_EQ(keys->QueryInterface(IID_IDispatch, keysDispatch.vout()), S_OK);
            ASSERT_EQ(rows->Remove(Var(keysDispatch.get()), &count), S_OK);
            EXPECT_EQ(count, 3);
        }
        Ref<IDualMgmtNode> after = Connected(PathOf(remote));
        EXPECT_EQ(rowCount(after.get()), 3);
    });
}

// A MIF inside the site handed to the node's DMIComponents installs a component on the provider;
// Remove with its id deletes it there again.
TEST_P(ClientOn, AddsAComponentFromAMifAndRemovesIt) {
    const bool remote = GetParam();
    const std::string mif = CopyIntoSite(engine_test::kSampleChassisMif).string();
    InApartment([&] {
        Ref<IDualMgmtNode> node = Connected(PathOf(remote));
        ASSERT_TRUE(node);
        Ref<IDualColComponents> comps;
        ASSERT_EQ(node->get_Components(comps.out()), S_OK);
        LONG count = 0;
        ASSERT_EQ(comps->get_Count(&count), S_OK);
        // Fatal, because the counts of 4 and 3 expected later build on this start.
        ASSERT_EQ(count, 3);
        ASSERT_EQ(comps->Add(Var(mif), &count), S_OK);
        EXPECT_EQ(count, 4);

        Ref<IUnknown> e;
        ASSERT_EQ(comps->get__NewEnum(e.out()), S_OK);
        LONG added = 0;
        for (auto& c : Enumerate<IDualComponent>(e.get(), IID_IDualComponent)) {
            LONG id = 0;
            // Of the four components, three have known ids: 1, the chassis and the rack. The one
            // that remains is the new component; added stays 0 if none is found, and the test then
            // stops before Remove.
            if (c && c->get_id(&id) == S_OK && id != 1 && id != static_cast<LONG>(Ids(remote).chassis) &&
                id != static_cast<LONG>(Ids(remote).rack))
                added = id;
        }
        ASSERT_NE(added, 0);
        {
            // Scoped so that this second connection is gone before the component is removed.
            Ref<IDualMgmtNode> other = Connected(PathOf(remote));
            Ref<IDualColComponents> seen;
            ASSERT_EQ(other->get_Components(seen.out()), S_OK);
            LONG n = 0;
            EXPECT_EQ(seen->get_Count(&n), S_OK);
            EXPECT_EQ(n, 4);
        }
        ASSERT_EQ(comps->Remove(Var(added), &count), S_OK);
        EXPECT_EQ(count, 3);
        Ref<IDualMgmtNode> after = Connected(PathOf(remote));
        Ref<IDualColComponents> seen;
        ASSERT_EQ(after->get_Components(seen.out()), S_OK);
        LONG n = 0;
        EXPECT_EQ(seen->get_Count(&n), S_OK);
        EXPECT_EQ(n, 3);
    });
}

// The name function turns the flag into the suffix, giving test names such as
// Machines/ClientOn.WritesAValueAndReadsItBack/Remote.
INSTANTIATE_TEST_SUITE_P(Machines, ClientOn, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Remote" : "Local"; });

// ---- Late binding ----

// A member of an object reached by name: GetIDsOfNames, then Invoke with the arguments given first
// to last.
Var Invoke(IDispatch* object, const char16_t* name, WORD flags, std::vector<Var> args = {}) {
    Var result;
    // GetIDsOfNames takes pointers to non-const characters, so the name is copied into a buffer of
    // its own.
    std::u16string n = name;
    LPOLESTR names[] = {n.data()};
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << rwd::utf16_to_utf8(name);
    std::vector<VARIANT> reversed;
    // DISPPARAMS holds arguments last to first, so (a, b) is passed as b, a. These are bitwise
    // copies: args still owns the contents and lives through the call, and the copies must not be
    // cleared.
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    // No named arguments are passed, so this helper suits methods and property reads; a property
    // put would need DISPID_PROPERTYPUT as a named argument.
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO info{};
    UINT argErr = 0;
    EXPECT_EQ(object->Invoke(id, IID_NULL, 0, flags, &params, &result.v, &info, &argErr), S_OK)
        << rwd::utf16_to_utf8(name);
    return result;
}

TEST_F(AutomationClient, LateBoundWalk) {
    InApartment([&] {
        Ref<IDispatch> node = Create<IDispatch>(u"PyxDmiEngine.DMIMgmtNode", IID_IDispatch);
        ASSERT_TRUE(node);
        BSTR path = rwd::com::bstr_from_utf8("local");
        Var byRef;
        // Connect takes its path by reference, so the variant carries the address of path, not the
        // string. path must stay alive and in place until the call returns.
        byRef.v.vt = VT_BSTR | VT_BYREF;
        byRef.v.pbstrVal = &path;
        std::vector<Var> args;
        // Moved in, because Var cannot be copied; a braced initializer list would need a copy.
        args.push_back(std::move(byRef));
        Var ok = Invoke(node.get(), u"Connect", DISPATCH_METHOD, std::move(args));
        // The by-reference variant never owned the string, so it is freed here, once the call no
        // longer needs it.
        SysFreeString(path);
        // The type is checked fatally before the union is read; the checks on object results below
        // serve the same purpose before pdispVal is used.
        ASSERT_EQ(ok.v.vt, VT_BOOL);
        EXPECT_EQ(ok.v.boolVal, VARIANT_TRUE);

        Var comps = Invoke(node.get(), u"Components", DISPATCH_PROPERTYGET);
        ASSERT_EQ(comps.v.vt, VT_DISPATCH);
        Var count = Invoke(comps.v.pdispVal, u"Count", DISPATCH_PROPERTYGET);
        EXPECT_EQ(count.v.vt, VT_I4);
        EXPECT_EQ(count.v.lVal, 3);
        std::vector<Var> key;
        key.emplace_back(static_cast<LONG>(local_.rack));
        // Both flags together are the usual way to read a property with arguments, as late-bound
        // callers cannot tell it from a method call.
        Var comp = Invoke(comps.v.pdispVal, u"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(key));
        ASSERT_EQ(comp.v.vt, VT_DISPATCH);
        // VT_DISPATCH can also carry a null pointer, so the type check alone does not permit the
        // next call.
        ASSERT_NE(comp.v.pdispVal, nullptr);
        EXPECT_EQ(Invoke(comp.v.pdispVal, u"Name", DISPATCH_PROPERTYGET).text(), "Rackwarden Engine Test Rack");

        Var groups = Invoke(comp.v.pdispVal, u"Groups", DISPATCH_PROPERTYGET);
        ASSERT_EQ(groups.v.vt, VT_DISPATCH);
        std::vector<Var> groupKey;
        groupKey.emplace_back(static_cast<LONG>(rack::kBays));
        Var bays = Invoke(groups.v.pdispVal, u"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(groupKey));
        ASSERT_EQ(bays.v.vt, VT_DISPATCH);
        ASSERT_NE(bays.v.pdispVal, nullptr);
        Var rows = Invoke(bays.v.pdispVal, u"Rows", DISPATCH_PROPERTYGET);
        ASSERT_EQ(rows.v.vt, VT_DISPATCH);
        count = Invoke(rows.v.pdispVal, u"Count", DISPATCH_PROPERTYGET);
        EXPECT_EQ(count.v.lVal, 3);
        Var first = Invoke(rows.v.pdispVal, u"GetFirstRow", DISPATCH_METHOD);
        ASSERT_EQ(first.v.vt, VT_DISPATCH);
        ASSERT_NE(first.v.pdispVal, nullptr);
        Var attrs = Invoke(first.v.pdispVal, u"Attributes", DISPATCH_PROPERTYGET);
        ASSERT_EQ(attrs.v.vt, VT_DISPATCH);
        std::vector<Var> attrKey;
        attrKey.emplace_back(1L);
        Var name = Invoke(attrs.v.pdispVal, u"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, std::move(attrKey));
        ASSERT_EQ(name.v.vt, VT_DISPATCH);
        Var value = Invoke(name.v.pdispVal, u"Value", DISPATCH_PROPERTYGET);
        // Any of the three bay names is accepted, so the test does not depend on which row
        // GetFirstRow delivers.
        EXPECT_TRUE(value.text() == "Bay A" || value.text() == "bay B" || value.text() == "Slot|7\\back") << value.text();
    });
}

}  // namespace

// DMIGroups on the real site: the fill from a component node, the key table (bar keys against class
// strings, other texts against names, numbers as ids, objects by id, Null), Add of a group MIF and
// of objects, Remove and RemoveAll on the provider (group 1 kept, failures reloaded), a failed fill
// tried again, the dispatch path and the collection's part of a record.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afx/file.h"
#include "automation/col_groups.h"
#include "automation/group.h"
#include "dmi/status.h"
#include "engine/dmi_exception.h"
#include "model_site.h"

namespace {

using model_test::Arg;
using model_test::EngineSite;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;

// Absolute, built from the source directory macro, so the tests find their MIF files whatever the
// working directory is.
const std::filesystem::path kFixtures = std::filesystem::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures";

// Gets the implementation object behind the interface, because AttachNode, FillFromNode, Reload
// and Serialize are called on the class. The result is borrowed: the tests keep the interface in a
// Ref and do not release this pointer.
ColGroups* Own(IDualColGroups* d) { return CDmiCollection::OwnObject<ColGroups>(d); }

LONG IdOf(IDualGroup* g) {
    // Starts at -1 so that a failed call cannot look like an id, nor like the 0 that the key table
    // uses for "no object".
    LONG id = -1;
    EXPECT_EQ(g->get_id(&id), S_OK);
    return id;
}

LONG CountOf(IDualColGroups* c) {
    LONG n = -1;
    EXPECT_EQ(c->get_Count(&n), S_OK);
    return n;
}

// A detached group with that id (and name).
IDualGroup* Detached(LONG id, const char* name = "") {
    // The caller receives the one reference made here and is expected to put it in a Ref.
    IDualGroup* g = MakeAs<Group, IDualGroup>(IID_IDualGroup);
    EXPECT_EQ(g->put_id(id), S_OK);
    BSTR b = rwd::com::bstr_from_utf8(name);
    EXPECT_EQ(g->put_Name(b), S_OK);
    // Freed as soon as put_Name returns, so the group has to keep its own copy of the name; the
    // later lookups of "Bays" depend on that.
    SysFreeString(b);
    return g;
}

class GroupsSite : public EngineSite {
protected:
    // The engine node the path names (with a reference).
    CDmiNode* Node(const std::string& path) {
        // GetDmiRoot hands out a reference, which is given back below once the path is resolved.
        // The node carries a reference of its own, and that one is the caller's to release.
        auto* root = dynamic_cast<CDmiRootNode*>(DmiEngineManager().GetDmiRoot());
        EXPECT_NE(root, nullptr);
        CDmiNode* node = root ? root->ResolvePath(path.c_str()) : nullptr;
        if (root) root->Release();
        return node;
    }
    // A DMIGroups bound to the component, as the component object binds it; filled unless told not.
    IDualColGroups* Bound(DWORD component, bool fill = true) {
        IDualColGroups* c = MakeAs<ColGroups, IDualColGroups>(IID_IDualColGroups);
        // Path parts are joined by bars: "local|" plus the component id names a component, and a
        // further "|3" names its group 3.
        CDmiNode* node = Node("local|" + std::to_string(component));
        EXPECT_NE(node, nullptr);
        EXPECT_EQ(Own(c)->AttachNode(node), S_OK);
        // The test's reference goes back before the fill, so the fill has to work from what the
        // collection itself kept in AttachNode.
        if (node) node->Release();
        // Passing false leaves the list unread, which lets a test arrange a listing failure before
        // the first fill.
        if (fill) {
            EXPECT_TRUE(Own(c)->FillFromNode());
        }
        return c;
    }
    // The group ids the provider lists for the component.
    std::vector<LONG> ProviderGroups(DWORD component) {
        // Asks the provider through the command line tool rather than the collection, so a stale
        // or wrongly reloaded collection cannot hide what was really deleted or installed. The
        // output is read as one id per line.
        const auto r = Dmictl(kLocalName, {"groups", std::to_string(component)});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<LONG> ids;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) ids.push_back(std::stol(line));
        return ids;
    }
};

TEST_F(GroupsSite, KeysResolveByClassStringNameIdAndObject) {
    Ref<IDualColGroups> groups(Bound(local_.rack));
    ASSERT_EQ(CountOf(groups.get()), 5);
    // This object is not a member of the collection; it merely carries id 5. Finding the
    // collection's own group 5 with it shows that an object key is reduced to its id.
    Ref<IDualGroup> five(Detached(5));

    struct Case {
        const char* name;
        Arg key;
        HRESULT hr;
        LONG id;  // 0: no object
    };
    // Text is compared exactly. "ComponentID|" has a bar, so it is tried against class strings,
    // where "DMTF|ComponentID|001" is not equal to it, and the name ComponentID is not considered.
    // "3" as text looks for a group of that name, while the number 3 finds the id.
    Case cases[] = {
        {"a class string", Arg("RWD|Rack Controls|001"), S_OK, 2},
        {"the ComponentID class", Arg("DMTF|ComponentID|001"), S_OK, 1},
        {"a class string in another case", Arg("rwd|rack controls|001"), E_INVALIDARG, 0},
        {"a name", Arg("Rack Controls"), S_OK, 2},
        {"a name is not a class string", Arg("ComponentID"), S_OK, 1},
        {"a bar key is never a name", Arg("ComponentID|"), E_INVALIDARG, 0},
        {"a name in another case", Arg("rack controls"), E_INVALIDARG, 0},
        {"a number is the id", Arg(static_cast<LONG>(3)), S_OK, 3},
        {"numeric text is a name", Arg("3"), E_INVALIDARG, 0},
        {"a group object: its id", Arg(static_cast<IDispatch*>(five.get())), S_OK, 5},
        {"an object of another class", Arg(static_cast<IDispatch*>(groups.get())), E_INVALIDARG, 0},
        {"Null: no object", Arg::Null(), S_OK, 0},
        {"no such id", Arg(static_cast<LONG>(99)), E_INVALIDARG, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IDualGroup> g;
        EXPECT_EQ(groups->get_Item(c.key, g.out()), c.hr);
        // A missing object counts as 0, so the Null row passes with S_OK and no group, and the
        // refused rows must also leave the out pointer empty.
        EXPECT_EQ(g ? IdOf(g.get()) : 0, c.id);
        Ref<IDualGroup> same;
        EXPECT_EQ(groups->get__Item(c.key, same.out()), c.hr);
        // Pointer equality, not just equal ids: both members must return the collection's own
        // object. For the refused keys both pointers are null.
        EXPECT_EQ(same.get(), g.get());
    }

    // Remove resolves the same way; Null cannot be changed to an id. Neither reaches the provider.
    LONG n = -1;
    EXPECT_EQ(groups->Remove(Arg::Null(), &n), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(groups->Remove(Arg(static_cast<LONG>(99)), &n), E_INVALIDARG);
    // The same class string in its proper case, "RWD|Rack Tags|001", does delete a group in the
    // removal test further down; here the case alone makes it unknown.
    EXPECT_EQ(groups->Remove(Arg("rwd|rack tags|001"), &n), E_INVALIDARG);
    EXPECT_EQ(CountOf(groups.get()), 5);
    EXPECT_EQ(ProviderGroups(local_.rack).size(), 5u);
}

TEST_F(GroupsSite, TheDispatchPathAnswersTheSameIds) {
    Ref<IDualColGroups> groups(Bound(local_.rack));
    struct Call {
        DISPID id;
        WORD flags;
        LONG key;  // -1: no argument
        VARTYPE vt;
    };
    const Call calls[] = {
        {DispidColGroups::Count, DISPATCH_PROPERTYGET, -1, VT_I4},
        {DispidColGroups::Item, DISPATCH_PROPERTYGET, 4, VT_DISPATCH},
        {DispidColGroups::_Item, DISPATCH_PROPERTYGET, 4, VT_DISPATCH},
        {DispidColGroups::_NewEnum, DISPATCH_PROPERTYGET, -1, VT_UNKNOWN},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.id);
        VARIANT arg, result;
        VariantInit(&arg);
        VariantInit(&result);
        arg.vt = VT_I4;
        arg.lVal = c.key;
        // With key -1 the call passes no arguments at all; the -1 stored in arg is then not seen
        // by Invoke.
        DISPPARAMS params{c.key < 0 ? nullptr : &arg, nullptr, c.key < 0 ? 0u : 1u, 0};
        ASSERT_EQ(groups->Invoke(c.id, IID_NULL, 0, c.flags, &params, &result, nullptr, nullptr), S_OK);
        // The type is checked before a union member is read, since lVal and pdispVal share the
        // same storage.
        EXPECT_EQ(result.vt, c.vt);
        if (c.vt == VT_I4) {
            EXPECT_EQ(result.lVal, 5);
        }
        if (c.vt == VT_DISPATCH) {
            EXPECT_EQ(CDmiCollection::OwnObject<Group>(result.pdispVal)->GetIdValue(), 4);
        }
        // Releases the group or enumerator that Invoke returned. The pointer read above is valid
        // only until this call.
        VariantClear(&result);
    }
}

TEST_F(GroupsSite, AddOfAnUnboundCollectionTakesGroupObjectsOnly) {
    Ref<IDualColGroups> groups(MakeAs<ColGroups, IDualColGroups>(IID_IDualColGroups));
    Ref<IDualGroup> bays(Detached(3, "Bays"));
    Arg nullText;
    nullText.get()->vt = VT_BSTR;  // a null BSTR
    struct Case {
        const char* name;
        Arg item;
        HRESULT hr;
        LONG count;
    };
    // The rows run in order on one collection, so count is the running total: it stays 0 through
    // the first five rows, then becomes 1 and 2. Adding the same object twice makes two entries.
    // An object of another class is passed over with S_OK, whereas a null object is an error.
    Case cases[] = {
        {"a MIF path changes nothing", Arg(CopyIntoSite(kFixtures / "group_extra.mif").string()), S_OK, 0},
        {"a null text", std::move(nullText), E_FAIL, 0},
        {"a number", Arg(static_cast<LONG>(3)), E_FAIL, 0},
        {"a null object", Arg(static_cast<IDispatch*>(nullptr)), E_FAIL, 0},
        {"an object of another class", Arg(static_cast<IDispatch*>(groups.get())), S_OK, 0},
        {"a group", Arg(static_cast<IDispatch*>(bays.get())), S_OK, 1},
        {"the same group again", Arg(static_cast<IDispatch*>(bays.get())), S_OK, 2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        LONG n = -1;
        EXPECT_EQ(groups->Add(c.item, &n), c.hr);
        // The out count is compared only on success; the real count is checked after every row, so
        // a refused item must not have been added.
        if (c.hr == S_OK) {
            EXPECT_EQ(n, c.count);
        }
        EXPECT_EQ(CountOf(groups.get()), c.count);
    }
    LONG n = -1;
    EXPECT_EQ(groups->Remove(Arg("Bays"), &n), S_OK);
    // Two entries share the name "Bays" and one Remove takes out just one of them: 2 becomes 1.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(groups->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(groups.get()), 0);
    EXPECT_EQ(Own(groups.get())->AttachNode(nullptr), E_FAIL);
}

TEST_F(GroupsSite, AddOfAGroupMifInstallsItAndReloads) {
    Ref<IDualColGroups> groups(Bound(local_.rack));
    Ref<IDualGroup> extra(Detached(42, "client's"));
    LONG n = -1;
    ASSERT_EQ(groups->Add(Arg(static_cast<IDispatch*>(extra.get())), &n), S_OK);
    // Five groups from the provider plus the client's object. Nothing is installed for an object,
    // so the provider still has five.
    ASSERT_EQ(n, 6);

    const std::string mif = CopyIntoSite(kFixtures / "group_extra.mif").string();
    ASSERT_EQ(groups->Add(Arg(mif), &n), S_OK);
    // The count is 6 before and after, so it proves little alone: before it was 5 plus id 42, now
    // it is 5 plus the installed group. The lookup of id 7 below tells the two apart.
    EXPECT_EQ(n, 6) << "the reload holds the provider's six groups, not the client's object";
    Ref<IDualGroup> added;
    ASSERT_EQ(groups->get_Item(Arg(static_cast<LONG>(7)), added.out()), S_OK);
    BSTR b = nullptr;
    ASSERT_EQ(added->get_ClassString(&b), S_OK);
    EXPECT_EQ(Take(b), "RWD|Rack Position|001");
    EXPECT_TRUE(CDmiCollection::OwnObject<Group>(added.get())->IsBound());
    // The new group has id 7 although 6 is free, so neither the count nor the position can stand
    // for a group's id.
    EXPECT_EQ(ProviderGroups(local_.rack), (std::vector<LONG>{1, 2, 3, 4, 5, 7}));

    // Refused: the same group again, a file that is no group MIF, a file that is not there.
    for (const std::string& path : {mif, CopyIntoSite(kFixtures / "group_bad.mif").string(),
                                    (site_.dir() / "absent.mif").string()}) {
        SCOPED_TRACE(path);
        n = -1;
        // All three refusals give the same code, even the absent file. The languages collection
        // answers E_INVALIDARG in the like case.
        EXPECT_EQ(groups->Add(Arg(path), &n), E_ACCESSDENIED);
        EXPECT_EQ(CountOf(groups.get()), 6);
    }
    EXPECT_EQ(ProviderGroups(local_.rack).size(), 6u);
}

TEST_F(GroupsSite, RemoveAndRemoveAllDeleteOnTheProviderAndKeepGroupOne) {
    Ref<IDualColGroups> groups(Bound(local_.rack));
    LONG n = -1;
    ASSERT_EQ(groups->Remove(Arg("RWD|Rack Tags|001"), &n), S_OK);
    // Rack Tags is group 5, so the provider's list below loses its last id and four groups remain.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(ProviderGroups(local_.rack), (std::vector<LONG>{1, 2, 3, 4}));

    // Group 1 is refused by the provider: E_ACCESSDENIED, and the reload brings it back.
    EXPECT_EQ(groups->Remove(Arg(static_cast<LONG>(1)), &n), E_ACCESSDENIED);
    // Still four: the refused group 1 is present again after the reload, and group 5 has not come
    // back.
    EXPECT_EQ(CountOf(groups.get()), 4);

    // A group of another component only leaves the collection: the provider is not asked to delete
    // this component's group of the same id.
    CDmiNode* fans = Node("local|" + std::to_string(local_.chassis) + "|3");
    ASSERT_NE(fans, nullptr);
    Ref<IDualGroup> foreign(MakeAs<Group, IDualGroup>(IID_IDualGroup));
    // Attach takes a group node, so the cast yields null if the path led to another kind of node,
    // and the assertion then stops the test.
    ASSERT_TRUE(CDmiCollection::OwnObject<Group>(foreign.get())->Attach(dynamic_cast<CDmiGroupNode*>(fans)));
    fans->Release();
    ASSERT_EQ(groups->Add(Arg(static_cast<IDispatch*>(foreign.get())), &n), S_OK);
    // Four rack groups plus the chassis' group 3. The collection now holds two entries with id 3,
    // from different components.
    ASSERT_EQ(n, 5);

    // Succeeds although group 1 stays, unlike Remove of group 1 above, which reports
    // E_ACCESSDENIED.
    ASSERT_EQ(groups->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(groups.get()), 1);
    Ref<IDualGroup> first;
    ASSERT_EQ(groups->get_Item(Arg("DMTF|ComponentID|001"), first.out()), S_OK);
    EXPECT_EQ(ProviderGroups(local_.rack), (std::vector<LONG>{1}));
    // The chassis keeps its group 3: removing the foreign object did not delete it on its own
    // component either.
    EXPECT_EQ(ProviderGroups(local_.chassis), (std::vector<LONG>{1, 2, 3}));
}

TEST_F(GroupsSite, AFailedDeletionIsReportedAndTheCollectionReloaded) {
    Ref<IDualColGroups> groups(Bound(local_.chassis));
    InjectStatus(kLocalName, Call::DeleteGroup, DMIERR_DATABASE_CORRUPT);
    LONG n = -1;
    EXPECT_EQ(groups->Remove(Arg(static_cast<LONG>(2)), &n), E_ACCESSDENIED);
    EXPECT_EQ(CountOf(groups.get()), 3);
    // Armed again because the Remove above used up the first injected failure.
    InjectStatus(kLocalName, Call::DeleteGroup, DMIERR_DATABASE_CORRUPT);
    EXPECT_EQ(groups->RemoveAll(), E_ACCESSDENIED);
    EXPECT_EQ(CountOf(groups.get()), 3);
    // Groups 2 and 3 are both still there after one injected failure, so RemoveAll stopped at it
    // and did not go on to the next group.
    EXPECT_EQ(ProviderGroups(local_.chassis), (std::vector<LONG>{1, 2, 3}));
}

TEST_F(GroupsSite, AFailedFillKeepsNothingAndIsNotTriedAgain) {
    Ref<IDualColGroups> groups(Bound(local_.rack, false));
    // Two failures are armed: the explicit fill takes the first, and the second serves as a probe.
    // Had get_Count listed again, it would have used the second one up and the Dmictl call below
    // would succeed.
    InjectStatus(kLocalName, Call::ListGroups, DMIERR_DATABASE_CORRUPT, 2);
    DWORD code = 0;
    try {
        Own(groups.get())->FillFromNode();
    } catch (CDmiException* e) {
        code = e->GetErrorCode();
        // MFC exceptions are caught by pointer and must be freed with Delete. If nothing is
        // thrown, code stays 0 and the comparison below fails.
        e->Delete();
    }
    EXPECT_EQ(code, DMIERR_DATABASE_CORRUPT);
    // The qualified name calls the base class's GetCount directly, so the count is read without
    // anything ColGroups may add to it.
    EXPECT_EQ(Own(groups.get())->CDmiCollection::GetCount(), 0);

    // The next use does not list again (the second injected failure stays for the next listing);
    // a reload does, and the list arrives whole.
    LONG n = -1;
    EXPECT_EQ(groups->get_Count(&n), S_OK);
    // After a failed fill the caller sees S_OK and an empty list; the failure was reported once,
    // by the exception.
    EXPECT_EQ(n, 0);
    // This listing consumes the second injected failure, which also clears the way for the Reload
    // below.
    EXPECT_NE(Dmictl(kLocalName, {"groups", std::to_string(local_.rack)}).status, 0)
        << "the provider was not asked again";
    Own(groups.get())->Reload();
    EXPECT_EQ(CountOf(groups.get()), 5);
    // Asked twice on purpose: a further use after the reload must not append the five groups
    // again.
    EXPECT_EQ(CountOf(groups.get()), 5);
}

TEST(ColGroups, TheCollectionsPartOfARecordRoundTripsAndIsBounded) {
    Ref<IDualColGroups> groups(MakeAs<ColGroups, IDualColGroups>(IID_IDualColGroups));
    for (auto [id, name] : {std::pair<LONG, const char*>{2, "Rack Controls"}, {3, "Bays"}}) {
        Ref<IDualGroup> g(Detached(id, name));
        LONG n = 0;
        // The local Ref lets go at the end of each pass, so the collection has to hold its own
        // reference for the groups to be there when it is serialized.
        ASSERT_EQ(groups->Add(Arg(static_cast<IDispatch*>(g.get())), &n), S_OK);
    }
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        Own(groups.get())->Serialize(ar);
        // Close flushes the archive's buffer into the memory file; before that the file's length
        // and contents may be incomplete.
        ar.Close();
    }
    std::vector<BYTE> bytes(static_cast<size_t>(file.GetLength()));
    // Writing left the position at the end, so without the seek the read would return nothing.
    file.SeekToBegin();
    file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    ASSERT_GE(bytes.size(), 8u);
    // The record starts with the group count, low byte first: two groups give 2, 0, 0, 0. The next
    // four bytes are pinned as well, so a change of layout that would break stored records shows
    // up here.
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 8),
              (std::vector<BYTE>{2, 0, 0, 0, 0x47, 0x52, 0x50, 0x31}));

    Ref<IDualColGroups> back(MakeAs<ColGroups, IDualColGroups>(IID_IDualColGroups));
    {
        CMemFile in(bytes.data(), static_cast<UINT>(bytes.size()));
        // Declared after the file so that it is destroyed first; the archive still uses the file
        // when it closes.
        CArchive ar(&in, CArchive::load);
        Own(back.get())->Serialize(ar);
    }
    ASSERT_EQ(CountOf(back.get()), 2);
    Ref<IDualGroup> bays;
    ASSERT_EQ(back->get_Item(Arg("Bays"), bays.out()), S_OK);
    EXPECT_EQ(IdOf(bays.get()), 3);

    // A count the file cannot hold: code 4 (string 102) before any group is made.
    bytes[0] = 100;
    Ref<IDualColGroups> lying(MakeAs<ColGroups, IDualColGroups>(IID_IDualColGroups));
    int code = -1;
    try {
        CMemFile in(bytes.data(), static_cast<UINT>(bytes.size()));
        CArchive ar(&in, CArchive::load);
        Own(lying.get())->Serialize(ar);
    } catch (COleDispatchException* e) {
        code = e->m_wCode;
        e->Delete();
    } catch (CException* e) {
        // Any other MFC exception leaves code at -1, so the check below fails with a readable
        // value. The more derived type has to be caught first, or this handler would take both.
        e->Delete();
    }
    EXPECT_EQ(code, 4);
    EXPECT_EQ(CountOf(lying.get()), 0);
}

}  // namespace

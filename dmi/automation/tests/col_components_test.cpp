// DMIComponents on the two-machine site: the lazy fill (once, and a failed first fill), the keys,
// Add of a component MIF and of objects, Remove and RemoveAll on the provider keeping component 1.
// The cases that look at the components' ids and names need DMIComponent attached to its node.
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/col_components.h"
#include "automation/col_groups.h"
#include "automation/col_languages.h"
#include "automation/component.h"
#include "automation/mgmtnode.h"
#include "afx/file.h"
#include "automation/persist.h"
#include "com/enum.h"
#include "com/errorinfo.h"
#include "dmi/status.h"
#include "model_site.h"

namespace {

using model_test::Arg;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;

class ComponentsSite : public model_test::EngineSite {
protected:
    // A node connected to the local machine and its components collection (not filled yet).
    void SetUp() override {
        EngineSite::SetUp();
        if (HasFatalFailure()) return;
        node_.reset(MakeAs<MgmtNode, IDualMgmtNode>(IID_IDualMgmtNode));
        BSTR path = rwd::com::bstr_from_utf8("local");
        VARIANT_BOOL r = VARIANT_FALSE;
        ASSERT_EQ(node_->Connect(&path, &r), S_OK);
        SysFreeString(path);
        ASSERT_EQ(r, VARIANT_TRUE);
        ASSERT_EQ(node_->get_Components(components_.out()), S_OK);
    }
    ColComponents* Own() const { return CDmiCollection::OwnObject<ColComponents>(components_.get()); }
    LONG Count() {
        LONG n = -1;
        EXPECT_EQ(components_->get_Count(&n), S_OK);
        return n;
    }
    // What the provider lists (dmictl): one "id<TAB>name" line per component.
    std::vector<std::string> ProviderIds() {
        const auto r = Dmictl(kLocalName, {"components"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> ids;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) ids.push_back(line.substr(0, line.find('\t')));
        return ids;
    }
    // The id of the element the key finds through the dual interface, or the HRESULT's failure.
    HRESULT ItemId(const VARIANT& key, LONG* pId) {
        IDualComponent* c = nullptr;
        HRESULT hr = components_->get_Item(key, &c);
        if (hr == S_OK && c) {
            *pId = CDmiCollection::OwnObject<Component>(c)->GetIdValue();
            c->Release();
        }
        return hr;
    }

    Ref<IDualMgmtNode> node_;
    Ref<IDualColComponents> components_;
};

struct ErrorText {
    GUID guid{};
    std::string description;
};
ErrorText LastError() {
    ErrorText r;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info) return r;
    info->GetGUID(&r.guid);
    BSTR b = nullptr;
    info->GetDescription(&b);
    r.description = Take(b);
    info->Release();
    return r;
}
std::string Text(UINT id) {
    CString s;
    s.LoadString(id);
    return static_cast<LPCSTR>(s);
}

// The first Count reads the provider's list, later calls do not: a refusal injected after it is
// never met. _NewEnum walks the same elements.
TEST_F(ComponentsSite, FillsOnceOnFirstUse) {
    EXPECT_FALSE(Own()->IsFilled());
    EXPECT_EQ(Count(), 3);
    InjectStatus(kLocalName, Call::ListComponents, DMIERR_INSUFFICIENT_PRIVILEGES);
    EXPECT_EQ(Count(), 3) << "a second Count read the provider again";
    Ref<IUnknown> unknown;
    ASSERT_EQ(components_->get__NewEnum(unknown.out()), S_OK);
    Ref<IEnumVARIANT> walk;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(walk.out())), S_OK);
    VARIANT items[4];
    ULONG fetched = 0;
    EXPECT_EQ(walk->Next(4, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(items[i].vt, VT_DISPATCH);
        EXPECT_NE(CDmiCollection::OwnObject<Component>(items[i].pdispVal), nullptr);
        VariantClear(&items[i]);
    }
    ResetSwitches(kLocalName);
}

// A failed first fill reports the provider's status with string 103; it is not run again, so a
// later Count answers what it appended (a listing fails whole: nothing) without reading; a reload
// (an Add of a MIF) reads again.
TEST_F(ComponentsSite, AFailedFirstFillIsReportedOnceAndKeepsWhatItGot) {
    InjectStatus(kLocalName, Call::ListComponents, DMIERR_INSUFFICIENT_PRIVILEGES);
    LONG n = -1;
    EXPECT_EQ(components_->get_Count(&n), DmiCodeToHResult(DMIERR_INSUFFICIENT_PRIVILEGES));
    const ErrorText e = LastError();
    EXPECT_EQ(e.description, Text(IDS_DMI_COMPONENTS_ENUM));
    EXPECT_TRUE(IsEqualGUID(e.guid, IID_IDualColComponents));
    EXPECT_EQ(Count(), 0) << "not filled again";
    LONG count = -1;
    ASSERT_EQ(components_->Add(Arg(CopyIntoSite(engine_test::kSampleChassisMif).string()), &count), S_OK);
    EXPECT_EQ(count, 4) << "the reload after an install lists the provider again";
}

// One fill rule for the three collections a listing fills (the node's components, a component's
// groups and languages): the first listing fails (the provider's switch, as dmictl sets it) and the
// failure is reported once; the next get answers S_OK with the empty collection without calling the
// provider again; a reload lists again and the list arrives whole.
TEST_F(ComponentsSite, AFailedFirstListingIsReportedOnceAndOnlyAReloadListsAgain) {
    // The component is attached on first use, after the components' case: finding it lists the
    // machine's components, which that case must be the first to do. Attaching lists nothing else.
    Ref<IDualComponent> c;
    const auto component = [&]() -> IDualComponent* {
        if (!c) {
            c.reset(MakeAs<Component, IDualComponent>(IID_IDualComponent));
            VARIANT_BOOL attached = VARIANT_FALSE;
            EXPECT_EQ(c->Read(Arg("local|" + std::to_string(local_.chassis)), Arg(LONG{2}), &attached), S_OK);
            EXPECT_EQ(attached, VARIANT_TRUE);
        }
        return c.get();
    };
    // Each collection's get: its count through a fresh get of the collection (S_OK on both, or the
    // first failure).
    const auto components = [&](LONG* n) {
        Ref<IDualColComponents> col;
        HRESULT hr = node_->get_Components(col.out());
        return FAILED(hr) ? hr : col->get_Count(n);
    };
    const auto groups = [&](LONG* n) {
        Ref<IDualColGroups> col;
        HRESULT hr = component()->get_Groups(col.out());
        return FAILED(hr) ? hr : col->get_Count(n);
    };
    const auto languages = [&](LONG* n) {
        Ref<IDualColLanguages> col;
        HRESULT hr = component()->get_Languages(col.out());
        return FAILED(hr) ? hr : col->get_Count(n);
    };
    struct Case {
        const char* name;
        const char* call;  // dmictl's name of the provider call
        Call counted;
        std::function<HRESULT(LONG*)> count;
        HRESULT failure;  // the first get's answer
        std::function<void()> reload;
        LONG whole;  // the count after the reload
    } cases[] = {
        {"DMIComponents", "ListComponents", Call::ListComponents, components,
         DmiCodeToHResult(DMIERR_DATABASE_CORRUPT), [&] { Own()->Reload(); }, 3},
        {"DMIGroups", "ListGroups", Call::ListGroups, groups, E_UNEXPECTED,
         [&] { CDmiCollection::OwnObject<Component>(component())->GetGroupsIfMade()->Reload(); }, 3},
        {"DMILanguages", "ListLanguages", Call::ListLanguages, languages, E_UNEXPECTED,
         [&] {
             Ref<IDualColLanguages> col;
             ASSERT_EQ(component()->get_Languages(col.out()), S_OK);
             CDmiCollection::OwnObject<ColLanguages>(col.get())->FillFromNode();
         },
         1},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t call = static_cast<size_t>(k.counted);
        ASSERT_EQ(Dmictl(kLocalName, {"fault", "status", k.call, "DMIERR_DATABASE_CORRUPT", "1"}).status, 0);
        CallCounts(kLocalName, true);
        LONG n = -1;
        EXPECT_EQ(k.count(&n), k.failure);
        EXPECT_EQ(CallCounts(kLocalName).at(call), 1u) << "one listing, failed";
        n = -1;
        EXPECT_EQ(k.count(&n), S_OK);
        EXPECT_EQ(n, 0) << "the empty collection, nothing partial";
        EXPECT_EQ(CallCounts(kLocalName).at(call), 1u) << "the provider was not called again";
        k.reload();
        EXPECT_GE(CallCounts(kLocalName).at(call), 2u) << "a reload lists again";
        n = -1;
        EXPECT_EQ(k.count(&n), S_OK);
        EXPECT_EQ(n, k.whole);
    }
}

// Add: a component MIF installs on the provider and reloads (dropping what a client added); a file
// the provider cannot take is E_ACCESSDENIED; objects are appended or ignored by their class.
TEST_F(ComponentsSite, AddInstallsMifsAndAppendsComponents) {
    EXPECT_EQ(Count(), 3);
    LONG count = -1;
    auto* client = new Component();
    Arg clientArg(client->GetIDispatch(FALSE));
    client->GetIDispatch(FALSE)->Release();  // the argument holds it now
    ASSERT_EQ(components_->Add(clientArg, &count), S_OK);
    EXPECT_EQ(count, 4) << "a DMIComponent object is appended";
    ASSERT_EQ(components_->Add(Arg(static_cast<IDispatch*>(node_.get())), &count), S_OK);
    EXPECT_EQ(count, 4) << "another object is not added";

    struct Refused {
        const char* name;
        Arg item;
        HRESULT hr;
    } refused[] = {
        {"a missing file", Arg((site_.dir() / "absent.mif").string()), E_ACCESSDENIED},
        {"a MIF the provider refuses",
         Arg(CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data/mif/bad/no_name.mif").string()), E_ACCESSDENIED},
        {"a file outside the site", Arg(engine_test::kSampleChassisMif.string()), E_ACCESSDENIED},
        {"a null object", Arg(static_cast<IDispatch*>(nullptr)), E_INVALIDARG},
        {"a number", Arg(LONG{7}), E_INVALIDARG},
    };
    for (Refused& c : refused) {
        SCOPED_TRACE(c.name);
        count = -1;
        EXPECT_EQ(components_->Add(c.item, &count), c.hr);
        LONG now = -1;
        EXPECT_EQ(components_->get_Count(&now), S_OK);
        EXPECT_EQ(now, 4) << "a refused Add changes nothing";
    }
    EXPECT_EQ(ProviderIds().size(), 3u);

    ASSERT_EQ(components_->Add(Arg(CopyIntoSite(engine_test::kSampleChassisMif).string()), &count), S_OK);
    EXPECT_EQ(count, 4) << "reloaded: the provider's four, the client's object gone";
    EXPECT_EQ(ProviderIds().size(), 4u);
    for (LONG i = 0; i < Own()->GetCount(); ++i) EXPECT_NE(Own()->ElementAt(i), clientArg.get()->pdispVal);

    // A client's own collection is never bound: a path does nothing.
    Ref<IDualColComponents> plain(MakeAs<ColComponents, IDualColComponents>(IID_IDualColComponents));
    ASSERT_EQ(plain->Add(Arg(CopyIntoSite(engine_test::kSampleChassisMif).string()), &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ProviderIds().size(), 4u);
}

// Keys that need no component attached: Null, objects of another class, nothing matching.
TEST_F(ComponentsSite, KeysThatFindNothing) {
    struct Case {
        const char* name;
        Arg key;
        HRESULT hr;
    } cases[] = {
        {"Null", Arg::Null(), DISP_E_TYPEMISMATCH},
        {"another object", Arg(static_cast<IDispatch*>(node_.get())), E_INVALIDARG},
        {"a null object", Arg(static_cast<IDispatch*>(nullptr)), E_INVALIDARG},
        {"no such id", Arg(LONG{999}), E_INVALIDARG},
        {"no such name", Arg("No Such Component"), E_INVALIDARG},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDualComponent* out = reinterpret_cast<IDualComponent*>(1);
        EXPECT_EQ(components_->get_Item(c.key, &out), c.hr);
        EXPECT_EQ(out, nullptr);
        LONG count = -1;
        EXPECT_EQ(components_->Remove(c.key, &count), c.hr);
    }
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(ProviderIds().size(), 3u);
}

// Keys of attached components: a name ignoring case, an id (not a position), an element.
TEST_F(ComponentsSite, KeysOfAttachedComponents) {
    LONG id = 0;
    ASSERT_EQ(ItemId(Arg(LONG{1}), &id), S_OK);
    ASSERT_EQ(id, 1);
    IDualComponent* chassis = nullptr;
    ASSERT_EQ(components_->get_Item(Arg(static_cast<LONG>(local_.chassis)), &chassis), S_OK);
    Arg chassisKey(static_cast<IDispatch*>(chassis));
    chassis->Release();
    struct Case {
        const char* name;
        Arg key;
        LONG id;
    } cases[] = {
        {"name", Arg("Rackwarden Engine Test Rack"), static_cast<LONG>(local_.rack)},
        {"name in another case", Arg("RACKWARDEN sample CHASSIS"), static_cast<LONG>(local_.chassis)},
        {"id", Arg(static_cast<LONG>(local_.rack)), static_cast<LONG>(local_.rack)},
        {"id as text", Arg(std::to_string(local_.rack)), -1},
        {"an element", std::move(chassisKey), static_cast<LONG>(local_.chassis)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        id = 0;
        const HRESULT hr = ItemId(c.key, &id);
        EXPECT_EQ(hr, c.id < 0 ? E_INVALIDARG : S_OK);
        if (c.id >= 0) {
            EXPECT_EQ(id, c.id);
        }
    }
}

// Remove deletes the component on the provider and reloads; a client's object only leaves the
// collection; a refused deletion is E_ACCESSDENIED with the collection reloaded; RemoveAll deletes
// everything but component 1.
TEST_F(ComponentsSite, RemoveAndRemoveAllDeleteOnTheProviderKeepingComponentOne) {
    LONG count = -1;
    auto* client = new Component();
    Arg clientArg(client->GetIDispatch(FALSE));
    client->GetIDispatch(FALSE)->Release();  // the argument holds it now
    ASSERT_EQ(components_->Add(clientArg, &count), S_OK);
    ASSERT_EQ(Count(), 4);
    ASSERT_EQ(components_->Remove(clientArg, &count), S_OK) << "the client's object";
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ProviderIds().size(), 3u);

    InjectStatus(kLocalName, Call::DeleteComponent, DMIERR_INSUFFICIENT_PRIVILEGES);
    EXPECT_EQ(components_->Remove(Arg(static_cast<LONG>(local_.rack)), &count), E_ACCESSDENIED);
    EXPECT_EQ(Count(), 3) << "reloaded from the provider";

    ASSERT_EQ(components_->Remove(Arg(static_cast<LONG>(local_.chassis)), &count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ProviderIds(), (std::vector<std::string>{"1", std::to_string(local_.rack)}));

    ASSERT_EQ(components_->RemoveAll(), S_OK);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(ProviderIds(), std::vector<std::string>{"1"});
    LONG id = 0;
    EXPECT_EQ(ItemId(Arg(LONG{1}), &id), S_OK);
    EXPECT_EQ(id, 1);
}

// The components' part of a record: a bound collection that never filled itself writes count 0;
// loading gives an unbound collection.
TEST_F(ComponentsSite, NeverFilledCollectionWritesNoComponents) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        Own()->Serialize(ar);
        ar.Close();
    }
    EXPECT_EQ(file.GetLength(), 4u);
    EXPECT_FALSE(Own()->IsFilled()) << "writing does not fill";
    file.SeekToBegin();
    Ref<IDualColComponents> loaded(MakeAs<ColComponents, IDualColComponents>(IID_IDualColComponents));
    {
        CArchive ar(&file, CArchive::load);
        CDmiCollection::OwnObject<ColComponents>(loaded.get())->Serialize(ar);
        ar.Close();
    }
    LONG n = -1;
    EXPECT_EQ(loaded->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(CDmiCollection::OwnObject<ColComponents>(loaded.get())->IsBound());
}

}  // namespace

// DMIGroup: opened by its path (mask 2) on the real site, only group paths attach, an attached group
// refuses loads and puts, its keys and attributes from the engine (a listing failure reported as
// the DMI status), IsTable, Read/Write answers and the GRP1 record against its fixtures.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afx/file.h"
#include "automation/col_attributes.h"
#include "automation/col_rows.h"
#include "automation/dual_col_attributes.h"
#include "automation/dual_row.h"
#include "automation/group.h"
#include "automation/persist.h"
#include "dmi/status.h"
#include "model_site.h"
#include "site/testing/temp_site.h"

namespace {

using model_test::Arg;
using model_test::EngineSite;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;
using Bytes = std::vector<BYTE>;

// A record with the wrong tag gives the same value with string 102, so the string, not the
// HRESULT, tells the two refusals apart.
constexpr HRESULT kConnectedObject = static_cast<HRESULT>(0x80040204u);  // code 4, string 101

// Reads a fixture kept as text: blank lines and lines starting with # are skipped, and each
// remaining word is one byte in hex, so "47 52" gives two bytes, 0x47 and 0x52. A file that does
// not open gives an empty result, which then fails the comparison with a written record; a word
// that is not hex makes std::stoul throw.
Bytes FromHex(const std::string& name) {
    std::ifstream in(std::filesystem::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures" / name);
    Bytes b;
    std::string line, tok;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        while (words >> tok) b.push_back(static_cast<BYTE>(std::stoul(tok, nullptr, 16)));
    }
    return b;
}

// Binary mode keeps the bytes as they are on disk. A missing file gives an empty vector, not an
// error.
Bytes FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Serializes straight into memory, without Write and its arguments, so a test can look at the
// record of any group it holds.
Bytes Stored(Group* g) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        g->Serialize(ar);
        // Close flushes the archive's buffer into the file; a length taken earlier could miss the
        // last bytes. The block ends the archive's life before the file is used directly.
        ar.Close();
    }
    Bytes out(static_cast<size_t>(file.GetLength()));
    // Storing left the position at the end, where Read would find nothing.
    file.SeekToBegin();
    file.Read(out.data(), static_cast<UINT>(out.size()));
    return out;
}

// The returned pointer carries a reference: the caller wraps it in a Ref or releases it by hand.
IDualGroup* NewGroup() { return MakeAs<Group, IDualGroup>(IID_IDualGroup); }
// Gets from the interface to the C++ object behind it, for calls the dual interface lacks, such as
// IsBound and Serialize. The callers do not release the result.
Group* Own(IDualGroup* d) { return CDmiCollection::OwnObject<Group>(d); }

// Keeps the two results apart: a path that does not lead to a group still gives S_OK in hr, and
// only the returned VARIANT_BOOL says that nothing was attached.
VARIANT_BOOL ReadPath(IDualGroup* g, const std::string& path, LONG mask, HRESULT* hr) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    *hr = g->Read(Arg(path), Arg(mask), &ok);
    return ok;
}

// The error information a failed dual call left: its GUID.
GUID ErrorGuid() {
    GUID guid = GUID_NULL;
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, so each failure can be
    // asked about once. With none pending it returns S_FALSE and the GUID stays GUID_NULL.
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetGUID(&guid);
        info->Release();
    }
    return guid;
}

// An attached group's collection count, through the handler (the element count of our own
// collection).
template <class T>
LONG CountOf(LPDISPATCH p) {
    T* c = CDmiCollection::OwnObject<T>(p);
    // Counts before the Release below, which may drop the last reference. A pointer that is not
    // our own collection gives -1, a count no test expects.
    const LONG n = c ? c->GetCount() : -1;
    if (p) p->Release();
    return n;
}

class GroupSite : public EngineSite {
protected:
    // The rack's component id comes from the site, not from a constant: if it were 2, Rack("|3")
    // would be "local|2|3", group 3 of that component.
    std::string Rack(const std::string& rest) const { return "local|" + std::to_string(local_.rack) + rest; }
};

TEST_F(GroupSite, ReadByPathAttachesOnlyToAGroup) {
    struct Case {
        std::string path;
        bool found;
        const char* classString;
        VARIANT_BOOL isTable;
    };
    // Each further part of a path goes one level down, from machine to component, group, row and
    // value. Only the group level attaches, on the local and on the remote machine; the levels
    // above and below it are answered with FALSE, not with an error.
    const Case cases[] = {
        {Rack("|3"), true, "RWD|Rack Bays|001", VARIANT_TRUE},
        {Rack("|2"), true, "RWD|Rack Controls|001", VARIANT_FALSE},
        {RemotePath() + "|" + std::to_string(remote_.rack) + "|4", true, "RWD|Rack Ports|001", VARIANT_TRUE},
        {Rack(""), false, "", VARIANT_FALSE},             // a component
        {Rack("|2|scalar"), false, "", VARIANT_FALSE},    // a row
        {Rack("|2|scalar|1"), false, "", VARIANT_FALSE},  // a value
        {Rack("|99"), false, "", VARIANT_FALSE},          // no such group
        {"", false, "", VARIANT_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Ref<IDualGroup> g(NewGroup());
        // Starts as a failure, so the S_OK expected below must come from the call itself.
        HRESULT hr = E_FAIL;
        EXPECT_EQ(ReadPath(g.get(), c.path, 2, &hr), c.found ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(Own(g.get())->IsBound(), c.found ? TRUE : FALSE);
        BSTR text = nullptr;
        ASSERT_EQ(g->get_ClassString(&text), S_OK);
        EXPECT_EQ(Take(text), c.classString);
        // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that leaves the
        // variable alone fails the check.
        VARIANT_BOOL table = 1;
        ASSERT_EQ(g->get_IsTable(&table), S_OK);
        EXPECT_EQ(table, c.isTable);
        // The refusals below belong to the attached state; a detached group takes its puts.
        if (!c.found) continue;

        // Attached: a second Read raises string 101 whatever the mask, a file load too; puts refused.
        for (LONG mask : {2, 1}) {
            VARIANT_BOOL again = VARIANT_TRUE;
            EXPECT_EQ(g->Read(Arg(c.path), Arg(mask), &again), kConnectedObject) << mask;
            // ErrorGuid uses up the error object, so every pass needs a fresh one from its own
            // failed Read.
            EXPECT_EQ(ErrorGuid(), IID_IDualGroup);
        }
        // The file exists and starts with the group tag, so the refusal comes from the group being
        // attached; a missing file would be answered with S_OK and FALSE.
        const std::filesystem::path record = site_.dir() / "group.rec";
        { std::ofstream(record, std::ios::binary) << "GRP1"; }
        VARIANT_BOOL loaded = VARIANT_TRUE;
        EXPECT_EQ(g->Read(Arg(record.string()), Arg::Missing(), &loaded), kConnectedObject);
        BSTR name = rwd::com::bstr_from_utf8("renamed");
        EXPECT_EQ(g->put_Name(name), E_ACCESSDENIED);
        SysFreeString(name);
        EXPECT_EQ(g->put_id(9), E_ACCESSDENIED);
        EXPECT_EQ(g->put_IsTable(VARIANT_FALSE), E_ACCESSDENIED);
        // Null is refused here because the group is attached; a detached group accepts a null
        // Rows.
        EXPECT_EQ(g->putref_Rows(nullptr), E_ACCESSDENIED);
        EXPECT_EQ(g->putref_Keys(nullptr), E_ACCESSDENIED);
        BSTR path = nullptr;
        ASSERT_EQ(g->get_Path(&path), S_OK);
        EXPECT_FALSE(Take(path).empty());
    }
}

TEST_F(GroupSite, KeysOfAScalarGroupAreEmptyAndATablesAreItsKeyAttributes) {
    struct Case {
        const char* group;
        LONG keys;
        LONG attributes;
    };
    // The columns are group, keys and attributes: group 4 has three attributes, two of which are
    // its keys, while the scalar group 2 has four and no key.
    const Case cases[] = {{"|2", 0, 4}, {"|3", 1, 3}, {"|4", 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        Ref<IDualGroup> g(NewGroup());
        HRESULT hr = E_FAIL;
        ASSERT_EQ(ReadPath(g.get(), Rack(c.group), 2, &hr), VARIANT_TRUE);
        Group* own = Own(g.get());
        // Each getter returns a new reference, which CountOf releases; the group itself keeps the
        // collection alive.
        EXPECT_EQ(CountOf<Attributes>(own->GetKeys()), c.keys);
        EXPECT_EQ(CountOf<Attributes>(own->GetAttributes()), c.attributes);
        // Made once: a second get hands out the same collection.
        LPDISPATCH first = own->GetKeys();
        LPDISPATCH second = own->GetKeys();
        // Both references are still held here, so equal pointers mean one object and not a freed
        // address used again.
        EXPECT_EQ(first, second);
        first->Release();
        second->Release();
    }
}

TEST_F(GroupSite, AListingFailureIsReportedAsTheDmiStatus) {
    using Get = HRESULT (STDMETHODCALLTYPE IDualGroup::*)(IDualColAttributes**);
    struct Case {
        const char* name;
        Get get;
        // The same property through the handler, used for the second get so that CountOf can count
        // the result.
        LPDISPATCH (Group::*again)();
        const char* group;  // one per case: a group node lists its definitions once
        LONG count;
    };
    const Case cases[] = {
        {"Keys", &IDualGroup::get_Keys, &Group::GetKeys, "|4", 2},
        {"Attributes", &IDualGroup::get_Attributes, &Group::GetAttributes, "|2", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read by path lists no attribute definitions: the failure waits for the first get.
        InjectStatus(kLocalName, Call::ListAttributes, DMIERR_DATABASE_CORRUPT);
        Ref<IDualGroup> g(NewGroup());
        HRESULT hr = E_FAIL;
        ASSERT_EQ(ReadPath(g.get(), Rack(c.group), 2, &hr), VARIANT_TRUE);
        Ref<IDualColAttributes> list;
        // The injected status comes back as an HRESULT made from the DMI code, not as a general
        // E_FAIL, so a client can see which DMI error it was.
        EXPECT_EQ((g.get()->*c.get)(list.out()), DmiCodeToHResult(DMIERR_DATABASE_CORRUPT));
        EXPECT_EQ(ErrorGuid(), IID_IDualGroup);
        EXPECT_FALSE(list);
        // Nothing empty was kept in its place: the next get lists again and finds the definitions.
        EXPECT_EQ(CountOf<Attributes>((Own(g.get())->*c.again)()), c.count);
    }
}

// The counterpart of the attached group: id 0 and IsTable FALSE to begin with, and the same puts
// that an attached group refuses are stored.
TEST(Group, ANewObjectIsDetachedAndTakesItsPuts) {
    Ref<IDualGroup> g(NewGroup());
    LONG id = -1;
    ASSERT_EQ(g->get_id(&id), S_OK);
    EXPECT_EQ(id, 0);
    VARIANT_BOOL table = 1;
    ASSERT_EQ(g->get_IsTable(&table), S_OK);
    EXPECT_EQ(table, VARIANT_FALSE);
    // 5 is not a proper VARIANT_BOOL; it must read back as VARIANT_TRUE, which is -1, so the put
    // stores a truth value and not the number.
    ASSERT_EQ(g->put_IsTable(5), S_OK);
    ASSERT_EQ(g->get_IsTable(&table), S_OK);
    EXPECT_EQ(table, VARIANT_TRUE);
    ASSERT_EQ(g->put_id(12), S_OK);
    ASSERT_EQ(g->get_id(&id), S_OK);
    EXPECT_EQ(id, 12);

    // The putrefs take the object model's own collections only.
    IDualGroup* other = NewGroup();
    // The cast passes a live COM object of the wrong kind, so the group has a real object to
    // examine and must reject it for what it is.
    EXPECT_EQ(g->putref_Rows(reinterpret_cast<IDualColRows*>(other)), E_INVALIDARG);
    other->Release();
    EXPECT_EQ(g->putref_Rows(nullptr), S_OK);

    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(g->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDualGroup), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    support->Release();
    IDispatch* dispinterface = nullptr;
    // The dispinterface has an id of its own, which QueryInterface must answer besides that of the
    // dual interface.
    ASSERT_EQ(g->QueryInterface(DIID_IGroup, reinterpret_cast<void**>(&dispinterface)), S_OK);
    dispinterface->Release();
}

TEST(Group, ARecordOfSetFieldsIsLaidOutAsItsFixtureAndReadsBack) {
    rwd::site::testing::TempSite site{rwd::site::MachineSpec("LOCAL")};  // a folder for the record files
    Ref<IDualGroup> g(NewGroup());
    const std::pair<HRESULT (STDMETHODCALLTYPE IDualGroup::*)(BSTR), const char*> texts[] = {
        {&IDualGroup::put_ClassString, "RWD|Rack Bays|001"},
        {&IDualGroup::put_Name, "Bays"},
        {&IDualGroup::put_Pragma, "p"},
        {&IDualGroup::put_Description, "Bay slots"},
    };
    // Each string is freed right after its put, so the record written later can only come from the
    // group's own copies.
    for (const auto& [put, text] : texts) {
        BSTR b = rwd::com::bstr_from_utf8(text);
        EXPECT_EQ((g.get()->*put)(b), S_OK);
        SysFreeString(b);
    }
    ASSERT_EQ(g->put_id(3), S_OK);
    ASSERT_EQ(g->put_IsTable(5), S_OK);

    const std::string file = (site.dir() / "bays.grp").string();
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(g->Write(Arg(file), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // Compared with fixed bytes and not only read back: a change made alike to saving and loading
    // would survive a round trip but break existing records.
    EXPECT_EQ(FileBytes(file), FromHex("group_fields.hex"));

    // What does nothing: Write with a mask and Read of an object answer TRUE; Write to an object,
    // Read of a number and the failed file and path cases FALSE.
    struct Answer {
        const char* what;
        bool write;
        Arg parm, mask;
        VARIANT_BOOL answer;
    };
    // The file already holds a valid record, so the FALSE for mask 1 is due to the mask and not to
    // the contents.
    Answer answers[] = {
        {"Write with a mask", true, Arg(file), Arg(static_cast<LONG>(2)), VARIANT_TRUE},
        {"Write to an object", true, Arg(static_cast<IDispatch*>(g.get())), Arg::Missing(), VARIANT_FALSE},
        {"Read of an object", false, Arg(static_cast<IDispatch*>(g.get())), Arg::Missing(), VARIANT_TRUE},
        {"Read of a number", false, Arg(static_cast<LONG>(3)), Arg::Missing(), VARIANT_FALSE},
        {"Read with mask 1", false, Arg(file), Arg(static_cast<LONG>(1)), VARIANT_FALSE},
        {"Read of no file", false, Arg((site.dir() / "none.grp").string()), Arg::Missing(), VARIANT_FALSE},
    };
    for (Answer& a : answers) {
        SCOPED_TRACE(a.what);
        // Starts as the opposite of the expected answer, so a call that does not set it fails.
        VARIANT_BOOL r = a.answer == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
        EXPECT_EQ(a.write ? g->Write(a.parm, a.mask, &r) : g->Read(a.parm, a.mask, &r), S_OK);
        EXPECT_EQ(r, a.answer);
    }
    EXPECT_EQ(FileBytes(file), FromHex("group_fields.hex")) << "Write with a mask wrote nothing";

    // A new group, because the first one already holds these values and would pass without reading
    // anything.
    Ref<IDualGroup> back(NewGroup());
    ASSERT_EQ(back->Read(Arg(file), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    BSTR b = nullptr;
    ASSERT_EQ(back->get_ClassString(&b), S_OK);
    EXPECT_EQ(Take(b), "RWD|Rack Bays|001");
    ASSERT_EQ(back->get_Description(&b), S_OK);
    EXPECT_EQ(Take(b), "Bay slots");
    EXPECT_EQ(Stored(Own(back.get())), FromHex("group_fields.hex"));

    // Another record's tag: string 102.
    Bytes wrong = FromHex("group_fields.hex");
    // Exchanges the ends of the tag, so "GRP1" becomes "1RPG"; the length and all other bytes stay
    // as they were, leaving the tag as the only reason to refuse the record.
    wrong[0] = '1';
    wrong[3] = 'G';
    { std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wrong.data()), wrong.size()); }
    EXPECT_EQ(back->Read(Arg(file), Arg::Missing(), &ok), static_cast<HRESULT>(0x80040204u));
}

// Needs DMIRows' and DMIAttributes' records.
TEST(Group, ARecordOfANewObjectHoldsItsThreeEmptyCollectionsInOrder) {
    Ref<IDualGroup> g(NewGroup());
    Group* own = Own(g.get());
    for (LPDISPATCH p : {own->GetRows(), own->GetAttributes(), own->GetKeys()}) {
        ASSERT_NE(p, nullptr);
        // Gives back the getter's reference only; the group still holds the collection when it is
        // stored below.
        p->Release();
    }
    const Bytes bytes = Stored(own);
    // Without four bytes, begin() + 4 below would run past the end of the vector.
    ASSERT_GE(bytes.size(), 4u);
    // These bytes spell "GRP1"; checked on their own, they show a wrong tag apart from a
    // difference further on in the record.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x47, 0x52, 0x50, 0x31}));
    EXPECT_EQ(bytes, FromHex("group_new.hex"));
}

// Needs DMIAttribute, DMIAttributes and DMIRows: the collections through the dual interface.
TEST_F(GroupSite, KeysAttributesAndRowsThroughTheDualInterface) {
    Ref<IDualGroup> g(NewGroup());
    HRESULT hr = E_FAIL;
    ASSERT_EQ(ReadPath(g.get(), Rack("|4"), 2, &hr), VARIANT_TRUE);
    Ref<IDualColAttributes> keys;
    ASSERT_EQ(g->get_Keys(keys.out()), S_OK);
    LONG n = 0;
    ASSERT_EQ(keys->get_Count(&n), S_OK);
    // Stops here on another count, since the loop below fetches exactly two items.
    ASSERT_EQ(n, 2);
    std::vector<std::string> names;
    for (LONG id : {1, 2}) {
        Ref<IDualAttribute> a;
        ASSERT_EQ(keys->get_Item(Arg(id), a.out()), S_OK);
        BSTR b = nullptr;
        ASSERT_EQ(a->get_Name(&b), S_OK);
        names.push_back(Take(b));
    }
    // The order counts as well as the names: item 1 is Switch and item 2 is Port.
    EXPECT_EQ(names, (std::vector<std::string>{"Switch", "Port"}));
    Ref<IDualColAttributes> attributes;
    ASSERT_EQ(g->get_Attributes(attributes.out()), S_OK);
    ASSERT_EQ(attributes->get_Count(&n), S_OK);
    EXPECT_EQ(n, 3);
    Ref<IDualColRows> rows;
    ASSERT_EQ(g->get_Rows(rows.out()), S_OK);
    ASSERT_EQ(rows->get_Count(&n), S_OK);
    EXPECT_EQ(n, 3);
}

}  // namespace

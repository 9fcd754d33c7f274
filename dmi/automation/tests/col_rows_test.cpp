// DMIRows on the real site: the lazy fill of scalar and table groups, the walks and their numbering,
// lookups by number and by key list, Add, Remove and RemoveAll on the provider (with the provider's
// refusals), the plain list a client makes, and the collection's record.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afx/file.h"
#include "automation/col_attributes.h"
#include "automation/col_rows.h"
#include "automation/persist.h"
#include "automation/row.h"
#include "com/enum.h"
#include "com/errorinfo.h"
#include "dmi/status.h"
#include "engine/dmi_engine_manager.h"
#include "model_site.h"

namespace {

using model_test::Arg;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;
using Call = rwd::dmi::provider::Call;
namespace rack = engine_test::rack;

LONG IdOf(IDualRow* row) {
    LONG id = 0;
    EXPECT_EQ(row->get_id(&id), S_OK);
    return id;
}

std::string PathOf(IDualRow* row) {
    BSTR path = nullptr;
    EXPECT_EQ(row->get_Path(&path), S_OK);
    return Take(path);
}

// The ids of a walk with GetFirstRow and GetNextRow, which must end with E_FAIL and no row.
std::vector<LONG> Walk(IDualColRows* rows) {
    std::vector<LONG> ids;
    Ref<IDualRow> row;
    HRESULT hr = rows->GetFirstRow(Arg::Missing(), row.out());
    while (hr == S_OK && row) {
        ids.push_back(IdOf(row.get()));
        hr = rows->GetNextRow(row.out());
    }
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(row);
    return ids;
}

// The elements through the enumerator: (id, path).
std::vector<std::pair<LONG, std::string>> Elements(IDualColRows* rows) {
    std::vector<std::pair<LONG, std::string>> out;
    Ref<IUnknown> unknown;
    EXPECT_EQ(rows->get__NewEnum(unknown.out()), S_OK);
    Ref<IEnumVARIANT> items;
    EXPECT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.out())), S_OK);
    VARIANT v;
    VariantInit(&v);
    while (items->Next(1, &v, nullptr) == S_OK) {
        Ref<IDualRow> row;
        EXPECT_EQ(v.vt, VT_DISPATCH);
        EXPECT_EQ(v.pdispVal->QueryInterface(IID_IDualRow, reinterpret_cast<void**>(row.out())), S_OK);
        out.emplace_back(IdOf(row.get()), PathOf(row.get()));
        VariantClear(&v);
    }
    return out;
}

LONG CountOf(IDualColRows* rows) {
    LONG n = -1;
    EXPECT_EQ(rows->get_Count(&n), S_OK);
    return n;
}

// The GUID of the thread's error information (taken out), or GUID_NULL.
GUID ErrorGuid() {
    IErrorInfo* info = nullptr;
    GUID guid = GUID_NULL;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetGUID(&guid);
        info->Release();
    }
    return guid;
}

class Rows : public model_test::EngineSite {
protected:
    // The group node of the rack component on the local provider (one reference).
    CDmiGroupNode* GroupNode(DWORD group) {
        auto* root = dynamic_cast<CDmiRootNode*>(DmiEngineManager().GetDmiRoot());
        EXPECT_NE(root, nullptr);
        const std::string path = "local|" + std::to_string(local_.rack) + "|" + std::to_string(group);
        CDmiNode* node = root->ResolvePath(path.c_str());
        root->Release();
        auto* g = dynamic_cast<CDmiGroupNode*>(node);
        EXPECT_NE(g, nullptr) << path;
        return g;
    }
    // A new DMIRows bound to the group, as the group object binds it.
    IDualColRows* RowsOf(DWORD group) {
        engine_test::Held<CDmiGroupNode> node(GroupNode(group));
        auto* rows = new ColRows();
        EXPECT_EQ(rows->AttachNode(node.get()), S_OK);
        IDualColRows* out = nullptr;
        EXPECT_EQ(rows->GetIDispatch(FALSE)->QueryInterface(IID_IDualColRows, reinterpret_cast<void**>(&out)), S_OK);
        rows->GetIDispatch(FALSE)->Release();
        return out;
    }
    // What the provider holds now: the count of a fresh collection.
    LONG ProviderCount(DWORD group) {
        Ref<IDualColRows> fresh(RowsOf(group));
        return CountOf(fresh.get());
    }
    // The element with that id (a new reference).
    static IDualRow* ItemOf(IDualColRows* rows, LONG id) {
        IDualRow* row = nullptr;
        EXPECT_EQ(rows->get_Item(Arg(id), &row), S_OK);
        return row;
    }
    static std::string PathOfItem(IDualColRows* rows, LONG id) {
        Ref<IDualRow> row(ItemOf(rows, id));
        return row ? PathOf(row.get()) : std::string();
    }
};

TEST_F(Rows, ScalarGroupHasOneRowAndRefusesChanges) {
    Ref<IDualColRows> rows(RowsOf(rack::kControls));
    auto elements = Elements(rows.get());
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].first, 1);
    const std::string& path = elements[0].second;
    ASSERT_GE(path.size(), 7u);
    EXPECT_EQ(path.substr(path.size() - 7), "|scalar");
    EXPECT_EQ(Walk(rows.get()), (std::vector<LONG>{1}));

    Ref<IDualRow> detached(MakeAs<Row, IDualRow>(IID_IDualRow));
    LONG count = -1;
    EXPECT_EQ(rows->Add(detached.get(), &count), E_ACCESSDENIED);
    EXPECT_EQ(rows->Remove(Arg(1), &count), E_ACCESSDENIED);
    EXPECT_EQ(rows->RemoveAll(), E_ACCESSDENIED);
    EXPECT_EQ(CountOf(rows.get()), 1);
}

TEST_F(Rows, TablesFillOnceAndWalksNumberOnFromTheLastWalk) {
    struct Case {
        DWORD group;
        LONG rows;
    } cases[] = {{rack::kBays, 3}, {rack::kPorts, 3}, {rack::kTags, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        Ref<IDualColRows> rows(RowsOf(c.group));
        // GetNextRow before any GetFirstRow has no walk to go on with.
        Ref<IDualRow> none;
        EXPECT_EQ(rows->GetNextRow(none.out()), E_FAIL);
        EXPECT_FALSE(none);

        auto elements = Elements(rows.get());
        ASSERT_EQ(static_cast<LONG>(elements.size()), c.rows);
        std::vector<LONG> first, second;
        for (LONG i = 1; i <= c.rows; ++i) {
            EXPECT_EQ(elements[static_cast<size_t>(i - 1)].first, i);
            first.push_back(i);
            second.push_back(c.rows + i);
        }
        for (size_t i = 1; i < elements.size(); ++i) EXPECT_NE(elements[i].second, elements[0].second);
        EXPECT_EQ(Walk(rows.get()), first);
        EXPECT_EQ(Walk(rows.get()), second) << "the walk's counter is never reset";
        // The walks do not change the elements.
        EXPECT_EQ(CountOf(rows.get()), c.rows);
        EXPECT_EQ(PathOfItem(rows.get(), c.rows), elements.back().second);
    }
}

TEST_F(Rows, LateBoundWalkEndsWithAnEmptyResult) {
    Ref<IDualColRows> rows(RowsOf(rack::kBays));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(rows->Invoke(DispidColRows::GetNextRow, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_DISPATCH);
    EXPECT_EQ(result.pdispVal, nullptr);
    VariantClear(&result);
    ASSERT_EQ(rows->Invoke(DispidColRows::Count, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 3);
}

TEST_F(Rows, ItemByNumber) {
    Ref<IDualColRows> rows(RowsOf(rack::kPorts));
    struct Case {
        const char* name;
        Arg key;
        HRESULT hr;
        LONG id;
    } cases[] = {
        {"an id", Arg(2), S_OK, 2},
        {"a numeric text is changed to a number", Arg("3"), S_OK, 3},
        {"no row has it", Arg(4), E_INVALIDARG, 0},
        {"not a number", Arg("two"), DISP_E_TYPEMISMATCH, 0},
        {"null", Arg::Null(), DISP_E_TYPEMISMATCH, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IDualRow> row;
        EXPECT_EQ(rows->get__Item(c.key, row.out()), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(IdOf(row.get()), c.id);
        }
    }
}

// Remove asks the provider first: a refusal is reported (0x80040200 + status, error information
// naming the interface) and the row stays in both; then it goes from both.
TEST_F(Rows, RemoveReportsTheProvidersRefusal) {
    Ref<IDualColRows> rows(RowsOf(rack::kBays));
    const std::string removed = PathOfItem(rows.get(), 1);
    InjectStatus(kLocalName, Call::DeleteRow, DMIERR_UNABLE_TO_DELETE_ROW);
    LONG count = -1;
    EXPECT_EQ(rows->Remove(Arg(1), &count), DmiCodeToHResult(DMIERR_UNABLE_TO_DELETE_ROW));
    EXPECT_EQ(ErrorGuid(), IID_IDualColRows);
    EXPECT_EQ(CountOf(rows.get()), 3);
    EXPECT_EQ(ProviderCount(rack::kBays), 3);

    EXPECT_EQ(rows->Remove(Arg(1), &count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ProviderCount(rack::kBays), 2);
    Ref<IDualColRows> fresh(RowsOf(rack::kBays));
    for (const auto& e : Elements(fresh.get())) EXPECT_NE(e.second, removed);
    EXPECT_EQ(rows->Remove(Arg(1), &count), E_INVALIDARG) << "that row is gone";
}

// RemoveAll keeps the rows the provider would not delete and reports the first refusal.
TEST_F(Rows, RemoveAllKeepsWhatTheProviderKept) {
    Ref<IDualColRows> rows(RowsOf(rack::kPorts));
    const std::string kept = PathOfItem(rows.get(), 1);
    InjectStatus(kLocalName, Call::DeleteRow, DMIERR_UNABLE_TO_DELETE_ROW);
    EXPECT_EQ(rows->RemoveAll(), DmiCodeToHResult(DMIERR_UNABLE_TO_DELETE_ROW));
    EXPECT_EQ(ErrorGuid(), IID_IDualColRows);
    auto elements = Elements(rows.get());
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].second, kept);
    EXPECT_EQ(ProviderCount(rack::kPorts), 1);

    EXPECT_EQ(rows->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(rows.get()), 0);
    EXPECT_EQ(ProviderCount(rack::kPorts), 0);
    EXPECT_TRUE(Walk(rows.get()).empty()) << "an empty table has no first row";
}

// Add of a row that already has its engine row (one removed before) gives it back to the provider;
// a row whose attributes do not fit never reaches it, and a refusal of the provider is reported.
TEST_F(Rows, AddReachesTheProviderOnlyWithARowThatFits) {
    Ref<IDualColRows> rows(RowsOf(rack::kBays));
    Ref<IDualRow> bay(ItemOf(rows.get(), 1));
    const std::string path = PathOf(bay.get());
    LONG count = -1;
    ASSERT_EQ(rows->Remove(Arg(1), &count), S_OK);
    ASSERT_EQ(ProviderCount(rack::kBays), 2);

    // The next AddRow the provider gets fails: the refused adds below must not consume it.
    InjectStatus(kLocalName, Call::AddRow, DMIERR_UNABLE_TO_ADD_ROW);
    Ref<IDualRow> bare(MakeAs<Row, IDualRow>(IID_IDualRow));
    EXPECT_EQ(rows->Add(bare.get(), &count), E_INVALIDARG) << "a row without attributes";
    Ref<IDualColAttributes> none;
    (void)bare->get_KeyList(none.out());  // makes its (empty) collections
    EXPECT_EQ(rows->Add(bare.get(), &count), E_INVALIDARG) << "no attributes for three values";
    LONG id = 0;
    EXPECT_EQ(bare->put_id(9), S_OK) << "still detached";
    EXPECT_EQ(rows->Add(nullptr, &count), E_INVALIDARG);
    Ref<IDualColRows> foreign(RowsOf(rack::kBays));
    EXPECT_EQ(rows->Add(reinterpret_cast<IDualRow*>(foreign.get()), &count), E_INVALIDARG);
    EXPECT_EQ(CountOf(rows.get()), 2);

    EXPECT_EQ(rows->Add(bay.get(), &count), DmiCodeToHResult(DMIERR_UNABLE_TO_ADD_ROW));
    EXPECT_EQ(ErrorGuid(), IID_IDualColRows);
    EXPECT_EQ(CountOf(rows.get()), 2);
    EXPECT_EQ(ProviderCount(rack::kBays), 2);

    EXPECT_EQ(rows->Add(bay.get(), &count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ProviderCount(rack::kBays), 3);
    Ref<IDualColRows> fresh(RowsOf(rack::kBays));
    auto elements = Elements(fresh.get());
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements.back().second, path) << "added after the table's last row";
    EXPECT_EQ(bay->get_id(&id), S_OK);
    EXPECT_EQ(id, 1) << "a row that had its engine row keeps its id";
}

// A first-row read the provider fails is that failure for the caller, not an empty table; only
// "Row not found" (the provider's end of a table) is the walk's end. The next walk reads anew.
TEST_F(Rows, AFailedFirstRowReadIsNoEmptyTable) {
    struct Case {
        const char* status;
        HRESULT hr;
    } cases[] = {
        {"DMIERR_ROW_NOT_FOUND", E_FAIL},
        {"DMIERR_DATABASE_CORRUPT", DmiCodeToHResult(DMIERR_DATABASE_CORRUPT)},
        {"DMIERR_OUT_OF_MEMORY", DmiCodeToHResult(DMIERR_OUT_OF_MEMORY)},
        {"DMIERR_GROUP_NOT_FOUND", DmiCodeToHResult(DMIERR_GROUP_NOT_FOUND)},
    };
    Ref<IDualColRows> rows(RowsOf(rack::kBays));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_EQ(Dmictl(kLocalName, {"fault", "status", "GetMultiple", c.status, "1"}).status, 0);
        Ref<IDualRow> row;
        EXPECT_EQ(rows->GetFirstRow(Arg::Missing(), row.out()), c.hr);
        EXPECT_FALSE(row);
        Ref<IDualRow> next;
        EXPECT_EQ(rows->GetNextRow(next.out()), E_FAIL) << "no walk goes on from a failed start";
        EXPECT_FALSE(next);
        EXPECT_EQ(Walk(rows.get()).size(), 3u) << "the next walk reads the table anew";
    }
}

// A plain list: the walk goes over its elements, lookups find them, objects of other kinds are
// refused.
TEST(RowsList, WalksLooksUpAndRefusesForeignObjects) {
    Ref<IDualColRows> rows(MakeAs<ColRows, IDualColRows>(IID_IDualColRows));
    Ref<ISupportErrorInfo> support;
    ASSERT_EQ(rows->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(support.out())), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDualColRows), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDualRow), S_FALSE);
    Ref<IDualRow> none;
    EXPECT_EQ(rows->GetFirstRow(Arg::Missing(), none.out()), E_FAIL);
    LONG count = -1;
    for (LONG id : {7, 3, 7}) {
        Ref<IDualRow> row(MakeAs<Row, IDualRow>(IID_IDualRow));
        ASSERT_EQ(row->put_id(id), S_OK);
        EXPECT_EQ(rows->Add(row.get(), &count), S_OK);
    }
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Walk(rows.get()), (std::vector<LONG>{7, 3, 7}));
    Ref<IDualRow> past;
    EXPECT_EQ(rows->GetNextRow(past.out()), E_FAIL);

    Ref<IDualRow> found;
    EXPECT_EQ(rows->get_Item(Arg(3), found.out()), S_OK);
    EXPECT_EQ(IdOf(found.get()), 3);
    Ref<IDualColRows> other(MakeAs<ColRows, IDualColRows>(IID_IDualColRows));
    EXPECT_EQ(rows->get_Item(Arg(other.get()), found.out()), E_INVALIDARG) << "a foreign key list";
    EXPECT_EQ(rows->GetFirstRow(Arg(other.get()), found.out()), E_INVALIDARG);
    EXPECT_EQ(rows->Remove(Arg(other.get()), &count), E_INVALIDARG);
    EXPECT_EQ(rows->Add(reinterpret_cast<IDualRow*>(other.get()), &count), E_INVALIDARG);

    EXPECT_EQ(rows->Remove(Arg(7), &count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Walk(rows.get()), (std::vector<LONG>{3, 7}));
    EXPECT_EQ(rows->RemoveAll(), S_OK);
    EXPECT_EQ(CountOf(rows.get()), 0);
}

std::vector<BYTE> FixtureBytes(const char* name) {
    std::ifstream in(std::filesystem::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures" / name);
    std::vector<BYTE> bytes;
    std::string line, token;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        while (words >> token) bytes.push_back(static_cast<BYTE>(std::stoul(token, nullptr, 16)));
    }
    return bytes;
}

// The collection's record: a count, then each row's ROW1 (a detached row without collections).
TEST(RowsList, RecordIsLaidOutAsItsFixture) {
    auto* rows = new ColRows();
    auto* row = new Row();
    row->SetId(7);
    row->SetPath("dce|tcp/ip|127.0.0.1|5|3|1=\"Bay A\"");
    rows->AppendElement(row->GetIDispatch(FALSE));
    row->InternalRelease();

    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        rows->Serialize(ar);
        ar.Close();
    }
    std::vector<BYTE> bytes(static_cast<size_t>(file.GetLength()));
    file.SeekToBegin();
    file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    EXPECT_EQ(bytes, FixtureBytes("rows_record.hex"));

    auto* back = new ColRows();
    file.SeekToBegin();
    {
        CArchive ar(&file, CArchive::load);
        back->Serialize(ar);
        ar.Close();
    }
    ASSERT_EQ(back->CDmiCollection::GetCount(), 1);
    Row* loaded = back->ElementAs<Row>(0);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetIdValue(), 7);
    EXPECT_EQ(std::string(static_cast<LPCSTR>(loaded->GetPath())), "dce|tcp/ip|127.0.0.1|5|3|1=\"Bay A\"");
    EXPECT_FALSE(loaded->IsBound());

    // A count the file cannot hold is refused before any row is made.
    std::vector<BYTE> lying = {0xFF, 0xFF, 0x00, 0x00, '1', 'W', 'O', 'R'};
    CMemFile small(lying.data(), static_cast<UINT>(lying.size()));
    CArchive ar(&small, CArchive::load);
    auto* empty = new ColRows();
    WORD code = 0;
    try {
        empty->Serialize(ar);
    } catch (COleDispatchException* e) {
        code = e->m_wCode;
        e->Delete();
    }
    EXPECT_EQ(code, DMI_PERSIST_ERROR_CODE);
    EXPECT_EQ(empty->CDmiCollection::GetCount(), 0);
    empty->InternalRelease();
    back->InternalRelease();
    rows->InternalRelease();
}

// ---- With the attribute objects (they carry the rows' values) ----

// A row's key list finds its row (Item, and GetFirstRow through the provider); a collection of
// another size finds none; a key list whose row has gone from the provider fails as the engine
// does (the provider's status does not reach the caller).
TEST_F(Rows, KeyListsFindTheirRows) {
    for (DWORD group : {rack::kBays, rack::kPorts, rack::kTags}) {
        SCOPED_TRACE(group);
        Ref<IDualColRows> rows(RowsOf(group));
        Ref<IDualRow> second(ItemOf(rows.get(), 2));
        Ref<IDualColAttributes> keys, attributes;
        ASSERT_EQ(second->get_KeyList(keys.out()), S_OK);
        ASSERT_EQ(second->get_Attributes(attributes.out()), S_OK);

        Ref<IDualRow> found;
        ASSERT_EQ(rows->get_Item(Arg(keys.get()), found.out()), S_OK);
        EXPECT_EQ(IdOf(found.get()), 2);
        EXPECT_EQ(rows->get_Item(Arg(attributes.get()), found.out()), E_INVALIDARG) << "counts differ";

        ASSERT_EQ(rows->GetFirstRow(Arg(keys.get()), found.out()), S_OK);
        EXPECT_EQ(IdOf(found.get()), -1);
        EXPECT_EQ(PathOf(found.get()), PathOf(second.get()));

        LONG count = 0;
        ASSERT_EQ(rows->Remove(Arg(keys.get()), &count), S_OK);
        EXPECT_EQ(rows->GetFirstRow(Arg(keys.get()), found.out()), E_UNEXPECTED);
        EXPECT_FALSE(found);
    }
}

}  // namespace

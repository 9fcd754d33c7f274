// Component, group and row nodes, the row cursor and row batches, built by hand (no provider): row
// key texts written and parsed, key lists, the row's own lifetime rule, the text language, batches of
// one machine.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

namespace {

DWORD CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (CDmiException* e) {
        const DWORD code = e->GetErrorCode();
        e->Delete();
        return code;
    }
    return 0;
}

struct Attr {
    DWORD id;
    DmiDataType type;
    BOOL key;
};

CString Text(CDmiAttributeValue* v) {
    CString s;
    v->GetText(&s, TextDefault);
    return s;
}

// A machine, one component under it and one group under that, with definitions known in advance.
class HandTree {
public:
    HandTree(std::vector<Attr> attrs, const CString& address = "10.0.0.1") {
        machine = new CDmiMachineNode(address, address);
        component = new CDmiComponentNode(5, "Chassis", "");
        component->SetParent(machine);
        CDWordArray keyIds;
        for (const Attr& a : attrs)
            if (a.key) keyIds.Add(a.id);
        group = new CDmiGroupNode(2, "Fans", "", "RWD|Fans|001", keyIds);
        group->SetParent(component);
        auto* defs = new CDmiValueArray;
        for (const Attr& a : attrs) {
            CDmiAttributeValue* v = DmiAccess_CreateValue(a.type, FALSE);
            CString name;
            name.Format("attribute %u", a.id);
            v->SetInfo(a.id, name, "", MIF_SPECIFIC, MIF_READ_WRITE, 64, a.key, nullptr);
            defs->Add(v);
            v->Release();
        }
        group->SetAttributeList(defs);
    }
    ~HandTree() {
        group->Release();
        component->Release();
        machine->Release();
    }
    HandTree(const HandTree&) = delete;
    HandTree& operator=(const HandTree&) = delete;

    // A new row whose values hold the texts given by attribute id, its key list rebuilt from them.
    CDmiRowNode* Row(std::vector<std::pair<DWORD, CString>> texts) {
        CDmiRowNode* row = group->NewRow();
        for (auto& [id, text] : texts) Value(row, id)->SetText(text);
        row->LoadKeyValues();
        return row;
    }
    static CDmiAttributeValue* Value(CDmiRowNode* row, DWORD id) {
        CDmiValueArray* values = row->GetValues();
        for (INT_PTR i = 0; i < values->GetCount(); ++i)
            if (values->ValueAt(i)->GetId() == id) return values->ValueAt(i);
        return nullptr;
    }
    static std::vector<CString> KeyTexts(CDmiRowNode* row) {
        std::vector<CString> out;
        CDmiValueArray* keys = row->GetKeyList();
        if (!keys) return out;
        for (INT_PTR i = 0; i < keys->GetCount(); ++i) out.push_back(Text(keys->ValueAt(i)));
        keys->Release();
        return out;
    }

    CDmiMachineNode* machine;
    CDmiComponentNode* component;
    CDmiGroupNode* group;
};

const std::vector<Attr> kKeyed = {{1, MIF_INTEGER, TRUE}, {2, MIF_DISPLAYSTRING, FALSE}, {3, MIF_DISPLAYSTRING, TRUE}};

}  // namespace

// ---- Enumeration items (objects only) -------------------------------------------------------------------

TEST(DmiEnumItem, CloneCopiesValueAndTextAndTheArrayRefusesLookups) {
    CDmiEnumItem* item = new CDmiEnumItem(-3, "Full Speed");
    CDmiEnumItem* copy = item->Clone();
    EXPECT_NE(copy, item);
    EXPECT_EQ(copy->GetValue(), -3);
    EXPECT_STREQ(copy->GetString(), "Full Speed");
    CDmiEnumItemArray* items = new CDmiEnumItemArray;
    items->Add(item);
    items->Add(copy);
    item->Release();
    copy->Release();
    EXPECT_EQ(items->GetCount(), 2);
    EXPECT_EQ(CodeOf([&] { items->FindBySegment("x"); }), DMI_ENGINE_NOT_SUPPORTED);
    EXPECT_EQ(CodeOf([&] { items->FindById(1); }), DMI_ENGINE_NOT_SUPPORTED);
    EXPECT_EQ(CodeOf([&] { items->Clone(); }), DMI_ENGINE_NOT_SUPPORTED);
    EXPECT_EQ(CodeOf([&] { items->Duplicate(); }), DMI_ENGINE_NOT_SUPPORTED);
    items->Release();
}

// ---- Row key text ---------------------------------------------------------------------------------------

// Written with a backslash before every bar and backslash; parsed back to the same key values.
TEST(DmiRowKeyText, WritesEscapedPairsAndParsesThemBack) {
    struct Case {
        CString key1, key3, segment;
    };
    const std::vector<Case> cases = {
        {"2", "abc", "1=\"2\"+3=\"abc\""},
        {"-7", "Front Fan", "1=\"-7\"+3=\"Front Fan\""},
        {"2", "a|b", "1=\"2\"+3=\"a\\|b\""},
        {"2", "c:\\dir\\", "1=\"2\"+3=\"c:\\\\dir\\\\\""},
        {"2", "x|\\|y", "1=\"2\"+3=\"x\\|\\\\\\|y\""},
        {"2", "", "1=\"2\"+3=\"\""},
    };
    HandTree tree(kKeyed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment.GetString());
        CDmiRowNode* row = tree.Row({{1, c.key1}, {2, "other"}, {3, c.key3}});
        EXPECT_STREQ(row->GetSegment(), c.segment);
        EXPECT_STREQ(row->GetName(), c.segment);
        CDmiRowNode* parsed = tree.group->NewRow();
        parsed->ParseKeyText(row->GetSegment());
        EXPECT_EQ(HandTree::KeyTexts(parsed), (std::vector<CString>{c.key1, c.key3}));
        EXPECT_STREQ(parsed->GetSegment(), c.segment);
        parsed->Release();
        row->Release();
    }
}

// Pairs map to the key values by position; too few pairs or a pair without "=" is a wrong path;
// a number the key cannot hold is a wrong path too (not a class-library exception).
TEST(DmiRowKeyText, ParsesPairsByPosition) {
    struct Case {
        CString text;
        DWORD code;
        std::vector<CString> keys;
    };
    const std::vector<Case> cases = {
        {"1=\"4\"+3=\"d\"", 0, {"4", "d"}},
        {"9=\"4\"+8=\"d\"", 0, {"4", "d"}},               // ids before "=" are not checked
        {"1=\"4\"+3=\"d\"+7=\"extra\"", 0, {"4", "d"}},   // extra pairs are ignored
        {"1=\"4\"+3=d", 0, {"4", "d"}},                    // a value without quotes runs to the end
        {"1=4+3=d", DMI_ENGINE_WRONG_PATH, {}},           // no quotes: one pair only
        {"1=\"4\"", DMI_ENGINE_WRONG_PATH, {}},           // too few pairs
        {"", DMI_ENGINE_WRONG_PATH, {}},
        {"1=\"4\"+\"d\"", DMI_ENGINE_WRONG_PATH, {}},     // a pair without "="
        {"1=\"99999999999\"+3=\"d\"", DMI_ENGINE_WRONG_PATH, {}},
    };
    HandTree tree(kKeyed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.GetString());
        CDmiRowNode* row = tree.group->NewRow();
        EXPECT_EQ(CodeOf([&] { row->ParseKeyText(c.text); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(HandTree::KeyTexts(row), c.keys);
        }
        row->Release();
    }
}

// An octet-string key is written as hex pairs and read back as the same bytes.
TEST(DmiRowKeyText, OctetStringKeysRoundTripAsHexPairs) {
    HandTree tree({{1, MIF_OCTETSTRING, TRUE}, {2, MIF_INTEGER, FALSE}});
    CDmiRowNode* row = tree.group->NewRow();
    auto* bytes = static_cast<CDmiOctetStringValue*>(HandTree::Value(row, 1));
    CByteArray b;
    b.Add(0x41);
    b.Add(0x00);
    b.Add(0x7F);
    bytes->SetBytes(b, nullptr);
    row->LoadKeyValues();
    EXPECT_STREQ(row->GetSegment(), "1=\"41007f\"");
    CDmiRowNode* parsed = tree.group->NewRow();
    parsed->ParseKeyText(row->GetSegment());
    CDmiValueArray* keys = parsed->GetKeyList();
    std::unique_ptr<CByteArray> got(static_cast<CDmiOctetStringValue*>(keys->ValueAt(0))->GetBytes(nullptr));
    ASSERT_EQ(got->GetSize(), 3);
    EXPECT_EQ(got->GetAt(0), 0x41);
    EXPECT_EQ(got->GetAt(1), 0x00);
    EXPECT_EQ(got->GetAt(2), 0x7F);
    // A text that is not hex pairs keeps its own bytes.
    parsed->ParseKeyText("1=\"AB!\"");
    std::unique_ptr<CByteArray> raw(static_cast<CDmiOctetStringValue*>(keys->ValueAt(0))->GetBytes(nullptr));
    EXPECT_EQ(raw->GetSize(), 3);
    keys->Release();
    parsed->Release();
    row->Release();
}

// ---- Key lists ------------------------------------------------------------------------------------------

TEST(DmiRowNode, WritingAKeyUpdatesOnlyThatKeyEntry) {
    HandTree tree(kKeyed);
    CDmiRowNode* row = tree.Row({{1, "1"}, {2, "x"}, {3, "left"}});
    CDmiAttributeValue* key3 = HandTree::Value(row, 3);
    key3->SetText("right|side");
    row->UpdateKeyValue(key3);
    EXPECT_EQ(HandTree::KeyTexts(row), (std::vector<CString>{"1", "right|side"}));
    EXPECT_STREQ(row->GetSegment(), "1=\"1\"+3=\"right\\|side\"");
    // A value that is not a key changes no key entry.
    CDmiAttributeValue* other = HandTree::Value(row, 2);
    other->SetText("changed");
    row->UpdateKeyValue(other);
    EXPECT_EQ(HandTree::KeyTexts(row), (std::vector<CString>{"1", "right|side"}));
    row->Release();
}

// A group without key attributes (or whose attributes carry no key flag) gives rows named
// "scalar" without a key list; any key text is accepted for them.
TEST(DmiRowNode, KeylessRowsAreScalar) {
    for (bool keyIdsButNoFlag : {false, true}) {
        HandTree tree({{1, MIF_INTEGER, FALSE}, {2, MIF_DISPLAYSTRING, FALSE}});
        if (keyIdsButNoFlag) {
            // Key ids announced, but no definition marked as a key.
            CDWordArray ids;
            ids.Add(7);
            CDmiGroupNode* g = new CDmiGroupNode(3, "G", "", "A|B|1", ids);
            g->SetParent(tree.component);
            g->SetAttributeList(tree.group->GetAttributes());
            EXPECT_TRUE(g->HasKeys());
            EXPECT_EQ(g->GetKeyAttributes(), nullptr);
            CDmiRowNode* row = g->NewRow();
            row->LoadKeyValues();
            EXPECT_EQ(row->GetKeyList(), nullptr);
            EXPECT_STREQ(row->GetSegment(), "scalar");
            row->Release();
            g->Release();
            continue;
        }
        EXPECT_FALSE(tree.group->HasKeys());
        EXPECT_EQ(tree.group->GetKeyAttributes(), nullptr);
        CDmiRowNode* row = tree.Row({{1, "5"}});
        EXPECT_EQ(row->GetKeyList(), nullptr);
        EXPECT_STREQ(row->GetSegment(), "scalar");
        EXPECT_EQ(CodeOf([&] { row->ParseKeyText("anything at all"); }), 0u);
        EXPECT_EQ(row->GetKind(), DMI_NODE_ROW);
        EXPECT_EQ(row->GetId(), 0u);
        EXPECT_TRUE(row->AcceptText("x"));
        // The cursor of such a group has no current keys and no next row.
        CDmiNodeArray* cursor = tree.group->GetChildren();
        auto* rows = static_cast<CDmiRowCursor*>(cursor);
        EXPECT_EQ(rows->GetCurrentKeys(), nullptr);
        EXPECT_EQ(rows->NextChild(), nullptr);
        EXPECT_EQ(rows->GetCount(), 0);
        EXPECT_EQ(CodeOf([&] { rows->RemoveAt(0); }), DMI_ENGINE_NOT_SUPPORTED);
        EXPECT_EQ(CodeOf([&] { rows->Unsupported(); }), DMI_ENGINE_NOT_SUPPORTED);
        cursor->Release();
        row->Release();
    }
}

// GetAttributes gives copies; the key attributes are copies of the key definitions in list order.
TEST(DmiGroupNode, AttributesAreCopiesAndKeysFollowTheListOrder) {
    HandTree tree({{4, MIF_DISPLAYSTRING, TRUE}, {2, MIF_INTEGER, FALSE}, {1, MIF_INTEGER, TRUE}});
    CDmiValueArray* copies = tree.group->GetAttributes();
    CDmiValueArray* list = tree.group->GetAttributeList();
    ASSERT_EQ(copies->GetCount(), 3);
    for (INT_PTR i = 0; i < 3; ++i) {
        EXPECT_NE(copies->ValueAt(i), list->ValueAt(i));
        EXPECT_EQ(copies->ValueAt(i)->GetId(), list->ValueAt(i)->GetId());
    }
    copies->Release();
    CDmiValueArray* keys = tree.group->GetKeyAttributes();
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->GetCount(), 2);
    EXPECT_EQ(keys->ValueAt(0)->GetId(), 4u);
    EXPECT_EQ(keys->ValueAt(1)->GetId(), 1u);
    keys->Release();
    EXPECT_EQ(tree.group->GetKind(), DMI_NODE_GROUP);
    EXPECT_STREQ(tree.group->GetSegment(), "2");
    EXPECT_STREQ(tree.group->GetClassString(), "RWD|Fans|001");
    EXPECT_EQ(tree.group->CreateChildArray(), nullptr);
}

// ---- The row's lifetime ---------------------------------------------------------------------------------

// Releasing the last outside reference destroys the row at once; a held value keeps it.
TEST(DmiRowNode, LivesWhileItOrOneOfItsValuesIsHeld) {
    HandTree tree(kKeyed);
    const LONG before = CDmiObject::LiveObjects();
    CDmiRowNode* row = tree.Row({{1, "1"}, {3, "a"}});
    EXPECT_GT(CDmiObject::LiveObjects(), before);
    EXPECT_EQ(row->Release(), 1);
    EXPECT_EQ(CDmiObject::LiveObjects(), before);

    row = tree.Row({{1, "1"}, {3, "a"}});
    CDmiAttributeValue* held = HandTree::Value(row, 2);
    held->AddRef();
    row->Release();
    EXPECT_GT(CDmiObject::LiveObjects(), before);
    EXPECT_STREQ(held->GetDescription(), "");  // still usable
    held->Release();
    EXPECT_EQ(CDmiObject::LiveObjects(), before);

    // Holding the value collection keeps the row as well.
    row = tree.Row({{1, "1"}, {3, "a"}});
    CDmiNodeArray* values = row->GetChildren();
    EXPECT_EQ(values, row->GetValues());
    row->Release();
    EXPECT_GT(CDmiObject::LiveObjects(), before);
    values->Release();
    EXPECT_EQ(CDmiObject::LiveObjects(), before);
}

// ---- Components -------------------------------------------------------------------------------------------

TEST(DmiComponentNode, TextLanguageIsTheMachinesWhenListedElseTheFirst) {
    HandTree tree(kKeyed);
    tree.machine->SetLanguage("en|US|iso8859-1");
    struct Case {
        std::vector<CString> languages;
        CString expected;
    };
    const std::vector<Case> cases = {
        {{"fr|FR|iso8859-1", "en|US|iso8859-1"}, "en|US|iso8859-1"},
        {{"de|DE|iso8859-1", "fr|FR|iso8859-1"}, "de|DE|iso8859-1"},
        {{"EN|us|iso8859-1"}, "EN|us|iso8859-1"},  // byte comparison
        {{"en|US|unicode", "en|US|iso8859-1"}, "en|US|iso8859-1"},
    };
    for (const Case& c : cases) {
        CStringArray languages;
        for (const CString& l : c.languages) languages.Add(l);
        tree.component->SetLanguages(&languages);
        EXPECT_STREQ(tree.component->GetTextLanguage(TRUE), c.expected);
    }
    // The cache follows the language indications.
    tree.component->AddLanguageText("it|IT|iso8859-1");
    tree.component->RemoveLanguageText("en|US|unicode");
    tree.component->RemoveLanguageText("no|NO|iso8859-1");
    std::unique_ptr<CStringArray> now(tree.component->GetLanguages(TRUE));
    ASSERT_EQ(now->GetSize(), 2);
    EXPECT_STREQ(now->GetAt(0), "en|US|iso8859-1");
    EXPECT_STREQ(now->GetAt(1), "it|IT|iso8859-1");
    EXPECT_EQ(tree.component->GetKind(), DMI_NODE_COMPONENT);
    EXPECT_STREQ(tree.component->GetSegment(), "5");
}

// The cache is changed by the indication thread while automation threads read it.
TEST(DmiComponentNode, LanguageCacheIsSafeAcrossThreads) {
    HandTree tree(kKeyed);
    CStringArray start;
    start.Add("en|US|iso8859-1");
    tree.component->SetLanguages(&start);
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            tree.component->AddLanguageText("fr|FR|iso8859-1");
            tree.component->RemoveLanguageText("fr|FR|iso8859-1");
        }
    });
    for (int i = 0; i < 2000; ++i) {
        std::unique_ptr<CStringArray> l(tree.component->GetLanguages(TRUE));
        ASSERT_GE(l->GetSize(), 1);
        EXPECT_STREQ(l->GetAt(0), "en|US|iso8859-1");
    }
    writer.join();
}

// ---- Row batches ------------------------------------------------------------------------------------------

TEST(DmiRowRequest, HoldsRowsOfOneMachineOnly) {
    HandTree a(kKeyed, "10.0.0.1");
    HandTree b(kKeyed, "10.0.0.2");
    CDmiRowNode* a1 = a.Row({{1, "1"}, {3, "x"}});
    CDmiRowNode* a2 = a.Row({{1, "2"}, {3, "y"}});
    CDmiRowNode* b1 = b.Row({{1, "1"}, {3, "x"}});
    auto* batch = new CDmiRowRequest;
    batch->AddRow(a1);
    batch->Add(a2);
    EXPECT_EQ(batch->GetMachineNode(), a.machine);
    EXPECT_EQ(CodeOf([&] { batch->AddRow(b1); }), DMI_ENGINE_FOREIGN_ROW);
    EXPECT_EQ(batch->GetCount(), 2);
    EXPECT_EQ(CodeOf([&] { batch->FindBySegment("x"); }), DMI_ENGINE_NOT_SUPPORTED);
    EXPECT_EQ(CodeOf([&] { batch->FindById(1); }), DMI_ENGINE_NOT_SUPPORTED);
    CDmiRowNode* first = batch->FirstRow();
    EXPECT_EQ(first, a1);
    first->Release();
    CDmiRowNode* second = batch->RowAt(1);
    EXPECT_EQ(second, a2);
    second->Release();
    batch->Release();
    a1->Release();
    a2->Release();
    b1->Release();
}

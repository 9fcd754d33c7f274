// Components, groups, rows, the row cursor and the group-level access functions against real
// providers (the engine site: CONSOLE's dmispd over the local socket, with the rack fixture). Built
// once the engine site's fixture is there.
#if __has_include("engine_site.h")
#include "engine_site.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

namespace {

using engine_test::EngineSite;
namespace fs = std::filesystem;
namespace rack = engine_test::rack;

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

CString ValueText(CDmiNode* row, DWORD id) {
    CDmiNode* v = row->FindChildById(id, TRUE);
    if (!v) return "<none>";
    CString s;
    static_cast<CDmiAttributeValue*>(v)->GetText(&s, TextDefault);
    v->Release();
    return s;
}

class RowsSite : public EngineSite {
protected:
    void TearDown() override {
        if (root_) root_->Release();
        root_ = nullptr;
    }
    CDmiRootNode* Root() {
        if (!root_) root_ = DmiGetRootNode();
        return root_;
    }
    // The node of "local|<rack component>|rest" (rest may be empty), with a reference.
    CDmiNode* Local(const std::string& rest) {
        std::string path = "local|" + std::to_string(local_.rack);
        if (!rest.empty()) path += "|" + rest;
        return Root()->ResolvePath(path.c_str());
    }
    CDmiGroupNode* Group(DWORD id) { return static_cast<CDmiGroupNode*>(Local(std::to_string(id))); }

    // The segments of a cursor walk: FirstChild, then NextChild until it gives null or raises;
    // *pEnd receives the code that ended the walk (0 for null).
    std::vector<std::string> Walk(CDmiGroupNode* group, DWORD* pEnd) {
        std::vector<std::string> out;
        CDmiNodeArray* cursor = group->GetChildren();
        *pEnd = CodeOf([&] {
            for (CDmiNode* row = cursor->FirstChild(); row; row = cursor->NextChild()) {
                out.push_back(row->GetSegment().GetString());
                row->Release();
            }
        });
        cursor->Release();
        return out;
    }

    CDmiRootNode* root_ = nullptr;
};

// A scalar group: the cursor gives the single row, then null; the row is "scalar" without keys.
TEST_F(RowsSite, KeylessGroupGivesOneScalarRow) {
    CDmiGroupNode* group = Group(rack::kControls);
    auto* cursor = static_cast<CDmiRowCursor*>(group->GetChildren());
    CDmiNode* row = cursor->FirstChild();
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->GetSegment(), "scalar");
    EXPECT_EQ(static_cast<CDmiRowNode*>(row)->GetKeyList(), nullptr);
    EXPECT_EQ(cursor->GetCurrentKeys(), nullptr);
    EXPECT_STREQ(ValueText(row, 1), "Rack 7");
    EXPECT_EQ(cursor->NextChild(), nullptr);
    row->Release();
    cursor->Release();
    group->Release();
}

// A keyed group walks in the provider's order; reading past the last row raises "Row not found".
TEST_F(RowsSite, KeyedGroupWalksInProviderOrder) {
    CDmiGroupNode* bays = Group(rack::kBays);
    DWORD end = 0;
    EXPECT_EQ(Walk(bays, &end),
              (std::vector<std::string>{"1=\"Bay A\"", "1=\"bay B\"", "1=\"Slot\\|7\\\\back\""}));
    EXPECT_EQ(end, 0x10Au);
    bays->Release();
    CDmiGroupNode* ports = Group(rack::kPorts);
    EXPECT_EQ(Walk(ports, &end), (std::vector<std::string>{"1=\"1\"+2=\"Eth0\"", "1=\"1\"+2=\"Eth1\"",
                                                          "1=\"2\"+2=\"Eth0\""}));
    EXPECT_EQ(end, 0x10Au);
    ports->Release();
}

// Each row's path resolves back to that row: keys with capitals, blanks, a bar, a backslash, two
// keys, and octet-string keys (written as hex pairs).
TEST_F(RowsSite, RowPathsResolveBackToTheirRows) {
    for (DWORD id : {rack::kBays, rack::kPorts, rack::kTags}) {
        CDmiGroupNode* group = Group(id);
        CDmiNodeArray* cursor = group->GetChildren();
        DWORD code = CodeOf([&] {
            for (CDmiNode* row = cursor->FirstChild(); row; row = cursor->NextChild()) {
                const CString path = row->GetPath();
                SCOPED_TRACE(path.GetString());
                CDmiNode* again = nullptr;
                EXPECT_EQ(CodeOf([&] { again = Root()->ResolvePath(path); }), 0u);
                if (again) {
                    EXPECT_EQ(again->GetKind(), DMI_NODE_ROW);
                    EXPECT_STREQ(again->GetSegment(), row->GetSegment());
                    EXPECT_STREQ(ValueText(again, 2), ValueText(row, 2));
                    again->Release();
                }
                row->Release();
            }
        });
        EXPECT_EQ(code, 0x10Au);
        cursor->Release();
        group->Release();
    }
    CDmiNode* tag = Local(std::to_string(rack::kTags) + "|1=\"0102" + "4142\"");
    EXPECT_STREQ(ValueText(tag, 2), "ops");
    tag->Release();
}

// FindRowByKeyText: too few pairs are a wrong path, extra pairs are ignored, a row that is not
// there is "Row not found".
TEST_F(RowsSite, FindRowByKeyText) {
    CDmiGroupNode* ports = Group(rack::kPorts);
    EXPECT_EQ(CodeOf([&] { ports->FindRowByKeyText("1=\"2\""); }), DMI_ENGINE_WRONG_PATH);
    CDmiRowNode* row = ports->FindRowByKeyText("1=\"1\"+2=\"Eth1\"+3=\"ignored\"");
    EXPECT_STREQ(row->GetSegment(), "1=\"1\"+2=\"Eth1\"");
    EXPECT_STREQ(ValueText(row, 3), "0");
    row->Release();
    EXPECT_EQ(CodeOf([&] { ports->FindRowByKeyText("1=\"9\"+2=\"Eth0\""); }), 0x10Au);
    ports->Release();
    CDmiGroupNode* bays = Group(rack::kBays);
    row = bays->FindRowByKeyText("1=\"Slot\\|7\\\\back\"");
    EXPECT_STREQ(ValueText(row, 2), "Odd Name");
    row->Release();
    bays->Release();
}

// SetCurrentKeys with a row's key list, then CurrentChild, reads that row again.
TEST_F(RowsSite, SetCurrentKeysThenCurrentChildRereads) {
    CDmiGroupNode* ports = Group(rack::kPorts);
    auto* walk = static_cast<CDmiRowCursor*>(ports->GetChildren());
    CDmiNode* first = walk->FirstChild();
    CDmiNode* second = walk->NextChild();
    CDmiValueArray* keys = walk->GetCurrentKeys();
    ASSERT_NE(keys, nullptr);
    auto* other = static_cast<CDmiRowCursor*>(ports->GetChildren());
    other->SetCurrentKeys(keys);
    CDmiNode* again = other->CurrentChild();
    EXPECT_STREQ(again->GetSegment(), second->GetSegment());
    EXPECT_STREQ(ValueText(again, 3), ValueText(second, 3));
    // A null key list changes nothing.
    other->SetCurrentKeys(nullptr);
    CDmiNode* still = other->CurrentChild();
    EXPECT_STREQ(still->GetSegment(), second->GetSegment());
    for (CDmiNode* n : {first, second, again, still}) n->Release();
    keys->Release();
    walk->Release();
    other->Release();
    ports->Release();
}

// Rows added and deleted through the cursor; DeleteCurrent deletes the last row too.
TEST_F(RowsSite, InsertAndDeleteRowsThroughTheCursor) {
    CDmiGroupNode* bays = Group(rack::kBays);
    auto* cursor = static_cast<CDmiRowCursor*>(bays->GetChildren());
    CDmiRowNode* row = bays->NewRow();
    CDmiValueArray* values = row->GetValues();
    for (INT_PTR i = 0; i < values->GetCount(); ++i) {
        CDmiAttributeValue* v = values->ValueAt(i);
        v->SetText(v->GetId() == 1 ? "Zone|Z" : v->GetId() == 2 ? "New" : "3");
    }
    row->LoadKeyValues();
    EXPECT_STREQ(row->GetSegment(), "1=\"Zone\\|Z\"");
    cursor->InsertRow(row);
    CDmiRowNode* read = bays->FindRowByKeyText(row->GetSegment());
    EXPECT_STREQ(ValueText(read, 2), "New");
    read->Release();
    cursor->DeleteRow(row);
    EXPECT_EQ(CodeOf([&] { bays->FindRowByKeyText(row->GetSegment()); }), 0x10Au);
    row->Release();

    // Walk to the last row and delete it from the cursor.
    CDmiNode* r = cursor->FirstChild();
    r->Release();
    r = cursor->NextChild();
    r->Release();
    r = cursor->NextChild();
    EXPECT_STREQ(r->GetSegment(), "1=\"Slot\\|7\\\\back\"");
    r->Release();
    EXPECT_EQ(CodeOf([&] { cursor->DeleteCurrent(); }), 0u);
    DWORD end = 0;
    EXPECT_EQ(Walk(bays, &end), (std::vector<std::string>{"1=\"Bay A\"", "1=\"bay B\""}));
    // Deleting the first moves the cursor to the next row.
    cursor->FirstChild()->Release();
    cursor->DeleteCurrent();
    CDmiNode* now = cursor->CurrentChild();
    EXPECT_STREQ(now->GetSegment(), "1=\"bay B\"");
    now->Release();
    cursor->Release();
    bays->Release();
}

// Writing a key attribute of a row changes that key entry, and the row's segment follows.
TEST_F(RowsSite, WritingAKeyMovesTheRowsSegment) {
    // A table whose string key may be written.
    const fs::path mif = site_.dir() / "labels.mif";
    {
        std::ofstream out(mif);
        out << "Language = \"en|US|iso8859-1\"\nStart Component\n  Name = \"Rows Test Labels\"\n"
               "  Start Group\n    Name = \"ComponentID\"\n    Class = \"DMTF|ComponentID|001\"\n    ID = 1\n"
               "    Start Attribute\n      Name = \"Product\"\n      ID = 1\n      Type = String(16)\n"
               "      Value = \"labels\"\n    End Attribute\n  End Group\n"
               "  Start Group\n    Name = \"Labels\"\n    Class = \"RWD|Labels|001\"\n    Key = 1\n"
               "    Start Attribute\n      Name = \"Label\"\n      ID = 1\n      Type = String(32)\n"
               "      Access = Read-Write\n    End Attribute\n"
               "    Start Attribute\n      Name = \"Count\"\n      ID = 2\n      Type = Integer\n"
               "      Access = Read-Write\n      Value = 0\n    End Attribute\n  End Group\n"
               "  Start Table\n    Name = \"Label Table\"\n    Class = \"RWD|Labels|001\"\n    ID = 2\n"
               "    {\"Alpha\", 1}\n    {\"Beta\", 2}\n  End Table\nEnd Component\n";
    }
    const DWORD labels = Install(kLocalName, mif);
    ASSERT_NE(labels, 0u);
    const std::string group = "local|" + std::to_string(labels) + "|2";
    CDmiNode* row = Root()->ResolvePath((group + "|1=\"Beta\"").c_str());
    CDmiNode* label = row->FindChildById(1, TRUE);
    static_cast<CDmiAttributeValue*>(label)->SetText("Beta|Two");
    label->Store();
    EXPECT_STREQ(row->GetSegment(), "1=\"Beta\\|Two\"");
    label->Release();
    CDmiNode* moved = Root()->ResolvePath(row->GetPath());
    EXPECT_STREQ(ValueText(moved, 2), "2");
    moved->Release();
    row->Release();
    EXPECT_EQ(CodeOf([&] { Root()->ResolvePath((group + "|1=\"Beta\"").c_str()); }), 0x10Au);
}

// Groups and attributes listed in batches (status 1) end up complete and in provider order.
TEST_F(RowsSite, ListsGroupsAndAttributesInBatches) {
    ReplyCap(kLocalName, 2);
    CDmiNode* component = Local("");
    CDmiNodeArray* groups = component->GetChildren();
    std::vector<DWORD> ids;
    for (INT_PTR i = 0; i < groups->GetCount(); ++i) ids.push_back(groups->NodeAt(i)->GetId());
    EXPECT_EQ(ids, (std::vector<DWORD>{1, 2, 3, 4, 5}));
    auto* controls = static_cast<CDmiGroupNode*>(component->FindChildById(rack::kControls, TRUE));
    EXPECT_STREQ(controls->GetClassString(), "RWD|Rack Controls|001");
    EXPECT_STREQ(controls->GetName(), "Rack Controls");
    CDmiValueArray* attributes = controls->GetAttributes();
    ASSERT_EQ(attributes->GetCount(), 4);
    EXPECT_STREQ(attributes->ValueAt(3)->GetName(), "Power Budget");
    EXPECT_EQ(attributes->ValueAt(1)->GetAccess(), MIF_WRITE_ONLY);
    attributes->Release();
    auto* ports = static_cast<CDmiGroupNode*>(component->FindChildById(rack::kPorts, TRUE));
    EXPECT_EQ(ports->GetKeyIds().GetSize(), 2);
    CDmiValueArray* keys = ports->GetKeyAttributes();
    ASSERT_EQ(keys->GetCount(), 2);
    EXPECT_TRUE(keys->ValueAt(0)->IsKey());
    keys->Release();
    ports->Release();
    controls->Release();
    groups->Release();
    component->Release();
}

// A "more data" reply without entries cannot go on: an error, not an endless loop.
TEST_F(RowsSite, MoreDataWithoutEntriesIsAnError) {
    CDmiNode* component = Local("");
    InjectStatus(kLocalName, Call::ListGroups, 1);
    EXPECT_EQ(CodeOf([&] { component->GetChildren(); }), DMI_ENGINE_SERVICE_UNAVAILABLE);
    InjectStatus(kLocalName, Call::ListGroups, 0x104);
    EXPECT_EQ(CodeOf([&] { component->GetChildren(); }), 0x104u);
    component->Release();
}

// Groups and languages added from MIF files and deleted again.
TEST_F(RowsSite, AddsAndDeletesGroupsAndLanguages) {
    const fs::path mif = site_.dir() / "extra_group.mif";
    {
        std::ofstream out(mif);
        out << "Language = \"en|US|iso8859-1\"\nStart Component\n  Name = \"Rackwarden Engine Test Rack\"\n"
               "  Start Group\n    Name = \"Extra\"\n    Class = \"RWD|Extra|001\"\n    ID = 9\n"
               "    Start Attribute\n      Name = \"Note\"\n      ID = 1\n      Type = String(16)\n"
               "      Value = \"hello\"\n    End Attribute\n  End Group\nEnd Component\n";
    }
    auto* component = static_cast<CDmiComponentNode*>(Local(""));
    EXPECT_EQ(CodeOf([&] { component->AddGroup((site_.dir() / "missing.mif").c_str()); }), 0x20Du);
    EXPECT_TRUE(component->AddGroup(mif.c_str()));
    component->Refresh();
    CDmiNode* extra = component->FindChildById(9, TRUE);
    ASSERT_NE(extra, nullptr);
    CDmiNode* row = Local("9|scalar");
    EXPECT_STREQ(ValueText(row, 1), "hello");
    row->Release();
    component->DeleteGroup(extra);
    extra->Release();
    component->Refresh();
    EXPECT_EQ(CodeOf([&] { Local("9"); }), DMI_ENGINE_WRONG_PATH);

    auto* chassis = static_cast<CDmiComponentNode*>(
        Root()->ResolvePath(("local|" + std::to_string(local_.chassis)).c_str()));
    // Inside the site: the engine reads files through the machine's path layer.
    const fs::path french = site_.dir() / "sample_chassis_fr.mif";
    fs::copy_file(engine_test::kSampleChassisMif.parent_path() / "sample_chassis_fr.mif", french);
    chassis->AddLanguage(french.c_str());
    std::unique_ptr<CStringArray> languages(chassis->GetLanguages(FALSE));
    ASSERT_EQ(languages->GetSize(), 2);
    chassis->DeleteLanguage("fr|CA|iso8859-1");
    languages.reset(chassis->GetLanguages(FALSE));
    ASSERT_EQ(languages->GetSize(), 1);
    EXPECT_STREQ(languages->GetAt(0), "en|US|iso8859-1");
    EXPECT_NE(CodeOf([&] { chassis->DeleteLanguage("fr|CA|iso8859-1"); }), 0u);
    chassis->Release();
    component->Release();
}

}  // namespace
#endif

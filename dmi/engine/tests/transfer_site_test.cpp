// Row and value transfers against a real provider (the engine site: CONSOLE's dmispd over the local
// socket with its test switches, the rack fixture): the tolerant row reader, split replies, key
// lists sent with single writes, row stores, live values, and event rows.
#if __has_include("engine_site.h")
#include "engine_site.h"

#include <functional>
#include <string>

#include "dmi/status.h"
#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

namespace {

using engine_test::EngineSite;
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

class TransferSite : public EngineSite {
protected:
    void TearDown() override {
        if (root_) root_->Release();
        root_ = nullptr;
    }
    CDmiRootNode* Root() {
        if (!root_) root_ = DmiGetRootNode();
        return root_;
    }
    // The node of "local|<rack component>|rest", with a reference.
    CDmiNode* Local(const std::string& rest) {
        return Root()->ResolvePath(("local|" + std::to_string(local_.rack) + "|" + rest).c_str());
    }
    // "<text>", or "error 0x..." when the value's getter raises.
    static std::string TextOf(CDmiNode* row, DWORD id) {
        CDmiNode* v = row->FindChildById(id, TRUE);
        if (!v) return "<none>";
        CString s;
        const DWORD code = CodeOf([&] { static_cast<CDmiAttributeValue*>(v)->GetText(&s, TextDefault); });
        v->Release();
        if (code) {
            char buf[32];
            snprintf(buf, sizeof buf, "error 0x%x", static_cast<unsigned>(code));
            return buf;
        }
        return s.GetString();
    }
    static DWORD LastErrorOf(CDmiNode* row, DWORD id) {
        CDmiNode* v = row->FindChildById(id, TRUE);
        const DWORD e = static_cast<CDmiAttributeValue*>(v)->GetLastError();
        v->Release();
        return e;
    }
    static void SetText(CDmiNode* row, DWORD id, const char* text) {
        CDmiNode* v = row->FindChildById(id, TRUE);
        static_cast<CDmiAttributeValue*>(v)->SetText(text);
        v->Release();
    }
    static void Store(CDmiNode* row, DWORD id) {
        CDmiNode* v = row->FindChildById(id, TRUE);
        v->Store();
        v->Release();
    }
    std::string ControlsRow() { return std::to_string(rack::kControls) + "|scalar"; }
    std::string Bay(const char* key) { return std::to_string(rack::kBays) + "|1=\"" + key + "\""; }

    CDmiRootNode* root_ = nullptr;
};

// A write-only attribute is marked 0x108 and an unsupported one 0x10D while the others fill.
TEST_F(TransferSite, RowReadMarksWriteOnlyAndUnsupportedAndFillsTheRest) {
    CDmiNode* row = Local(ControlsRow());
    EXPECT_EQ(TextOf(row, 1), "Rack 7");
    EXPECT_EQ(TextOf(row, 2), "error 0x108");
    EXPECT_EQ(TextOf(row, 3), "error 0x10d");
    EXPECT_EQ(TextOf(row, 4), "1200");
    row->Release();
}

// A keyed row that does not exist raises 0x10A on the first read.
TEST_F(TransferSite, MissingKeyedRowRaisesRowNotFound) {
    EXPECT_EQ(CodeOf([&] { Local(Bay("No Such Bay"))->Release(); }), DMIERR_ROW_NOT_FOUND);
}

// A group without keys records a failing attribute's status on that value; a keyed group whose row
// is there does the same.
TEST_F(TransferSite, AttributeStatusesAreRecordedOnTheValues) {
    FailAttribute(kLocalName, local_.rack, rack::kControls, 1, DMIERR_UNKNOWN_VALUE);
    CDmiNode* row = Local(ControlsRow());
    EXPECT_EQ(TextOf(row, 1), "error 0x10f");
    EXPECT_EQ(TextOf(row, 4), "1200");
    row->Release();
    FailAttribute(kLocalName, local_.rack, rack::kBays, 2, DMIERR_DIRECT_INTERFACE_NOT_REGISTERED);
    CDmiNode* bay = Local(Bay("Bay A"));
    EXPECT_EQ(TextOf(bay, 2), "error 0x10b");
    EXPECT_EQ(TextOf(bay, 3), "2");
    bay->Release();
}

// A reply split by the reply cap (status 1) fills every value with further calls.
TEST_F(TransferSite, SplitRepliesFillEveryValue) {
    ReplyCap(kLocalName, 1);
    CDmiNode* bay = Local(Bay("Bay A"));
    EXPECT_EQ(TextOf(bay, 1), "Bay A");
    EXPECT_EQ(TextOf(bay, 2), "Web Server");
    EXPECT_EQ(TextOf(bay, 3), "2");
    bay->Release();
    CDmiNode* row = Local(ControlsRow());
    EXPECT_EQ(TextOf(row, 1), "Rack 7");
    EXPECT_EQ(TextOf(row, 2), "error 0x108");
    EXPECT_EQ(TextOf(row, 4), "1200");
    row->Release();
}

// A "more data" reply that brings nothing would be asked again forever: it raises 0x30000. A
// successful reply that leaves a readable value out marks it 0x100.
TEST_F(TransferSite, ShapelessRepliesDoNotPassForData) {
    InjectStatus(kLocalName, Call::GetMultiple, DMIERR_NO_ERROR_MORE_DATA, 1);
    EXPECT_EQ(CodeOf([&] { Local(ControlsRow())->Release(); }), DMI_ENGINE_SERVICE_UNAVAILABLE);
    InjectStatus(kLocalName, Call::GetMultiple, 2, 1);  // a passing status without a reply
    CDmiNode* row = Local(ControlsRow());
    EXPECT_EQ(TextOf(row, 1), "error 0x100");
    EXPECT_EQ(TextOf(row, 4), "1200");
    row->Release();
}

// Writing one attribute of a keyed row sends the row's keys and only that attribute.
TEST_F(TransferSite, WritingOneAttributeSendsTheKeysAndOnlyIt) {
    CDmiNode* bay = Local(Bay("Bay A"));
    SetText(bay, 3, "9");  // held: stored in the row only
    SetText(bay, 2, "Mail Server");
    Store(bay, 2);
    bay->Release();
    CDmiNode* again = Local(Bay("Bay A"));
    EXPECT_EQ(TextOf(again, 2), "Mail Server");
    EXPECT_EQ(TextOf(again, 3), "2");
    again->Release();
    CDmiNode* other = Local(Bay("bay B"));
    EXPECT_EQ(TextOf(other, 2), "empty");
    other->Release();
}

// Storing a whole row writes what can be written: the read-only key and the values that hold no
// data are left out.
TEST_F(TransferSite, StoringARowWritesItsWritableValues) {
    CDmiNode* row = Local(ControlsRow());
    SetText(row, 1, "Rack 8");
    SetText(row, 4, "900");
    row->Store();
    row->Release();
    CDmiNode* bay = Local(Bay("bay B"));
    SetText(bay, 2, "Backup");
    bay->Store();
    bay->Release();
    CDmiNode* again = Local(ControlsRow());
    EXPECT_EQ(TextOf(again, 1), "Rack 8");
    EXPECT_EQ(TextOf(again, 4), "900");
    again->Release();
    CDmiNode* bayAgain = Local(Bay("bay B"));
    EXPECT_EQ(TextOf(bayAgain, 2), "Backup");
    // Load reads the row again with one call.
    SetText(bayAgain, 2, "scratch");
    bayAgain->Load();
    EXPECT_EQ(TextOf(bayAgain, 2), "Backup");
    EXPECT_EQ(LastErrorOf(bayAgain, 2), 0u);
    bayAgain->Release();
}

// A live value right below a group reads and writes the group's scalar row at the provider, asking
// it on every read; one without a group above it has no place at a provider (0x30007).
TEST_F(TransferSite, LiveValuesReadTheProviderEachTime) {
    auto* group = static_cast<CDmiGroupNode*>(Local(std::to_string(rack::kControls)));
    CDmiAttributeValue* label = DmiAccess_CreateValue(MIF_DISPLAYSTRING, FALSE);
    label->SetInfo(1, "", "", MIF_COMMON, MIF_READ_WRITE, 32, FALSE, nullptr);
    CString text;
    EXPECT_EQ(CodeOf([&] { label->GetText(&text, TextDefault); }), DMI_ENGINE_NOT_SUPPORTED);
    label->SetParent(group);
    EXPECT_FALSE(label->IsHeld());
    label->GetText(&text, TextDefault);
    EXPECT_STREQ(text, "Rack 7");
    EXPECT_EQ(label->GetSize(), 0u);  // a live string keeps nothing between calls
    CDmiNode* row = Local(ControlsRow());
    SetText(row, 1, "Rack 9");
    Store(row, 1);
    row->Release();
    label->GetText(&text, TextDefault);
    EXPECT_STREQ(text, "Rack 9");
    // A live write goes to the provider at once.
    label->SetText("Rack 10");
    CDmiNode* again = Local(ControlsRow());
    EXPECT_EQ(TextOf(again, 1), "Rack 10");
    again->Release();
    // A failed read is kept as the value's last error.
    CDmiAttributeValue* reset = DmiAccess_CreateValue(MIF_INTEGER, FALSE);
    reset->SetInfo(2, "", "", MIF_COMMON, MIF_WRITE_ONLY, 0, FALSE, nullptr);
    reset->SetParent(group);
    EXPECT_EQ(CodeOf([&] { reset->GetText(&text, TextDefault); }), DMIERR_ILLEGAL_TO_GET);
    EXPECT_EQ(reset->GetLastError(), DMIERR_ILLEGAL_TO_GET);
    reset->Release();
    label->Release();
    group->Release();
}

// A reply whose rows' values come back reordered and one short (what a remote provider could send):
// the batch read matches the values by id, and the value left out is marked 0x100.
decltype(&::DmiGetMultiple) g_realGetMultiple = nullptr;
DmiErrorStatus ReorderingGetMultiple(DmiHandle handle, const DmiMultiRowRequest* request, DmiMultiRowData** reply) {
    const DmiErrorStatus status = g_realGetMultiple(handle, request, reply);
    if (*reply && (*reply)->size > 0 && (*reply)->list[0].values && (*reply)->list[0].values->size == 3) {
        DmiAttributeValues* v = (*reply)->list[0].values;
        // [1, 2, 3(integer)] becomes [2, 1] (the integer slot is kept but no longer counted).
        const DmiAttributeData first = v->list[0];
        v->list[0] = v->list[1];
        v->list[1] = first;
        v->size = 2;
    }
    return status;
}

TEST_F(TransferSite, BatchReadsMatchReorderedAndShortRepliesById) {
    CDmiNode* bay = Local(Bay("Bay A"));
    CDmiClientApi* api = DmiClientApi();
    g_realGetMultiple = api->m_api.DmiGetMultiple;
    api->m_api.DmiGetMultiple = &ReorderingGetMultiple;
    const DWORD code = CodeOf([&] { bay->Load(); });
    api->m_api.DmiGetMultiple = g_realGetMultiple;
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(TextOf(bay, 1), "Bay A");
    EXPECT_EQ(TextOf(bay, 2), "Web Server");
    EXPECT_EQ(TextOf(bay, 3), "error 0x100");
    bay->Release();
}

// Event rows: under their group when the machine has it, else keeping the component and group ids.
TEST_F(TransferSite, EventRowsKeepTheIdsOfUnknownGroups) {
    auto* machine = static_cast<CDmiMachineNode*>(Root()->ResolvePath("local"));
    char text[] = "door open";
    DmiString s{sizeof text, text};
    DmiAttributeData values[2] = {};
    values[0].id = 1;
    values[0].data.type = MIF_DISPLAYSTRING;
    values[0].data.value.string = &s;
    values[1].id = 4;
    values[1].data.type = MIF_GAUGE;
    values[1].data.value.gauge = 77;
    DmiAttributeValues list{2, values};
    DmiRowData rows[3] = {};
    rows[0] = {local_.rack, rack::kControls, nullptr, nullptr, &list};
    rows[1] = {local_.rack, 99, nullptr, nullptr, &list};
    rows[2] = {4242, 2, nullptr, nullptr, &list};
    DmiMultiRowData data{3, rows};
    CDmiRowRequest* request = DmiAccess_BuildEventRows(&data, machine, "en|US|iso8859-1", local_.rack);
    ASSERT_EQ(request->GetCount(), 3);
    CDmiRowNode* known = request->RowAt(0);
    ASSERT_NE(known->PeekParent(), nullptr);
    EXPECT_EQ(known->PeekParent()->GetId(), rack::kControls);
    EXPECT_EQ(TextOf(known, 1), "door open");
    EXPECT_EQ(TextOf(known, 4), "77");
    for (INT_PTR i : {1, 2}) {
        CDmiRowNode* unknown = request->RowAt(i);
        EXPECT_EQ(unknown->PeekParent(), nullptr);
        EXPECT_EQ(unknown->GetEventComponentId(), rows[i].compId);
        EXPECT_EQ(unknown->GetEventGroupId(), rows[i].groupId);
        EXPECT_EQ(TextOf(unknown, 1), "door open");
        CDmiNode* v = unknown->FindChildById(4, TRUE);
        EXPECT_TRUE(static_cast<CDmiAttributeValue*>(v)->HasHeldMarker());
        v->Release();
        unknown->Release();
    }
    known->Release();
    request->Release();
    machine->Release();
}

}  // namespace

#endif  // __has_include("engine_site.h")

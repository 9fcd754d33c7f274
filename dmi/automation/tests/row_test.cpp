// DMIRow: Read by path (rows only), the guard of an attached row, the ROW1 record through files,
// and the values a read row hands out.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/attribute.h"
#include "automation/class_ids.h"
#include "automation/col_attributes.h"
#include "automation/persist.h"
#include "automation/row.h"
#include "com/errorinfo.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "model_site.h"

namespace {

using model_test::Arg;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;
namespace rack = engine_test::rack;

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector, so a record that was never written shows up
// as a failed comparison with the expected bytes. No exception is thrown.
Bytes FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The stream-buffer iterators take each byte as it is. Formatted reading would skip white
    // space and lose, for example, the 0x20 in "Rack 7".
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The description of the thread's error information (taken out).
std::string ErrorText() {
    // GetErrorInfo hands over the error object and clears the thread's slot. This must therefore
    // run right after the failing call, and a second call in a row yields an empty string.
    IErrorInfo* info = nullptr;
    std::string text;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        BSTR d = nullptr;
        info->GetDescription(&d);
        text = Take(d);
        info->Release();
    }
    return text;
}

class RowObject : public model_test::EngineSite {
protected:
    // The rest brings its own leading bar. With rack 3, "|2|scalar" gives "local|3|2|scalar",
    // while an empty rest gives "local|3", which names the component itself. For the remote
    // machine, RemotePath() takes the place of "local".
    std::string RackPath(DWORD machineRack, const std::string& rest, bool remote = false) const {
        return (remote ? RemotePath() : std::string("local")) + "|" + std::to_string(machineRack) + rest;
    }
    // The engine's own path of the node a path names (empty when it names none).
    static std::string EnginePath(const std::string& path) {
        // GetDmiRoot hands out a reference that is given back below. The catch block swallows the
        // exception, so the release is reached whether or not the path resolves.
        auto* root = dynamic_cast<CDmiRootNode*>(DmiEngineManager().GetDmiRoot());
        std::string out;
        try {
            // A path that names nothing makes this throw a CDmiException pointer. The handler
            // frees it with Delete, as MFC exceptions require, and out stays empty.
            CDmiNode* node = root->ResolvePath(path.c_str());
            // The text is copied into out before the node is released, so the result does not
            // depend on the node's lifetime.
            out = static_cast<LPCSTR>(node->GetPath());
            node->Release();
        } catch (CDmiException* e) {
            e->Delete();
        }
        root->Release();
        return out;
    }
    static VARIANT_BOOL Read(IDualRow* row, const Arg& parm, const Arg& mask, HRESULT expected = S_OK) {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0). A call that leaves the result
        // alone therefore cannot pass for an answer.
        VARIANT_BOOL result = 7;
        EXPECT_EQ(row->Read(parm, mask, &result), expected);
        return result;
    }
    static std::string PathOf(IDualRow* row) {
        BSTR path = nullptr;
        EXPECT_EQ(row->get_Path(&path), S_OK);
        return Take(path);
    }
};

// Every case that is not a row still answers S_OK with FALSE: Read's default expected code applies
// to the whole table, so "not attached" is a result and not an error. An error code is expected
// only from a second read into a row that is already attached.
TEST_F(RowObject, ReadByPathAttachesOnlyToRows) {
    const std::string bay = "|3|1=\"bay B\"";
    struct Case {
        const char* name;
        std::string path;
        Arg mask;
        VARIANT_BOOL result;
    } cases[] = {
        {"the scalar row", RackPath(local_.rack, "|2|scalar"), Arg(2), VARIANT_TRUE},
        {"a table row", RackPath(local_.rack, bay), Arg(2), VARIANT_TRUE},
        {"a row of the remote machine", RackPath(remote_.rack, "|4|1=\"2\"+2=\"Eth0\"", true), Arg(2), VARIANT_TRUE},
        {"the mask as text", RackPath(local_.rack, bay), Arg("2"), VARIANT_TRUE},
        {"a group", RackPath(local_.rack, "|3"), Arg(2), VARIANT_FALSE},
        {"a component", RackPath(local_.rack, ""), Arg(2), VARIANT_FALSE},
        {"an attribute value", RackPath(local_.rack, bay + "|2"), Arg(2), VARIANT_FALSE},
        {"a row the provider does not have", RackPath(local_.rack, "|3|1=\"bay Z\""), Arg(2), VARIANT_FALSE},
        {"an empty path", "", Arg(2), VARIANT_FALSE},
        {"mask 1", RackPath(local_.rack, bay), Arg(1), VARIANT_FALSE},
        {"no mask: a file name", RackPath(local_.rack, bay), Arg::Missing(), VARIANT_FALSE},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a row of its own, because a row attached by one case would refuse the
        // read of the next.
        Ref<IDualRow> row(MakeAs<Row, IDualRow>(IID_IDualRow));
        ASSERT_EQ(Read(row.get(), Arg(c.path), c.mask), c.result);
        LONG id = 0;
        EXPECT_EQ(row->get_id(&id), S_OK);
        if (c.result != VARIANT_TRUE) {
            // A read that answered FALSE must leave the row as a new one is, with id 0 and an
            // empty path.
            EXPECT_EQ(id, 0);
            EXPECT_EQ(PathOf(row.get()), "");
            continue;
        }
        EXPECT_EQ(id, -1) << "a full path";
        // The expected text comes from the engine resolving the same path, so the test does not
        // assume that the engine keeps the caller's spelling.
        EXPECT_EQ(PathOf(row.get()), EnginePath(c.path));
        // Attached now: puts are refused, and so is a second read.
        EXPECT_EQ(row->put_id(3), E_ACCESSDENIED);
        BSTR other = rwd::com::bstr_from_utf8("x");
        EXPECT_EQ(row->put_Path(other), E_ACCESSDENIED);
        SysFreeString(other);
        // Only the HRESULT matters here and the returned value is dropped. The error text has to
        // be taken by the next statement, before another call can replace it.
        Read(row.get(), Arg(c.path), Arg(2), DmiCodeToHResult(DMI_PERSIST_ERROR_CODE));
        EXPECT_EQ(ErrorText(), "PyxDmiEngine Error: Can not load into a connected object");
    }

    // The late-bound path reaches the same handler.
    Ref<IDualRow> row(MakeAs<Row, IDualRow>(IID_IDualRow));
    Arg args[] = {Arg(2), Arg(RackPath(local_.rack, bay))};  // right to left
    // Automation passes arguments in reverse, so argv[0] is the mask and argv[1] the path. args is
    // a named array and so outlives the Invoke call.
    VARIANT argv[] = {args[0], args[1]};
    // Two positional arguments and no named ones.
    DISPPARAMS params{argv, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(row->Invoke(DispidRow::Read, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
}

TEST_F(RowObject, RecordThroughFiles) {
    const std::filesystem::path file = site_.dir() / "row.dat";
    Ref<IDualRow> row(MakeAs<Row, IDualRow>(IID_IDualRow));
    // The id and path can be put because this row is not attached. The same puts on an attached
    // row give E_ACCESSDENIED, as the test above shows.
    ASSERT_EQ(row->put_id(5), S_OK);
    BSTR path = rwd::com::bstr_from_utf8("Rack 7");
    ASSERT_EQ(row->put_Path(path), S_OK);
    SysFreeString(path);

    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(row->Write(Arg(file.string()), Arg::Missing(), &done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    // The record is 23 bytes long. It starts with the tag as a little-endian number (0x524F5731),
    // followed by two 32-bit zeros for the attribute and key collections, which were not asked for
    // here. Then come the id 5 in four bytes, a length byte of 6 and the six characters of the
    // path.
    const Bytes expected = {0x31, 0x57, 0x4F, 0x52, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 6, 'R', 'a', 'c', 'k', ' ', '7'};
    EXPECT_EQ(FileBytes(file), expected);

    // Write with a mask and Read of an object have nothing to do and answer TRUE; Write to an
    // object answers FALSE.
    EXPECT_EQ(row->Write(Arg(file.string()), Arg(2), &done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    // done still holds TRUE from the call before, so the FALSE checked next must have been stored
    // by this call.
    EXPECT_EQ(row->Write(Arg(row.get()), Arg::Missing(), &done), S_OK);
    EXPECT_EQ(done, VARIANT_FALSE);
    EXPECT_EQ(Read(row.get(), Arg(row.get()), Arg::Missing()), VARIANT_TRUE);
    // The same bytes as before show that none of the three calls above touched the file.
    EXPECT_EQ(FileBytes(file), expected);

    // A new row is the target, since loading needs an object that is not attached.
    Ref<IDualRow> back(MakeAs<Row, IDualRow>(IID_IDualRow));
    EXPECT_EQ(Read(back.get(), Arg(file.string()), Arg::Missing()), VARIANT_TRUE);
    LONG id = 0;
    EXPECT_EQ(back->get_id(&id), S_OK);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(PathOf(back.get()), "Rack 7");

    // An attached row refuses the file; a file of another record is refused by its tag.
    Ref<IDualRow> attached(MakeAs<Row, IDualRow>(IID_IDualRow));
    ASSERT_EQ(Read(attached.get(), Arg(RackPath(local_.rack, "|2|scalar")), Arg(2)), VARIANT_TRUE);
    Read(attached.get(), Arg(file.string()), Arg::Missing(), DmiCodeToHResult(DMI_PERSIST_ERROR_CODE));
    EXPECT_EQ(ErrorText(), "PyxDmiEngine Error: Can not load into a connected object");
    {
        // The inner scope closes the stream, so the bytes are on disk before Read opens the file.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // Written as text, the tag's bytes are 52 4F 57 31, the reverse of the 31 57 4F 52 in a
        // real record. With the 16 zeros the file has 20 bytes, more than the 17 of a record with
        // an empty path and no collections, so it is not refused for being short.
        out.write("ROW1", 4);
        out.write(std::string(16, '\0').data(), 16);
    }
    Ref<IDualRow> wrong(MakeAs<Row, IDualRow>(IID_IDualRow));
    Read(wrong.get(), Arg(file.string()), Arg::Missing(), DmiCodeToHResult(DMI_PERSIST_ERROR_CODE));
    EXPECT_EQ(ErrorText(), "PyxDmiEngine Error: Unknown or incorrect node version");
}

// The row is made without the EngineSite fixture: nothing here reads from a provider.
TEST(RowInterfaces, ErrorInformationAndNames) {
    Ref<IDualRow> row(MakeAs<Row, IDualRow>(IID_IDualRow));
    Ref<ISupportErrorInfo> support;
    ASSERT_EQ(row->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(support.out())), S_OK);
    // Rich error information is claimed for the dual interface only. S_FALSE is the regular "no"
    // of this call, not a failure.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDualRow), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    Ref<IDispatch> dispinterface;
    EXPECT_EQ(row->QueryInterface(DIID_IRow, reinterpret_cast<void**>(dispinterface.out())), S_OK);

    struct Name {
        const char16_t* name;
        DISPID id;
    } names[] = {{u"Attributes", 1}, {u"id", 2}, {u"Path", 3}, {u"KeyList", 4}, {u"Read", 5}, {u"Write", 6}};
    for (const Name& n : names) {
        LPOLESTR text = const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(n.name));
        // The expected ids start at 1, so a 0 left in place by a call that stores nothing fails
        // the comparison.
        DISPID id = 0;
        EXPECT_EQ(row->GetIDsOfNames(IID_NULL, &text, 1, 0, &id), S_OK);
        EXPECT_EQ(id, n.id);
    }
    CLSID clsid{};
    // OwnObject goes from the interface pointer back to the C++ object, because GetClassID is
    // called on the class and not through IDualRow.
    EXPECT_EQ(CDmiCollection::OwnObject<Row>(row.get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, DmiClass_DMIRow.clsid);
}

// ---- With the attribute objects (they carry the rows' values) ----

// The core services' road: a row read by path, its attributes' cached values; the collections of
// a read row are bound (read-only); those of a new row are empty, and its record then holds them.
TEST_F(RowObject, ReadRowHandsOutItsValues) {
    Ref<IDualRow> row(MakeAs<Row, IDualRow>(IID_IDualRow));
    ASSERT_EQ(Read(row.get(), Arg(RackPath(local_.rack, "|3|1=\"Bay A\"")), Arg(2)), VARIANT_TRUE);
    Ref<IDualColAttributes> attributes, keys;
    ASSERT_EQ(row->get_Attributes(attributes.out()), S_OK);
    ASSERT_EQ(row->get_KeyList(keys.out()), S_OK);
    LONG count = 0;
    EXPECT_EQ(attributes->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    // The key is an attribute too, so "Bay A" turns up both among the three attributes and as the
    // single entry of the key list.
    EXPECT_EQ(keys->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    struct Expected {
        IDualColAttributes* collection;
        LONG id;
        const char* text;
    } values[] = {{attributes.get(), 1, "Bay A"}, {attributes.get(), 2, "Web Server"}, {attributes.get(), 3, "2"},
                  {keys.get(), 1, "Bay A"}};
    for (const Expected& e : values) {
        Ref<IDualAttribute> attribute;
        ASSERT_EQ(e.collection->get_Item(Arg(e.id), attribute.out()), S_OK);
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        // get_Value reads its VARIANT as well as filling it. The marker has to be in place before
        // the call to ask for the cached value.
        value.lVal = DMI_CACHED_VALUE_MARKER;
        ASSERT_EQ(attribute->get_Value(&value), S_OK);
        VARIANT text;
        VariantInit(&text);
        // Converting to text lets one table cover strings and numbers alike, as with attribute 3,
        // which is compared as "2".
        ASSERT_EQ(VariantChangeType(&text, &value, 0, VT_BSTR), S_OK);
        EXPECT_EQ(rwd::com::bstr_to_utf8(text.bstrVal), e.text) << e.id;
        // text and value are separate VARIANTs after the conversion, so each needs its own clear.
        VariantClear(&text);
        VariantClear(&value);
    }
    EXPECT_EQ(attributes->RemoveAll(), E_ACCESSDENIED);

    // A read row's values are live (written to the provider); those of an indication's row are
    // handed out undeferred, and refuse puts.
    Ref<IDualAttribute> occupant;
    ASSERT_EQ(attributes->get_Item(Arg(2), occupant.out()), S_OK);
    EXPECT_EQ(occupant->put_Value(Arg("Mail Server")), S_OK);
    auto* root = dynamic_cast<CDmiRootNode*>(DmiEngineManager().GetDmiRoot());
    // The node is resolved afresh and kept in a Held, so the root can be released at once.
    engine_test::Held<CDmiNode> node(root->ResolvePath(RackPath(local_.rack, "|3|1=\"Bay A\"").c_str()));
    root->Release();
    auto* rowNode = dynamic_cast<CDmiRowNode*>(node.get());
    ASSERT_NE(rowNode, nullptr);
    auto* event = new Row();
    engine_test::Held<CDmiValueArray> rowKeys(rowNode->GetKeyList());
    ASSERT_TRUE(event->AttachEventRow(rowNode, rowKeys.get(), 1));
    Ref<IDualRow> eventRow;
    // GetIDispatch(FALSE) adds no reference. The one that eventRow keeps comes from
    // QueryInterface.
    ASSERT_EQ(event->GetIDispatch(FALSE)->QueryInterface(IID_IDualRow, reinterpret_cast<void**>(eventRow.out())), S_OK);
    // This drops the reference the object was created with. It must follow the QueryInterface
    // above, or the count would reach zero and the row would be destroyed.
    event->InternalRelease();
    Ref<IDualColAttributes> eventValues;
    ASSERT_EQ(eventRow->get_Attributes(eventValues.out()), S_OK);
    ASSERT_EQ(eventValues->get_Item(Arg(2), occupant.out()), S_OK);
    // Attribute 2 took a put on the read row above, so the refusal comes from how this row was
    // attached and not from the attribute.
    EXPECT_EQ(occupant->put_Value(Arg("Lab")), E_ACCESSDENIED);

    Ref<IDualRow> fresh(MakeAs<Row, IDualRow>(IID_IDualRow));
    // Asking for the two collections gives the new row empty ones. That changes the record written
    // below, so both calls must come before Write.
    ASSERT_EQ(fresh->get_Attributes(attributes.out()), S_OK);
    ASSERT_EQ(fresh->get_KeyList(keys.out()), S_OK);
    EXPECT_EQ(attributes->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(keys->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    const std::filesystem::path file = site_.dir() / "fresh.dat";
    VARIANT_BOOL done = VARIANT_FALSE;
    ASSERT_EQ(fresh->Write(Arg(file.string()), Arg::Missing(), &done), S_OK);
    // After the tag, the two 32-bit values are now 1, since both collections exist; in the record
    // test they are 0. The id (four bytes) and the path length (one byte) are zero, and the last
    // eight zero bytes are what the two empty collections add, 25 bytes in all.
    const Bytes expected = {0x31, 0x57, 0x4F, 0x52, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(FileBytes(file), expected);
}

}  // namespace

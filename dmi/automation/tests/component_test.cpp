// DMIComponent: a new object's properties, the CMP1 record's bytes, Read by path with each mask on
// the two-machine site, the attached object's refusals, the record an attached object writes, and
// the path of a node whose path cannot be built. The cases that need the groups collection filled
// are kept in ComponentGroups.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afx/afx.h"
#include "afx/file.h"
#include "automation/col_groups.h"
#include "automation/component.h"
#include "automation/dual_collections.h"
#include "automation/enumeration.h"
#include "automation/persist.h"
#include "com/errorinfo.h"
#include "engine/dmi_exception.h"
#include "model_site.h"

namespace {

namespace fs = std::filesystem;
using model_test::Arg;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;
using Bytes = std::vector<BYTE>;

// Splits on whitespace and parses each token in base 16, so "31 50" gives the bytes 0x31 and 0x50.
// The cast keeps only the low byte of a larger number, and std::stoul throws on a token that does
// not start with a hex number. Empty text gives an empty vector.
Bytes FromHex(const std::string& hex) {
    Bytes b;
    std::istringstream in(hex);
    std::string tok;
    while (in >> tok) b.push_back(static_cast<BYTE>(std::stoul(tok, nullptr, 16)));
    return b;
}

// Joins the lines with a space so that the last byte of one line and the first of the next stay
// separate tokens. A line is dropped only when '#' is its very first character; a '#' later in a
// line goes on to FromHex. A file that cannot be opened gives no bytes, which is why the caller
// asserts the size.
Bytes Fixture(const char* name) {
    std::ifstream in(fs::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures" / name);
    std::string text, line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') text += line + " ";
    return FromHex(text);
}

// Opened in binary mode so that no byte is translated. A missing file gives an empty vector, so
// check the size before indexing the result.
Bytes FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs the object's own Serialize against memory and returns exactly the bytes it wrote.
Bytes Stored(CObject& object) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        object.Serialize(ar);
        // The archive buffers its output: it has to be closed before the file's length and
        // contents are complete.
        ar.Close();
    }
    Bytes out(static_cast<size_t>(file.GetLength()));
    // Storing left the file position at the end, so without the seek the read would get nothing.
    file.SeekToBegin();
    file.Read(out.data(), static_cast<UINT>(out.size()));
    return out;
}

IDualComponent* NewComponent() { return MakeAs<Component, IDualComponent>(IID_IDualComponent); }

// Goes from the dual interface back to the implementing object, for the calls the tests make on
// the class itself, such as Serialize, Attach and IsBound. The tests do not release the pointer,
// so use it only while the interface reference is held.
Component* Own(IDualComponent* d) { return CDmiCollection::OwnObject<Component>(d); }

// Takes the put as a member pointer so that one helper serves all the text properties. The BSTR
// stays the caller's and is freed right after the call, so the object must have copied the text by
// then.
void PutText(IDualComponent* d, HRESULT (IDualComponent::*put)(BSTR), const char* text, HRESULT expected) {
    BSTR b = rwd::com::bstr_from_utf8(text);
    EXPECT_EQ((d->*put)(b), expected) << text;
    SysFreeString(b);
}

// The returned BSTR belongs to the caller and is handed to Take. It starts as null, so a getter
// that fails without setting it leaves a defined value.
std::string GetText(IDualComponent* d, HRESULT (IDualComponent::*get)(BSTR*)) {
    BSTR b = nullptr;
    EXPECT_EQ((d->*get)(&b), S_OK);
    return Take(b);
}

// The GUID and description of the thread's error information (taken).
std::pair<GUID, std::string> TakeErrorInfo() {
    IErrorInfo* info = nullptr;
    // GetErrorInfo also clears the thread's error object, so a second call would find nothing.
    // Having none gives GUID_NULL and an empty text, which match neither the interface nor the
    // message a test expects.
    if (GetErrorInfo(0, &info) != S_OK || !info) return {GUID_NULL, ""};
    GUID g{};
    BSTR b = nullptr;
    info->GetGUID(&g);
    info->GetDescription(&b);
    info->Release();
    return {g, Take(b)};
}

// Lets a test compare a message with the string resource itself, so rewording the resource does
// not break the test.
std::string LoadText(UINT id) {
    CString s;
    s.LoadString(id);
    return static_cast<LPCSTR>(s);
}

TEST(Component, NewObjectDefaultsPutsAndInterfaces) {
    Ref<IDualComponent> c(NewComponent());
    LONG id = 0;
    // -1 is VARIANT_TRUE, so the check for FALSE below passes only if the getter really writes its
    // result. The id starts at 0 for the same reason, as the expected value is -1.
    VARIANT_BOOL exact = -1;
    EXPECT_EQ(c->get_id(&id), S_OK);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(c->get__id(&id), S_OK);
    EXPECT_EQ(id, -1);
    // The four getters share one signature, so a list of member pointers covers them all.
    for (auto get : {&IDualComponent::get_Name, &IDualComponent::get_Pragma, &IDualComponent::get_Description,
                     &IDualComponent::get_Path})
        EXPECT_EQ(GetText(c.get(), get), "");
    EXPECT_EQ(c->get_ExactMatch(&exact), S_OK);
    EXPECT_EQ(exact, VARIANT_FALSE);

    // Detached, every put stores; _id is id.
    EXPECT_EQ(c->put__id(12), S_OK);
    EXPECT_EQ(c->get_id(&id), S_OK);
    EXPECT_EQ(id, 12);
    PutText(c.get(), &IDualComponent::put_Name, "Fan", S_OK);
    PutText(c.get(), &IDualComponent::put_Pragma, "SNMP:1.3", S_OK);
    EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Name), "Fan");
    EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Pragma), "SNMP:1.3");
    EXPECT_EQ(c->put_ExactMatch(VARIANT_TRUE), S_OK);
    EXPECT_EQ(c->get_ExactMatch(&exact), S_OK);
    EXPECT_EQ(exact, VARIANT_TRUE);

    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(c->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDualComponent), S_OK);
    // S_FALSE means the interface is not covered: error information is promised for the dual
    // interface and not for plain IDispatch.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    sei->Release();
    IDispatch* disp = nullptr;
    // The dispinterface's own id has to be answered as well as IID_IDispatch, for callers that ask
    // for it by that id.
    ASSERT_EQ(c->QueryInterface(DIID_IComponent, reinterpret_cast<void**>(&disp)), S_OK);
    disp->Release();
    CLSID clsid{};
    EXPECT_EQ(Own(c.get())->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, rwd::com::make_guid("{445360E1-DF26-11CF-8844-00AA006B21BF}")));

    // A fresh detached object's Languages is an empty collection; the dual get hands out its dual.
    Ref<IDualColLanguages> langs;
    ASSERT_EQ(c->get_Languages(langs.out()), S_OK);
    // Starts at a value that cannot be a count, so that the 0 has to come from the collection.
    LONG count = -1;
    EXPECT_EQ(langs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

// Goes through IDispatch::Invoke as a scripting client would, where members are found by DISPID in
// the dispatch map and not through the dual interface's vtable.
TEST(Component, LateBoundMembers) {
    Ref<IDualComponent> c(NewComponent());
    ASSERT_EQ(c->put_id(4), S_OK);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(c->Invoke(DispidComponent::id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 4);
    // The dispatch map has no member 0 (_id is the dual interface's only), and Path has no put.
    EXPECT_EQ(c->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    Arg value("x");
    // A property put has to name its value argument DISPID_PROPERTYPUT. With the arguments well
    // formed, the error expected below can be put down to the member and not to the call.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{value.get(), &named, 1, 1};
    EXPECT_EQ(c->Invoke(DispidComponent::Path, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Read with its mask omitted: an empty name reads nothing.
    Arg parm("");
    // One positional argument and no named ones: the second parameter, the mask, is simply left
    // out of the call.
    DISPPARAMS read{parm.get(), nullptr, 1, 0};
    ASSERT_EQ(c->Invoke(DispidComponent::Read, IID_NULL, 0, DISPATCH_METHOD, &read, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
}

// Checks the format from both sides: a stored record is loaded and written back, and an object
// filled through its puts has to write the same bytes. The failing loads come last because they
// reuse the loaded object.
TEST(Component, RecordBytesAndALoadThatReadsNoGroups) {
    Ref<IDualComponent> c(NewComponent());
    ASSERT_EQ(c->put_id(7), S_OK);
    ASSERT_EQ(c->put_ExactMatch(VARIANT_TRUE), S_OK);
    PutText(c.get(), &IDualComponent::put_Name, "Fan", S_OK);
    PutText(c.get(), &IDualComponent::put_Description, "Rack fan", S_OK);
    // Path has no put: a loaded record is the only way to set it; here the fixture's own record.
    const Bytes fixture = Fixture("component_record.hex");
    ASSERT_EQ(fixture.size(), 38u);

    // The fixture followed directly by another object's record (ENM1): the component reads its
    // record only, and the enumeration then finds its own bytes.
    Bytes both = fixture;
    // The tag ENM1 is stored low byte first, so it appears as 1MNE. Then come the length 2 with
    // "On", and the value 5 as four bytes.
    for (BYTE b : Bytes{'1', 'M', 'N', 'E', 2, 'O', 'n', 5, 0, 0, 0}) both.push_back(b);
    Ref<IDualComponent> loaded(NewComponent());
    auto* e = new Enumeration();
    {
        // The file works directly on the vector's memory and does not own it, so the vector has to
        // outlive both the file and the archive.
        CMemFile file(both.data(), static_cast<UINT>(both.size()));
        CArchive ar(&file, CArchive::load);
        // Both objects read from one archive, so the second starts exactly where the first
        // stopped. A component that read a byte too many or too few would make the enumeration
        // fail on its tag or its values.
        Own(loaded.get())->Serialize(ar);
        e->Serialize(ar);
        ar.Close();
    }
    EXPECT_EQ(e->GetEnumString(), CString("On"));
    EXPECT_EQ(e->GetEnumValue(), 5);
    // FALSE asks for the dispatch pointer without a new reference, so this Release gives up the
    // creation reference and ends the object.
    e->GetIDispatch(FALSE)->Release();
    EXPECT_FALSE(Own(loaded.get())->GroupsPresent());
    EXPECT_EQ(Own(loaded.get())->GetGroupsIfMade(), nullptr);
    EXPECT_EQ(GetText(loaded.get(), &IDualComponent::get_Path), "local|7");

    // Stored again, the loaded object gives the fixture byte for byte, and so does the one built by puts
    // except for its empty path.
    EXPECT_EQ(Stored(*Own(loaded.get())), fixture);
    Bytes byPuts = Stored(*Own(c.get()));
    // The path is the last text: its length byte and the 7 characters of "local|7" make the 8
    // bytes cut off here. A single zero length byte replaces them, giving 31 bytes.
    Bytes expected(fixture.begin(), fixture.end() - 8);
    expected.push_back(0);
    EXPECT_EQ(byPuts, expected);

    // Another tag: code 4 with string 102; a truncated record ends with the archive's end of file.
    Bytes wrong = fixture;
    wrong[0] = 'X';
    try {
        CMemFile file(wrong.data(), static_cast<UINT>(wrong.size()));
        CArchive ar(&file, CArchive::load);
        Own(loaded.get())->Serialize(ar);
        // Reached only if nothing was thrown. Without it, a load that accepts the wrong tag would
        // pass unnoticed.
        ADD_FAILURE() << "a wrong tag loaded";
    } catch (COleDispatchException* x) {
        EXPECT_EQ(x->m_wCode, 4);
        EXPECT_EQ(std::string(static_cast<LPCSTR>(x->m_strDescription)), LoadText(IDS_DMI_BAD_RECORD));
        // MFC exceptions are thrown as heap pointers, and the handler that ends them has to call
        // Delete.
        x->Delete();
    }
    // Twenty bytes keep the whole 16-byte head, tag included, but not all the texts, so the load
    // gets past the tag check and runs out of data afterwards.
    Bytes cut(fixture.begin(), fixture.begin() + 20);
    try {
        CMemFile file(cut.data(), static_cast<UINT>(cut.size()));
        CArchive ar(&file, CArchive::load);
        Own(loaded.get())->Serialize(ar);
        ADD_FAILURE() << "a truncated record loaded";
    } catch (CArchiveException* x) {
        EXPECT_EQ(x->m_cause, CArchiveException::endOfFile);
        x->Delete();
    }
}

// A component node whose path cannot be built (its own segment fails).
class PathlessComponentNode : public CDmiComponentNode {
public:
    PathlessComponentNode() : CDmiComponentNode(9, "Orphan", "A node without a path") {}
    // Throws the engine's exception instead of returning a segment, so whatever builds a path
    // through this node meets the failure.
    CString GetSegment() override { DmiThrowException(DMI_ENGINE_WRONG_PATH); }
};

TEST(Component, AttachToANodeWithoutAPathGivesUnknownPath) {
    Ref<IDualComponent> c(NewComponent());
    PutText(c.get(), &IDualComponent::put_Pragma, "kept", S_OK);
    ASSERT_EQ(c->put_ExactMatch(VARIANT_TRUE), S_OK);
    auto* node = new PathlessComponentNode();
    EXPECT_TRUE(Own(c.get())->Attach(node));
    // Gives up the test's own reference at once, so the getters below have to work without the
    // test keeping the node alive.
    node->Release();
    LONG id = 0;
    VARIANT_BOOL exact = VARIANT_TRUE;
    EXPECT_EQ(c->get_id(&id), S_OK);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Name), "Orphan");
    EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Description), "A node without a path");
    EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Path), "Unknown Path");
    EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Pragma), "kept");
    EXPECT_EQ(c->get_ExactMatch(&exact), S_OK);
    EXPECT_EQ(exact, VARIANT_FALSE);
}

// ---- On the two-machine site ----

class ComponentSite : public model_test::EngineSite {
protected:
    std::string LocalPath(DWORD id) const { return "local|" + std::to_string(id); }
    std::string RemoteComponentPath(DWORD id) const { return RemotePath() + "|" + std::to_string(id); }
    // A new component attached by Read with the mask 2.
    IDualComponent* Attached(const std::string& path) {
        // The new object is returned even if the read failed, because only non-fatal checks can be
        // used in a function that returns a value. The caller owns the reference and puts it in a
        // Ref.
        IDualComponent* c = NewComponent();
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(c->Read(Arg(path), Arg(LONG{2}), &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE) << path;
        return c;
    }
};

// Each case reads into a fresh object, so no case depends on what an earlier one attached. With a
// component path, 2 is the mask that attaches, given as a number or as the text "2"; 1, 3 and
// "two" read nothing.
TEST_F(ComponentSite, ReadWithEachParameterAndMask) {
    Ref<IDualComponent> other(NewComponent());
    struct ReadCase {
        const char* name;
        // Functions and not ready-made values: each argument is built in the call that uses it and
        // lives until that Read has returned.
        std::function<Arg()> parm, mask;
        VARIANT_BOOL expected;
        // 0 means that nothing is attached, not that the read failed: the case that passes an
        // object expects TRUE and still has 0 here.
        DWORD id;  // the component attached
    };
    const std::string local = LocalPath(local_.chassis), remote = RemoteComponentPath(remote_.rack);
    const std::string missingFile = (site_.dir() / "no_such.cmp").string();
    const ReadCase cases[] = {
        {"empty path, mask omitted", [] { return Arg(""); }, [] { return Arg::Missing(); }, VARIANT_FALSE, 0},
        {"empty path, mask 2", [] { return Arg(""); }, [] { return Arg(LONG{2}); }, VARIANT_FALSE, 0},
        {"mask 1", [&] { return Arg(local); }, [] { return Arg(LONG{1}); }, VARIANT_FALSE, 0},
        {"mask text 2", [&] { return Arg(local); }, [] { return Arg("2"); }, VARIANT_TRUE, local_.chassis},
        {"mask 3", [&] { return Arg(local); }, [] { return Arg(LONG{3}); }, VARIANT_FALSE, 0},
        {"mask 2, remote", [&] { return Arg(remote); }, [] { return Arg(LONG{2}); }, VARIANT_TRUE, remote_.rack},
        {"mask text that is no number", [&] { return Arg(local); }, [] { return Arg("two"); }, VARIANT_FALSE, 0},
        {"a group's path", [&] { return Arg(local + "|1"); }, [] { return Arg(LONG{2}); }, VARIANT_FALSE, 0},
        {"a machine's path", [] { return Arg("local"); }, [] { return Arg(LONG{2}); }, VARIANT_FALSE, 0},
        {"no such component", [] { return Arg("local|999"); }, [] { return Arg(LONG{2}); }, VARIANT_FALSE, 0},
        {"a file that does not exist", [&] { return Arg(missingFile); }, [] { return Arg::Missing(); },
         VARIANT_FALSE, 0},
        {"an object", [&] { return Arg(static_cast<IDispatch*>(other.get())); }, [] { return Arg::Missing(); },
         VARIANT_TRUE, 0},
        {"an integer", [] { return Arg(LONG{5}); }, [] { return Arg::Missing(); }, VARIANT_FALSE, 0},
    };
    for (const ReadCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        Ref<IDualComponent> c(NewComponent());
        // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an answer that Read does not write
        // fails the check.
        VARIANT_BOOL ok = -2;
        EXPECT_EQ(c->Read(rc.parm(), rc.mask(), &ok), S_OK);
        EXPECT_EQ(ok, rc.expected);
        LONG id = 0;
        EXPECT_EQ(c->get_id(&id), S_OK);
        EXPECT_EQ(Own(c.get())->IsBound(), rc.id != 0);
        // The successful read from another object lands here too. Its source is itself new, so the
        // result shows the same id -1 and empty name as an object that was left alone.
        if (rc.id == 0) {
            EXPECT_EQ(id, -1) << "a read that reads nothing leaves the object untouched";
            EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Name), "");
        } else {
            EXPECT_EQ(id, static_cast<LONG>(rc.id));
        }
    }
}

TEST_F(ComponentSite, AnAttachedComponentShowsItsNodeAndRefusesChanges) {
    Ref<IDualComponent> c(Attached(RemoteComponentPath(remote_.chassis)));
    EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Name), "Rackwarden Sample Chassis");
    EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Path), RemoteComponentPath(remote_.chassis));
    EXPECT_NE(GetText(c.get(), &IDualComponent::get_Description), "");
    LONG id = 0;
    EXPECT_EQ(c->get_id(&id), S_OK);

    // Mask 2 on an attached object: string 101 (code 4) with error information naming the dual
    // interface; mask 1 only reads nothing.
    VARIANT_BOOL ok = VARIANT_TRUE;
    // Clears what an earlier call may have left on this thread, so that the error information
    // examined below can only come from this Read.
    SetErrorInfo(0, nullptr);
    // 0x80040204 is 0x80040200 plus the exception's code 4.
    EXPECT_EQ(c->Read(Arg(LocalPath(local_.rack)), Arg(LONG{2}), &ok), static_cast<HRESULT>(0x80040204u));
    auto [guid, text] = TakeErrorInfo();
    EXPECT_TRUE(IsEqualGUID(guid, IID_IDualComponent));
    EXPECT_EQ(text, LoadText(IDS_DMI_CONNECTED_OBJECT));
    EXPECT_EQ(c->Read(Arg(LocalPath(local_.rack)), Arg(LONG{1}), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);

    // Every put is refused, a put of the value it already has included; nothing changes.
    BSTR name = nullptr;
    ASSERT_EQ(c->get_Name(&name), S_OK);
    const std::string nameText = Take(name);
    struct PutCase {
        const char* name;
        std::function<HRESULT()> put;
    };
    // The unchanged values matter: they show that the refusal depends on the object being attached
    // and not on a comparison with the current value. A null BSTR stands for the empty string.
    const PutCase puts[] = {
        {"id, unchanged", [&] { return c->put_id(id); }},
        {"_id", [&] { return c->put__id(5); }},
        {"Name, unchanged",
         [&] {
             BSTR b = rwd::com::bstr_from_utf8(nameText.c_str());
             HRESULT hr = c->put_Name(b);
             SysFreeString(b);
             return hr;
         }},
        {"Pragma, unchanged (empty)", [&] { return c->put_Pragma(nullptr); }},
        {"Description",
         [&] {
             BSTR b = rwd::com::bstr_from_utf8("changed");
             HRESULT hr = c->put_Description(b);
             SysFreeString(b);
             return hr;
         }},
        {"ExactMatch, unchanged", [&] { return c->put_ExactMatch(VARIANT_FALSE); }},
        {"Groups", [&] { return c->putref_Groups(nullptr); }},
    };
    for (const PutCase& p : puts) EXPECT_EQ(p.put(), E_ACCESSDENIED) << p.name;
    LONG after = 0;
    EXPECT_EQ(c->get_id(&after), S_OK);
    EXPECT_EQ(after, id);
    EXPECT_EQ(GetText(c.get(), &IDualComponent::get_Name), nameText);
    EXPECT_NE(GetText(c.get(), &IDualComponent::get_Description), "changed");

    // An attached object writes its record (groups not fetched: none stored), and the file reads
    // into a new, detached object; reading it into the attached one is string 101.
    const fs::path file = site_.dir() / "attached.cmp";
    ok = VARIANT_FALSE;
    EXPECT_EQ(c->Write(Arg(file.string()), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    const Bytes bytes = FileBytes(file);
    // Guards the slice and the index below, which need at least the 16-byte head. A file that was
    // not written would give no bytes at all.
    ASSERT_GE(bytes.size(), 16u);
    // The tag CMP1 low byte first, then the groups flag as four zero bytes, since nothing in this
    // test has fetched the groups.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), FromHex("31 50 4D 43 00 00 00 00"));
    // The id follows at offset 8, low byte first; only that lowest byte is compared.
    EXPECT_EQ(bytes[8], static_cast<BYTE>(id));
    EXPECT_EQ(c->Read(Arg(file.string()), Arg::Missing(), &ok), static_cast<HRESULT>(0x80040204u));

    // The copy shows the path of the component it was written from, yet it is not bound to that
    // node. The put that succeeds below is what tells the two states apart.
    Ref<IDualComponent> copy(NewComponent());
    EXPECT_EQ(copy->Read(Arg(file.string()), Arg::Missing(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(GetText(copy.get(), &IDualComponent::get_Path), RemoteComponentPath(remote_.chassis));
    EXPECT_EQ(GetText(copy.get(), &IDualComponent::get_Name), nameText);
    EXPECT_EQ(copy->put_id(3), S_OK) << "a loaded record is detached";

    // Write does nothing, and says so, for every other combination.
    const fs::path unwritten = site_.dir() / "unwritten.cmp";
    struct WriteCase {
        const char* name;
        std::function<Arg()> parm, mask;
        VARIANT_BOOL answer;  // TRUE where there is nothing to write, FALSE where the write fails
    };
    const WriteCase writes[] = {
        {"a mask", [&] { return Arg(unwritten.string()); }, [] { return Arg(LONG{1}); }, VARIANT_TRUE},
        {"an empty name", [] { return Arg(""); }, [] { return Arg::Missing(); }, VARIANT_FALSE},
        {"an object", [&] { return Arg(static_cast<IDispatch*>(copy.get())); }, [] { return Arg::Missing(); },
         VARIANT_FALSE},
        {"an integer", [] { return Arg(LONG{3}); }, [] { return Arg::Missing(); }, VARIANT_TRUE},
    };
    for (const WriteCase& w : writes) {
        // Starts at the opposite of the expected answer, so a Write that leaves the result alone
        // fails whichever answer is due.
        ok = w.answer == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
        EXPECT_EQ(c->Write(w.parm(), w.mask(), &ok), S_OK) << w.name;
        EXPECT_EQ(ok, w.answer) << w.name;
    }
    // Checked after the loop: the case with a mask answered TRUE, and this shows that the answer
    // did not come from writing the file.
    EXPECT_FALSE(fs::exists(unwritten));
}

TEST_F(ComponentSite, LanguagesOfAnAttachedComponentComeFromTheProvider) {
    Ref<IDualComponent> c(Attached(LocalPath(local_.chassis)));
    Ref<IDualColLanguages> langs;
    ASSERT_EQ(c->get_Languages(langs.out()), S_OK);
    LONG count = 0;
    EXPECT_EQ(langs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    BSTR b = nullptr;
    // Items are numbered from 0, so this is the only entry.
    EXPECT_EQ(langs->get_Item(Arg(LONG{0}), &b), S_OK);
    EXPECT_EQ(Take(b), "en|US|iso8859-1");
    // The collection is made once: a second get hands out the same one.
    Ref<IDualColLanguages> again;
    ASSERT_EQ(c->get_Languages(again.out()), S_OK);
    EXPECT_EQ(again.get(), langs.get());
}

TEST_F(ComponentSite, AFailedLanguageListingIsReportedOnceAndNotTriedAgain) {
    Ref<IDualComponent> c(Attached(LocalPath(local_.chassis)));
    // Two failures are prepared: the first is for the get below, the second serves as a probe. If
    // the second get asked the provider it would use that one up, and the direct listing at the
    // end would succeed with status 0.
    InjectStatus(kLocalName, Call::ListLanguages, DMIERR_DATABASE_CORRUPT, 2);
    Ref<IDualColLanguages> langs;
    EXPECT_EQ(c->get_Languages(langs.out()), E_UNEXPECTED);
    EXPECT_FALSE(langs);
    // The empty collection made stays: the next get gives it without asking the provider, whose
    // second injected failure is still there for the next listing.
    ASSERT_EQ(c->get_Languages(langs.out()), S_OK);
    LONG count = -1;
    EXPECT_EQ(langs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_NE(Dmictl(kLocalName, {"languages", std::to_string(local_.chassis)}).status, 0)
        << "the provider was not asked again";
}

// ---- Cases that need the groups collection (DMIGroups) ----

TEST(ComponentGroups, ANewObjectsGroupsAreEmptyAndItsRecordCarriesThem) {
    Ref<IDualComponent> c(NewComponent());
    Ref<IDualColGroups> groups;
    // Merely asking for the groups makes the collection, even on a detached object, and that is
    // what turns the record's groups flag from 0 to 1.
    ASSERT_EQ(c->get_Groups(groups.out()), S_OK);
    ASSERT_TRUE(groups);
    LONG count = -1;
    EXPECT_EQ(groups->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    // The record is 24 bytes: four 4-byte values, one zero length byte for each of the four texts,
    // and a 4-byte count.
    const Bytes bytes = Stored(*Own(c.get()));
    // Tag, groups present 1, id -1, ExactMatch 0, four empty texts, then the group count 0.
    EXPECT_EQ(bytes, FromHex("31 50 4D 43 01 00 00 00 FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00"));
    Ref<IDualComponent> back(NewComponent());
    {
        // CMemFile takes a non-const pointer, but an archive opened for loading only reads from
        // it. The file borrows the memory, so the vector has to stay alive.
        CMemFile file(const_cast<BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
        CArchive ar(&file, CArchive::load);
        Own(back.get())->Serialize(ar);
    }
    EXPECT_TRUE(Own(back.get())->GroupsPresent());
    // The flag alone makes the collection on loading: it exists although its count is 0, unlike
    // after a record whose flag is 0.
    EXPECT_NE(Own(back.get())->GetGroupsIfMade(), nullptr);
}

TEST_F(ComponentSite, GroupsOfAnAttachedComponentAreFilledOnce) {
    Ref<IDualComponent> c(Attached(LocalPath(local_.chassis)));
    Ref<IDualColGroups> groups;
    ASSERT_EQ(c->get_Groups(groups.out()), S_OK);
    ASSERT_TRUE(groups);
    LONG count = 0;
    EXPECT_EQ(groups->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3) << "the sample chassis has three groups";
    EXPECT_TRUE(Own(c.get())->GroupsPresent());
    Ref<IDualColGroups> again;
    ASSERT_EQ(c->get_Groups(again.out()), S_OK);
    // The same pointer shows that the second get handed out the existing collection and did not
    // build another.
    EXPECT_EQ(again.get(), groups.get());
    // Stored with its groups: groups present 1 and a count of 3 after the texts.
    const Bytes bytes = Stored(*Own(c.get()));
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 8), FromHex("01 00 00 00"));
}

TEST_F(ComponentSite, AFailedFirstGroupsFillIsReportedOnceAndNotTriedAgain) {
    Ref<IDualComponent> c(Attached(LocalPath(local_.chassis)));
    // The second failure is again a probe. The first get uses one, and the other has to be still
    // there when the direct listing is made further down.
    InjectStatus(kLocalName, Call::ListGroups, DMIERR_DATABASE_CORRUPT, 2);
    Ref<IDualColGroups> groups;
    EXPECT_EQ(c->get_Groups(groups.out()), E_UNEXPECTED);
    EXPECT_FALSE(groups);
    EXPECT_FALSE(Own(c.get())->GroupsPresent());
    ASSERT_NE(Own(c.get())->GetGroupsIfMade(), nullptr) << "the collection made stays";
    // The qualified call runs the base class's count and bypasses any override in the groups
    // class, so it looks at the collection as the failed fill left it.
    EXPECT_EQ(Own(c.get())->GetGroupsIfMade()->CDmiCollection::GetCount(), 0) << "nothing partial in it";
    ASSERT_EQ(c->get_Groups(groups.out()), S_OK);
    LONG count = -1;
    EXPECT_EQ(groups->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    // The second get succeeds with an empty collection, but the groups still do not count as
    // present, so an empty list left by a failure can be told from a component that has no groups.
    EXPECT_FALSE(Own(c.get())->GroupsPresent());
    // This listing also uses up the last injected failure, so it has to come before the reload,
    // which would otherwise meet that failure itself.
    EXPECT_NE(Dmictl(kLocalName, {"groups", std::to_string(local_.chassis)}).status, 0)
        << "the provider was not asked again";
    // A reload lists again.
    Own(c.get())->GetGroupsIfMade()->Reload();
    // Counted through the interface obtained before the reload: the collection is refilled in
    // place, so pointers already handed out show the 3 groups.
    EXPECT_EQ(groups->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
}

}  // namespace

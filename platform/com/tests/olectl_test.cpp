// The OLE control interfaces: their ids, their slot orders and their constants; the memory stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/olectl.h"
#include "com/oleview.h"
#include "com/proppage.h"
#include "com/stream.h"

namespace {

// ---- interface ids ----

TEST(OleControlInterfaces, EachIdIsTheDocumentedOneAndNoTwoAreEqual) {
    // The texts are written out independently of the constants, so a mistyped digit in a constant
    // shows up as a difference here.
    struct Case {
        const char* name;
        IID iid;
        const char* text;
    } cases[] = {
        {"IOleObject", IID_IOleObject, "{00000112-0000-0000-C000-000000000046}"},
        {"IOleInPlaceObject", IID_IOleInPlaceObject, "{00000113-0000-0000-C000-000000000046}"},
        {"IOleWindow", IID_IOleWindow, "{00000114-0000-0000-C000-000000000046}"},
        {"IOleInPlaceUIWindow", IID_IOleInPlaceUIWindow, "{00000115-0000-0000-C000-000000000046}"},
        {"IOleInPlaceFrame", IID_IOleInPlaceFrame, "{00000116-0000-0000-C000-000000000046}"},
        {"IOleInPlaceActiveObject", IID_IOleInPlaceActiveObject, "{00000117-0000-0000-C000-000000000046}"},
        {"IOleClientSite", IID_IOleClientSite, "{00000118-0000-0000-C000-000000000046}"},
        {"IOleInPlaceSite", IID_IOleInPlaceSite, "{00000119-0000-0000-C000-000000000046}"},
        {"IPersist", IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"},
        {"IPersistStreamInit", IID_IPersistStreamInit, "{7FD52380-4E07-101B-AE2D-08002B2EC713}"},
        {"IOleControl", IID_IOleControl, "{B196B288-BAB4-101A-B69C-00AA00341D07}"},
        {"IOleControlSite", IID_IOleControlSite, "{B196B289-BAB4-101A-B69C-00AA00341D07}"},
        {"IProvideClassInfo", IID_IProvideClassInfo, "{B196B283-BAB4-101A-B69C-00AA00341D07}"},
        {"IProvideClassInfo2", IID_IProvideClassInfo2, "{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}"},
        {"IViewObject", IID_IViewObject, "{0000010D-0000-0000-C000-000000000046}"},
        {"IViewObject2", IID_IViewObject2, "{00000127-0000-0000-C000-000000000046}"},
        {"IAdviseSink", IID_IAdviseSink, "{0000010F-0000-0000-C000-000000000046}"},
        {"ISequentialStream", IID_ISequentialStream, "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}"},
        {"IStream", IID_IStream, "{0000000C-0000-0000-C000-000000000046}"},
        {"ISpecifyPropertyPages", IID_ISpecifyPropertyPages, "{B196B28B-BAB4-101A-B69C-00AA00341D07}"},
        {"IPropertyPageSite", IID_IPropertyPageSite, "{B196B28C-BAB4-101A-B69C-00AA00341D07}"},
        {"IPropertyPage", IID_IPropertyPage, "{B196B28D-BAB4-101A-B69C-00AA00341D07}"},
        {"IPropertyPage2", IID_IPropertyPage2, "{01E44665-24AC-101B-84ED-08002B2EC713}"},
    };
    for (const Case& c : cases) {
        GUID parsed{};
        // Stops at once on a text that does not parse, since comparing against a zero GUID would
        // only mislead.
        ASSERT_TRUE(rwd::com::parse_guid(c.text, &parsed)) << c.name;
        EXPECT_TRUE(IsEqualIID(parsed, c.iid)) << c.name << " is " << rwd::com::guid_to_string(c.iid);
        // Checks the other direction too: formatting must give back braces and upper-case digits
        // exactly as in the table.
        EXPECT_EQ(rwd::com::guid_to_string(c.iid), c.text) << c.name;
        // Compares every row with every other one. Only the row itself is skipped, by address, so
        // an id pasted into two rows would be reported.
        for (const Case& d : cases)
            if (&c != &d) { EXPECT_FALSE(IsEqualIID(c.iid, d.iid)) << c.name << " and " << d.name; }
    }
}

// ---- slot orders ----

// The vtable slot of a virtual member function: g++ (the Itanium C++ ABI) represents a pointer to one
// as 1 + the slot's byte offset in the vtable.
template <class M>
size_t slot_of(M member) {
    // Such a pointer is two words, the function part and an adjustment to this. A compiler that
    // stores it in another size fails here instead of giving wrong slots.
    static_assert(sizeof(M) == 2 * sizeof(uintptr_t));
    uintptr_t raw[2];
    // C++ has no cast from a member pointer to integers, so the bytes are copied.
    std::memcpy(raw, &member, sizeof raw);
    // The low bit marks a virtual function; an ordinary one has its aligned address here, with
    // that bit clear. EXPECT is used because ASSERT cannot leave a function that returns a value.
    EXPECT_EQ(raw[0] & 1, 1u) << "not a virtual function";
    // With 8-byte pointers, the first method after IUnknown's three is stored as 25, and (25 - 1)
    // / 8 gives slot 3.
    return (raw[0] - 1) / sizeof(void*);
}

// One interface's expected place in the vtable. The name is used only in failure messages.
struct SlotCase {
    const char* name;
    size_t first;               // the slot after the base interface's last
    std::vector<size_t> slots;  // the interface's own methods in their documented order
};

// COM callers reach a method by its slot number, so swapping two declarations or inserting one
// would still compile but make them call the wrong function.
TEST(OleControlInterfaces, MethodsSitInTheirDocumentedSlots) {
    // Each first slot adds up the bases: IOleInPlaceFrame starts at 9, after 3 from IUnknown, 2
    // from IOleWindow and 4 from IOleInPlaceUIWindow. IPropertyPage2 starts at 14, after 3 and the
    // 11 of IPropertyPage.
    const SlotCase cases[] = {
        {"IUnknown", 0, {slot_of(&IUnknown::QueryInterface), slot_of(&IUnknown::AddRef), slot_of(&IUnknown::Release)}},
        {"IOleObject", 3,
         {slot_of(&IOleObject::SetClientSite), slot_of(&IOleObject::GetClientSite), slot_of(&IOleObject::SetHostNames),
          slot_of(&IOleObject::Close), slot_of(&IOleObject::SetMoniker), slot_of(&IOleObject::GetMoniker),
          slot_of(&IOleObject::InitFromData), slot_of(&IOleObject::GetClipboardData), slot_of(&IOleObject::DoVerb),
          slot_of(&IOleObject::EnumVerbs), slot_of(&IOleObject::Update), slot_of(&IOleObject::IsUpToDate),
          slot_of(&IOleObject::GetUserClassID), slot_of(&IOleObject::GetUserType), slot_of(&IOleObject::SetExtent),
          slot_of(&IOleObject::GetExtent), slot_of(&IOleObject::Advise), slot_of(&IOleObject::Unadvise),
          slot_of(&IOleObject::EnumAdvise), slot_of(&IOleObject::GetMiscStatus), slot_of(&IOleObject::SetColorScheme)}},
        {"IOleClientSite", 3,
         {slot_of(&IOleClientSite::SaveObject), slot_of(&IOleClientSite::GetMoniker),
          slot_of(&IOleClientSite::GetContainer), slot_of(&IOleClientSite::ShowObject),
          slot_of(&IOleClientSite::OnShowWindow), slot_of(&IOleClientSite::RequestNewObjectLayout)}},
        {"IOleWindow", 3, {slot_of(&IOleWindow::GetWindow), slot_of(&IOleWindow::ContextSensitiveHelp)}},
        {"IOleInPlaceObject", 5,
         {slot_of(&IOleInPlaceObject::InPlaceDeactivate), slot_of(&IOleInPlaceObject::UIDeactivate),
          slot_of(&IOleInPlaceObject::SetObjectRects), slot_of(&IOleInPlaceObject::ReactivateAndUndo)}},
        {"IOleInPlaceActiveObject", 5,
         {slot_of(&IOleInPlaceActiveObject::TranslateAccelerator), slot_of(&IOleInPlaceActiveObject::OnFrameWindowActivate),
          slot_of(&IOleInPlaceActiveObject::OnDocWindowActivate), slot_of(&IOleInPlaceActiveObject::ResizeBorder),
          slot_of(&IOleInPlaceActiveObject::EnableModeless)}},
        {"IOleInPlaceUIWindow", 5,
         {slot_of(&IOleInPlaceUIWindow::GetBorder), slot_of(&IOleInPlaceUIWindow::RequestBorderSpace),
          slot_of(&IOleInPlaceUIWindow::SetBorderSpace), slot_of(&IOleInPlaceUIWindow::SetActiveObject)}},
        {"IOleInPlaceFrame", 9,
         {slot_of(&IOleInPlaceFrame::InsertMenus), slot_of(&IOleInPlaceFrame::SetMenu),
          slot_of(&IOleInPlaceFrame::RemoveMenus), slot_of(&IOleInPlaceFrame::SetStatusText),
          slot_of(&IOleInPlaceFrame::EnableModeless), slot_of(&IOleInPlaceFrame::TranslateAccelerator)}},
        {"IOleInPlaceSite", 5,
         {slot_of(&IOleInPlaceSite::CanInPlaceActivate), slot_of(&IOleInPlaceSite::OnInPlaceActivate),
          slot_of(&IOleInPlaceSite::OnUIActivate), slot_of(&IOleInPlaceSite::GetWindowContext),
          slot_of(&IOleInPlaceSite::Scroll), slot_of(&IOleInPlaceSite::OnUIDeactivate),
          slot_of(&IOleInPlaceSite::OnInPlaceDeactivate), slot_of(&IOleInPlaceSite::DiscardUndoState),
          slot_of(&IOleInPlaceSite::DeactivateAndUndo), slot_of(&IOleInPlaceSite::OnPosRectChange)}},
        {"IOleControl", 3,
         {slot_of(&IOleControl::GetControlInfo), slot_of(&IOleControl::OnMnemonic),
          slot_of(&IOleControl::OnAmbientPropertyChange), slot_of(&IOleControl::FreezeEvents)}},
        {"IOleControlSite", 3,
         {slot_of(&IOleControlSite::OnControlInfoChanged), slot_of(&IOleControlSite::LockInPlaceActive),
          slot_of(&IOleControlSite::GetExtendedControl), slot_of(&IOleControlSite::TransformCoords),
          slot_of(&IOleControlSite::TranslateAccelerator), slot_of(&IOleControlSite::OnFocus),
          slot_of(&IOleControlSite::ShowPropertyFrame)}},
        {"IPersist", 3, {slot_of(&IPersist::GetClassID)}},
        {"IPersistStreamInit", 4,
         {slot_of(&IPersistStreamInit::IsDirty), slot_of(&IPersistStreamInit::Load), slot_of(&IPersistStreamInit::Save),
          slot_of(&IPersistStreamInit::GetSizeMax), slot_of(&IPersistStreamInit::InitNew)}},
        {"IProvideClassInfo", 3, {slot_of(&IProvideClassInfo::GetClassInfo)}},
        {"IProvideClassInfo2", 4, {slot_of(&IProvideClassInfo2::GetGUID)}},
        {"IAdviseSink", 3,
         {slot_of(&IAdviseSink::OnDataChange), slot_of(&IAdviseSink::OnViewChange), slot_of(&IAdviseSink::OnRename),
          slot_of(&IAdviseSink::OnSave), slot_of(&IAdviseSink::OnClose)}},
        {"IViewObject", 3,
         {slot_of(&IViewObject::Draw), slot_of(&IViewObject::GetColorSet), slot_of(&IViewObject::Freeze),
          slot_of(&IViewObject::Unfreeze), slot_of(&IViewObject::SetAdvise), slot_of(&IViewObject::GetAdvise)}},
        {"IViewObject2", 9, {slot_of(&IViewObject2::GetExtent)}},
        {"ISequentialStream", 3, {slot_of(&ISequentialStream::Read), slot_of(&ISequentialStream::Write)}},
        {"IStream", 5,
         {slot_of(&IStream::Seek), slot_of(&IStream::SetSize), slot_of(&IStream::CopyTo), slot_of(&IStream::Commit),
          slot_of(&IStream::Revert), slot_of(&IStream::LockRegion), slot_of(&IStream::UnlockRegion),
          slot_of(&IStream::Stat), slot_of(&IStream::Clone)}},
        {"ISpecifyPropertyPages", 3, {slot_of(&ISpecifyPropertyPages::GetPages)}},
        {"IPropertyPageSite", 3,
         {slot_of(&IPropertyPageSite::OnStatusChange), slot_of(&IPropertyPageSite::GetLocaleID),
          slot_of(&IPropertyPageSite::GetPageContainer), slot_of(&IPropertyPageSite::TranslateAccelerator)}},
        {"IPropertyPage", 3,
         {slot_of(&IPropertyPage::SetPageSite), slot_of(&IPropertyPage::Activate), slot_of(&IPropertyPage::Deactivate),
          slot_of(&IPropertyPage::GetPageInfo), slot_of(&IPropertyPage::SetObjects), slot_of(&IPropertyPage::Show),
          slot_of(&IPropertyPage::Move), slot_of(&IPropertyPage::IsPageDirty), slot_of(&IPropertyPage::Apply),
          slot_of(&IPropertyPage::Help), slot_of(&IPropertyPage::TranslateAccelerator)}},
        {"IPropertyPage2", 14, {slot_of(&IPropertyPage2::EditProperty)}},
    };
    for (const SlotCase& c : cases) {
        std::vector<size_t> expected(c.slots.size());
        // The slots must run on without a gap, so IOleInPlaceFrame with its six methods expects 9
        // to 14. A method missing from the middle of a list shows up as a jump.
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = c.first + i;
        EXPECT_EQ(c.slots, expected) << c.name;
    }
}

// ---- constants ----

static_assert((OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE |
               OLEMISC_RECOMPOSEONRESIZE) == 0x20191);
// Differs from the combination above in one flag, invisible at run time in place of activate when
// visible, which turns 0x100 into 0x400.
static_assert((OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INVISIBLEATRUNTIME | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE |
               OLEMISC_RECOMPOSEONRESIZE) == 0x20491);
// Adding the simple-frame flag sets just the one bit 0x10000.
static_assert((0x20191 | OLEMISC_SIMPLEFRAME) == 0x30191);
static_assert(OLEMISC_NOUIACTIVATE == 0x4000 && OLEMISC_ACTSLIKELABEL == 0x2000);
// Verbs travel through DoVerb as plain numbers, so a wrong value would compile and run a different
// verb.
static_assert(OLEIVERB_PRIMARY == 0 && OLEIVERB_SHOW == -1 && OLEIVERB_HIDE == -3 && OLEIVERB_UIACTIVATE == -4 &&
              OLEIVERB_INPLACEACTIVATE == -5 && OLEIVERB_PROPERTIES == -7);
// Controls ask their container for ambient properties by these numbers. The run has gaps, as -707
// and -708 are not in it, so the values cannot simply be counted down.
static_assert(DISPID_AMBIENT_BACKCOLOR == -701 && DISPID_AMBIENT_DISPLAYNAME == -702 && DISPID_AMBIENT_FONT == -703 &&
              DISPID_AMBIENT_FORECOLOR == -704 && DISPID_AMBIENT_LOCALEID == -705 &&
              DISPID_AMBIENT_MESSAGEREFLECT == -706 && DISPID_AMBIENT_USERMODE == -709 && DISPID_AMBIENT_UIDEAD == -710 &&
              DISPID_AMBIENT_SHOWGRABHANDLES == -711 && DISPID_AMBIENT_SHOWHATCHING == -712 &&
              DISPID_AMBIENT_DISPLAYASDEFAULT == -713 && DISPID_AMBIENT_SUPPORTSMNEMONICS == -714);
static_assert(DISPID_BACKCOLOR == -501 && DISPID_FORECOLOR == -513 && DISPID_ENABLED == -514 && DISPID_HWND == -515 &&
              DISPID_ABOUTBOX == -552);
// The first is a success code, with its top bit clear, so SUCCEEDED holds for it. The others have
// the top bit set and need the cast, because such a literal is unsigned while HRESULT is signed.
static_assert(OLEOBJ_S_INVALIDVERB == 0x00040180 && OLE_E_ADVISENOTSUPPORTED == static_cast<HRESULT>(0x80040003u) &&
              DV_E_DVASPECT == static_cast<HRESULT>(0x8004006Bu) && INPLACE_E_NOTOOLSPACE == static_cast<HRESULT>(0x800401A1u) &&
              CTL_E_INVALIDPROPERTYVALUE == static_cast<HRESULT>(0x800A017Cu));
static_assert(CTRLINFO_EATS_RETURN == 1 && CTRLINFO_EATS_ESCAPE == 2 && GUIDKIND_DEFAULT_SOURCE_DISP_IID == 1);
// These layouts are fixed. RECTL is four 32-bit values, so a 64-bit LONG would double it.
// CONTROLINFO reaches 24 only with 8-byte handles: 4 + 4 padding + 8 + 2 + 2 padding + 4.
static_assert(sizeof(ULARGE_INTEGER) == 8 && sizeof(RECTL) == 16 && sizeof(CONTROLINFO) == 24);

// ---- the memory stream ----

class MemoryStream : public ::testing::Test {
protected:
    // Each test starts with the five bytes "hello" and the position at 0. The literal's closing
    // zero is not part of the stream.
    void SetUp() override { ASSERT_EQ(rwd::com::create_memory_stream(&s_, "hello", 5), S_OK); }
    // TearDown runs even when SetUp failed, so s_ may still be null. Otherwise the last Release
    // must return 0, which catches a reference that a test forgot.
    void TearDown() override {
        if (s_) { EXPECT_EQ(s_->Release(), 0u); }
    }
    // Returns the position that Seek reports. The preset 12345 exposes a Seek that succeeds
    // without writing it. For an expected refusal, callers ignore the return value.
    ULONGLONG seek(LONGLONG to, DWORD origin, HRESULT expect = S_OK) {
        LARGE_INTEGER move{};
        move.QuadPart = to;
        ULARGE_INTEGER at{};
        at.QuadPart = 12345;
        EXPECT_EQ(s_->Seek(move, origin, &at), expect) << to << " from " << origin;
        return at.QuadPart;
    }
    // Asks Stat, which leaves the position alone, so it can be used between reads and writes.
    ULONGLONG size() {
        STATSTG st{};
        EXPECT_EQ(s_->Stat(&st, STATFLAG_DEFAULT), S_OK);
        return st.cbSize.QuadPart;
    }
    // Returns only the bytes that Read says it delivered. The preset 77 would give a string of the
    // wrong length if Read left the count unwritten.
    std::string read(ULONG n) {
        std::string out(n, '\0');
        ULONG got = 77;
        EXPECT_EQ(s_->Read(out.data(), n, &got), S_OK);
        out.resize(got);
        return out;
    }
    IStream* s_ = nullptr;
};

TEST_F(MemoryStream, ReadsWritesAndSeeksAsAStreamDoes) {
    EXPECT_EQ(read(3), "hel");
    // Only two bytes are left after the first three.
    EXPECT_EQ(read(10), "lo");  // a short read at the end is still S_OK
    EXPECT_EQ(read(4), "");
    ULONG wrote = 0;
    // The position is 5, the end, so the write appends and the size becomes 5 + 6 = 11.
    EXPECT_EQ(s_->Write(" world", 6, &wrote), S_OK);
    EXPECT_EQ(wrote, 6u);
    EXPECT_EQ(size(), 11u);
    // Offsets from the end are negative to go back: 11 - 5 = 6. Reading five bytes then returns to
    // 11, from where -11 reaches 0.
    EXPECT_EQ(seek(-5, STREAM_SEEK_END), 6u);
    EXPECT_EQ(read(5), "world");
    EXPECT_EQ(seek(-11, STREAM_SEEK_CUR), 0u);
    // The count pointer is optional for Write.
    EXPECT_EQ(s_->Write("J", 1, nullptr), S_OK);  // overwrites in place
    EXPECT_EQ(seek(0, STREAM_SEEK_SET), 0u);
    EXPECT_EQ(read(11), "Jello world");

    // Past the end: reads nothing, a write fills the gap with zeros.
    EXPECT_EQ(seek(3, STREAM_SEEK_END), 14u);
    EXPECT_EQ(read(1), "");
    EXPECT_EQ(s_->Write("!", 1, nullptr), S_OK);
    // The byte written at 14 makes the size 15, with zeros at 11, 12 and 13.
    EXPECT_EQ(size(), 15u);
    seek(9, STREAM_SEEK_SET);
    // The length is given explicitly because a plain literal would end at its first zero byte.
    EXPECT_EQ(read(6), std::string("ld\0\0\0!", 6));

    // SetSize cuts and extends; the position stays, even past the new end.
    ULARGE_INTEGER n{};
    n.QuadPart = 4;
    EXPECT_EQ(s_->SetSize(n), S_OK);
    EXPECT_EQ(size(), 4u);
    // The last read ended at 15, and cutting the stream to 4 bytes does not pull the position
    // back.
    EXPECT_EQ(seek(0, STREAM_SEEK_CUR), 15u);
    EXPECT_EQ(read(1), "");
    n.QuadPart = 6;
    EXPECT_EQ(s_->SetSize(n), S_OK);
    seek(0, STREAM_SEEK_SET);
    // Bytes 4 and 5 held "o " before the cut. They must come back as zeros, so cut data does not
    // reappear when the stream grows.
    EXPECT_EQ(read(10), std::string("Jell\0\0", 6));
    // A null buffer is refused even for zero bytes.
    EXPECT_EQ(s_->Read(nullptr, 0, nullptr), STG_E_INVALIDPOINTER);
}

TEST_F(MemoryStream, RefusesWhatItCannotDoAndKeepsItsState) {
    // A position other than 0 shows whether a refused seek moves it.
    seek(2, STREAM_SEEK_SET);
    // From position 2 in 5 bytes, the first three seeks would land at -1. Origin 3 is not a
    // defined one, and INT64_MAX from the end would overflow when 5 is added.
    struct Case {
        LONGLONG move;
        DWORD origin;
    } bad[] = {{-3, STREAM_SEEK_CUR}, {-1, STREAM_SEEK_SET}, {-6, STREAM_SEEK_END}, {0, 3}, {INT64_MAX, STREAM_SEEK_END}};
    for (const Case& c : bad) seek(c.move, c.origin, STG_E_INVALIDFUNCTION);
    EXPECT_EQ(seek(0, STREAM_SEEK_CUR), 2u) << "a refused seek leaves the position";
    EXPECT_EQ(seek(INT64_MAX, STREAM_SEEK_SET), static_cast<ULONGLONG>(INT64_MAX));  // allowed, far past the end
    // Preset to 9, so that the check below shows a failed write reporting 0 bytes.
    ULONG wrote = 9;
    EXPECT_EQ(s_->Write("x", 1, &wrote), STG_E_MEDIUMFULL);
    EXPECT_EQ(wrote, 0u);
    // Seeking to the limit is fine, but a byte written there would make the stream one larger than
    // allowed.
    seek(static_cast<LONGLONG>(rwd::com::kMemoryStreamLimit), STREAM_SEEK_SET);
    EXPECT_EQ(s_->Write("x", 1, nullptr), STG_E_MEDIUMFULL) << "one byte past the limit";
    ULARGE_INTEGER huge{};
    huge.QuadPart = rwd::com::kMemoryStreamLimit + 1;
    EXPECT_EQ(s_->SetSize(huge), STG_E_MEDIUMFULL);
    // None of the refused writes and resizes may have changed the size, not even by filling a gap
    // before failing.
    EXPECT_EQ(size(), 5u);
    EXPECT_EQ(s_->Write(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s_->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
    // Left uninitialized: the call with the unknown flag 7 must fail, and the fields are read only
    // after the next one succeeds.
    STATSTG st;
    EXPECT_EQ(s_->Stat(&st, 7), STG_E_INVALIDFLAG);
    ASSERT_EQ(s_->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.grfMode, static_cast<DWORD>(STGM_READWRITE));

    ULARGE_INTEGER z{};
    // Starts as a non-null value, so the check shows that Clone clears its output even though it
    // fails. A caller that releases whatever it got back then does no harm.
    IStream* clone = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(s_->Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(s_->CopyTo(nullptr, z, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(s_->Commit(0), E_NOTIMPL);
    EXPECT_EQ(s_->Revert(), E_NOTIMPL);
    EXPECT_EQ(s_->LockRegion(z, z, 0), E_NOTIMPL);
    EXPECT_EQ(s_->UnlockRegion(z, z, 0), E_NOTIMPL);

    // Its interfaces, and only those.
    void* p = nullptr;
    // The reference gained here is released two lines down; otherwise TearDown would not reach 0.
    EXPECT_EQ(s_->QueryInterface(IID_ISequentialStream, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(s_));
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(s_->QueryInterface(IID_IPersist, &p), E_NOINTERFACE);
    // p still held the stream's address from the earlier query, so a failed query must set it to
    // null.
    EXPECT_EQ(p, nullptr);
}

TEST(MemoryStreamCreation, ChecksItsArguments) {
    // The preset value shows that a refused creation also clears the output pointer.
    IStream* s = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(rwd::com::create_memory_stream(nullptr), E_POINTER);
    // A size of 3 with no data to copy cannot be honoured, so it is refused.
    EXPECT_EQ(rwd::com::create_memory_stream(&s, nullptr, 3), E_INVALIDARG);
    EXPECT_EQ(s, nullptr);
    // With the data left out, the stream starts empty but usable.
    ASSERT_EQ(rwd::com::create_memory_stream(&s), S_OK);
    char c = 'q';
    ULONG got = 9;
    // Reading at the end is a success with 0 bytes, so callers must look at the count and not just
    // the return code.
    EXPECT_EQ(s->Read(&c, 1, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(s->Release(), 0u);
}

}  // namespace

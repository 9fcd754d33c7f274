// DMIEnumeration and DMIEnumerations: the dual vtable, bound puts, the key resolution of the
// collection, Item assignment, the enumerator over a snapshot and the ENM1 record's bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afx/afx.h"
#include "afx/file.h"
#include "automation/col_enumerations.h"
#include "automation/enumeration.h"
#include "automation/persist.h"
#include "com/bstr.h"
#include "com/enum.h"

namespace {

// Builds an element through its dual interface and returns the single reference to it, which the
// caller must release.
IDualEnumeration* MakeEnum(const char* text, LONG value) {
    auto* e = new Enumeration();
    IDualEnumeration* d = nullptr;
    EXPECT_EQ(e->GetIDispatch(FALSE)->QueryInterface(IID_IDualEnumeration, reinterpret_cast<void**>(&d)), S_OK);
    e->GetIDispatch(FALSE)->Release();  // the creation reference: d holds the object now
    BSTR b = rwd::com::bstr_from_utf8(text);
    EXPECT_EQ(d->put_EnumString(b), S_OK);
    // The string stays the caller's after the put, so it is freed here.
    SysFreeString(b);
    EXPECT_EQ(d->put_EnumValue(value), S_OK);
    return d;
}

// The returned VARIANT owns its string, so the caller has to clear it.
VARIANT Str(const char* s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = rwd::com::bstr_from_utf8(s);
    return v;
}
VARIANT Int(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

TEST(Enumeration, DualPropertiesAndBoundPuts) {
    IDualEnumeration* d = MakeEnum("Full Speed", 1);
    BSTR a = nullptr, b = nullptr;
    ASSERT_EQ(d->get__EnumString(&a), S_OK);
    ASSERT_EQ(d->get_EnumString(&b), S_OK);
    EXPECT_EQ(rwd::com::bstr_to_utf8(a), "Full Speed");
    EXPECT_EQ(rwd::com::bstr_to_utf8(b), "Full Speed");
    SysFreeString(a);
    SysFreeString(b);

    auto* item = new CDmiEnumItem(7, "Seven");
    auto* e = CDmiCollection::OwnObject<Enumeration>(d);
    ASSERT_NE(e, nullptr);
    // From here the element is bound to the item: the put below is refused, and the value read is
    // the item's 7, neither the 1 set earlier nor the refused 3.
    EXPECT_TRUE(e->SetFromItem(item));
    // The test gives up its own reference before the value is read, so the element cannot depend
    // on the test keeping the item.
    item->Release();
    EXPECT_EQ(d->put_EnumValue(3), E_ACCESSDENIED);
    LONG v = 0;
    EXPECT_EQ(d->get_EnumValue(&v), S_OK);
    EXPECT_EQ(v, 7);
    d->Release();
}

struct KeyCase {
    const char* name;
    // The loop over the cases clears this once the case has run.
    VARIANT key;
    HRESULT hr;
    LONG value;  // EnumValue of the element found
};

TEST(ColEnumerations, KeyResolutionTable) {
    auto* col = new ColEnumerations();
    IDualEnumeration* e0 = MakeEnum("Automatic", 0);
    IDualEnumeration* e1 = MakeEnum("Full Speed", 3);
    // Add answers the count after the call, so a refused argument shows as an unchanged 2.
    EXPECT_EQ(col->Add(e0), 1);
    EXPECT_EQ(col->Add(e1), 2);
    EXPECT_EQ(col->Add(nullptr), 2) << "anything else is not added";
    // The collection is itself an automation object, but not an Enumeration, so it is turned away
    // like null.
    EXPECT_EQ(col->Add(col->GetIDispatch(FALSE)), 2);

    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    // The values 0 and 3 are chosen to tell a value from a position. Int(3) finds the second
    // element although there are only two, while Int(1) finds nothing although a second position
    // exists.
    KeyCase cases[] = {
        {"string", Str("Full Speed"), S_OK, 3},
        {"string case differs", Str("full speed"), E_INVALIDARG, 0},
        {"integer is the value, not a position", Int(3), S_OK, 3},
        {"value 0", Int(0), S_OK, 0},
        {"numeric text is a string", Str("3"), E_INVALIDARG, 0},
        {"no match", Int(1), E_INVALIDARG, 0},
        {"null", null, DISP_E_TYPEMISMATCH, 0},
    };
    for (KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr = S_OK;
        // This stays -1 when GetItem throws, and the value is compared only for cases that expect
        // S_OK.
        LONG value = -1;
        try {
            // GetItem hands over a reference, so the element is released once its value is read.
            LPDISPATCH p = col->GetItem(c.key);
            value = CDmiCollection::OwnObject<Enumeration>(p)->GetEnumValue();
            p->Release();
        } catch (COleException* e) {
            hr = e->m_sc;
            // The exception is thrown by pointer, so the handler that catches it must delete it.
            e->Delete();
        }
        EXPECT_EQ(hr, c.hr);
        if (c.hr == S_OK) { EXPECT_EQ(value, c.value); }
        VariantClear(&c.key);
    }

    // The snapshot outlives RemoveAll.
    LPUNKNOWN unk = col->GetNewEnum();
    col->RemoveAll();
    EXPECT_EQ(col->GetCount(), 0);
    IEnumVARIANT* en = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en)), S_OK);
    unk->Release();
    VARIANT items[3];
    ULONG fetched = 0;
    // Asking for three when the snapshot holds two gives S_FALSE with a count of 2, even though
    // the collection is already empty.
    EXPECT_EQ(en->Next(3, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) VariantClear(&items[i]);
    en->Release();
    e0->Release();
    e1->Release();
    // GetIDispatch(FALSE) adds no reference, so this Release drops the one the collection was
    // created with.
    col->GetIDispatch(FALSE)->Release();
}

TEST(ColEnumerations, RecordBytesAndRoundTrip) {
    auto* col = new ColEnumerations();
    IDualEnumeration* e = MakeEnum("On", 1);
    col->Add(e);
    e->Release();
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        col->Serialize(ar);
        // Closing the archive flushes its buffer into the file; before that the length and bytes
        // could be incomplete.
        ar.Close();
    }
    // The tag ENM1 appears with its bytes reversed, and the text "On" follows its length, 2. The
    // whole record is 4 + 4 + 1 + 2 + 4 = 15 bytes, so a change of field order or width fails
    // here.
    const std::vector<BYTE> expected = {1, 0, 0, 0, '1', 'M', 'N', 'E', 2, 'O', 'n', 1, 0, 0, 0};
    ASSERT_EQ(file.GetLength(), expected.size());
    file.SeekToBegin();
    std::vector<BYTE> bytes(expected.size());
    file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    EXPECT_EQ(bytes, expected);

    auto* back = new ColEnumerations();
    // Reading the bytes for the comparison left the position at the end, so loading needs it moved
    // back.
    file.SeekToBegin();
    {
        CArchive ar(&file, CArchive::load);
        back->Serialize(ar);
        ar.Close();
    }
    // This is an ASSERT because the lines below use element 0 without checking that it exists.
    ASSERT_EQ(back->GetCount(), 1);
    EXPECT_EQ(back->ElementAs<Enumeration>(0)->GetEnumString(), CString("On"));
    EXPECT_EQ(back->ElementAs<Enumeration>(0)->GetEnumValue(), 1);
    back->GetIDispatch(FALSE)->Release();
    col->GetIDispatch(FALSE)->Release();
}

// The dual interface of DMIEnumerations: Add, Item and its assignment, Remove, RemoveAll, the
// enumerator and the error information, through the real vtable.
TEST(ColEnumerations, DualInterface) {
    auto* object = new ColEnumerations();
    IDualColEnumerations* col = nullptr;
    ASSERT_EQ(object->GetIDispatch(FALSE)->QueryInterface(IID_IDualColEnumerations, reinterpret_cast<void**>(&col)),
              S_OK);
    object->GetIDispatch(FALSE)->Release();
    IDualEnumeration* a = MakeEnum("Automatic", 0);
    IDualEnumeration* b = MakeEnum("Full Speed", 1);
    IDualEnumeration* c = MakeEnum("Quiet", 2);
    LONG n = 0;
    ASSERT_EQ(col->Add(a, &n), S_OK);
    ASSERT_EQ(col->Add(b, &n), S_OK);
    EXPECT_EQ(n, 2);
    // A null element is not an error here: the call succeeds and n repeats the unchanged count.
    EXPECT_EQ(col->Add(nullptr, &n), S_OK);
    EXPECT_EQ(n, 2) << "nothing added";

    VARIANT key = Str("Automatic");
    IDualEnumeration* found = nullptr;
    ASSERT_EQ(col->get_Item(key, &found), S_OK);
    EXPECT_EQ(found, a) << "the element's own dual interface";
    found->Release();
    // The element found leaves and the new one goes to the end.
    ASSERT_EQ(col->putref_Item(key, c), S_OK);
    EXPECT_EQ(col->putref__Item(key, c), E_INVALIDARG) << "no element has that text any more";
    VariantClear(&key);
    // Int(2) matches the value of c, the element that has just taken the place of "Automatic".
    VARIANT last = Int(2);
    ASSERT_EQ(col->get__Item(last, &found), S_OK);
    EXPECT_EQ(found, c);
    found->Release();
    // The key does match an element here, so it is the null replacement that is refused. The
    // element stays, and Remove finds it below.
    EXPECT_EQ(col->putref_Item(last, nullptr), E_INVALIDARG);

    IUnknown* unk = nullptr;
    ASSERT_EQ(col->get__NewEnum(&unk), S_OK);
    IEnumVARIANT* en = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en)), S_OK);
    unk->Release();
    VARIANT items[2];
    ULONG fetched = 0;
    // Exactly as many are asked for as exist, which gives S_OK; S_FALSE would mean that fewer came
    // back.
    EXPECT_EQ(en->Next(2, items, &fetched), S_OK);
    LONG values[2] = {};
    for (ULONG i = 0; i < fetched; ++i) {
        values[i] = CDmiCollection::OwnObject<Enumeration>(items[i].pdispVal)->GetEnumValue();
        VariantClear(&items[i]);
    }
    // The order 1, 2 shows that c was appended after b. Had it taken the old element's place, the
    // values would read 2, 1.
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    en->Release();

    EXPECT_EQ(col->Remove(last, &n), S_OK);
    EXPECT_EQ(n, 1);
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    EXPECT_EQ(col->Remove(null, &n), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(col->RemoveAll(), S_OK);
    EXPECT_EQ(col->get_Count(&n), S_OK);
    EXPECT_EQ(n, 0);
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(col->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDualColEnumerations), S_OK);
    sei->Release();
    // The collection held references of its own, so these three remain the test's to release, even
    // after RemoveAll.
    a->Release();
    b->Release();
    c->Release();
    col->Release();
}

}  // namespace

// DMIAttributes: the key table through the dual interface, Add of own, foreign and null objects,
// Remove, the refusals of a bound collection, the enumerator, and the collection's part of a record.
#include <string>

#include <gtest/gtest.h>

#include "afx/file.h"
#include "automation/attribute.h"
#include "automation/col_attributes.h"
#include "automation/col_enumerations.h"
#include "com/enum.h"
#include "engine/dmi_component.h"
#include "model_site.h"

namespace {

using model_test::Arg;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;

// These tests use attribute objects that carry just an id and a name and are bound to no provider,
// which is enough for a collection that finds its elements by either. One test takes keys through
// lookup, removal and enumeration on an unbound collection. Another binds a collection to a group
// node built by hand, after placing its element directly, since Add is refused once it is bound.
// The last sends a collection through an archive over a memory file and then loads from a buffer
// that claims too much.
IDualAttribute* Attribute(LONG id, const char* name) {
    IDualAttribute* a = MakeAs<CAttribute, IDualAttribute>(IID_IDualAttribute);
    a->put_id(id);
    a->put_Name(Arg(name).get()->bstrVal);
    return a;
}

IDualColAttributes* Collection() { return MakeAs<Attributes, IDualColAttributes>(IID_IDualColAttributes); }

// Returns the count that Add reports after the call, so the first element added gives 1; -1 means
// Add never set it.
LONG Add(IDualColAttributes* col, IDualAttribute* a) {
    LONG n = -1;
    EXPECT_EQ(col->Add(a, &n), S_OK);
    return n;
}

// The result and the id are separate because a Null key succeeds with S_OK and still finds no
// object.
struct KeyCase {
    const char* name;
    Arg key;
    HRESULT hr;
    LONG id;  // of the element found; 0: no object
};

TEST(ColAttributes, KeyResolutionTable) {
    Ref<IDualColAttributes> col(Collection());
    // The ids 4 and 3 differ from the positions 1 and 2, so a lookup by position would show: key 1
    // has to fail although there is a first element. The twin repeats id 4 to prove that the first
    // match wins.
    Ref<IDualAttribute> a(Attribute(4, "Offset")), b(Attribute(3, "Level")), twin(Attribute(4, "Twin"));
    EXPECT_EQ(Add(col.get(), a.get()), 1);
    EXPECT_EQ(Add(col.get(), b.get()), 2);
    EXPECT_EQ(Add(col.get(), twin.get()), 3);
    // Never added to the collection. As a key it finds "Level", because an attribute object is
    // matched by its id and not by its identity.
    Ref<IDualAttribute> outside(Attribute(3, "Elsewhere"));
    Ref<IDispatch> foreign((new ColEnumerations())->GetIDispatch(FALSE));

    Arg dbl;
    dbl.get()->vt = VT_R8;
    dbl.get()->dblVal = 3.0;
    KeyCase cases[] = {
        {"name", Arg("Level"), S_OK, 3},
        {"name case differs", Arg("level"), E_INVALIDARG, 0},
        {"numeric text is a name", Arg("4"), E_INVALIDARG, 0},
        {"integer is an id, the first wins", Arg(LONG{4}), S_OK, 4},
        {"a double is changed to an id", std::move(dbl), S_OK, 3},
        {"no such id", Arg(LONG{1}), E_INVALIDARG, 0},
        {"an attribute with the same id", Arg(static_cast<IDispatch*>(outside.get())), S_OK, 3},
        {"an object of another class", Arg(foreign.get()), E_INVALIDARG, 0},
        {"null: no object", Arg::Null(), S_OK, 0},
    };
    for (KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IDualAttribute> found;
        EXPECT_EQ(col->get_Item(c.key, found.out()), c.hr);
        EXPECT_EQ(found.get() != nullptr, c.id != 0);
        if (found) {
            LONG id = 0;
            found->get_id(&id);
            EXPECT_EQ(id, c.id);
        }
        Ref<IDualAttribute> same;
        EXPECT_EQ(col->get__Item(c.key, same.out()), c.hr) << "the default member";
    }

    // Remove: a Null key matches nothing; Add: a null object is refused, a foreign one not added.
    LONG n = 0;
    EXPECT_EQ(col->Remove(Arg::Null(), &n), E_INVALIDARG);
    EXPECT_EQ(col->Add(nullptr, &n), E_INVALIDARG);
    // S_OK does not mean that the object was added; only the count, still 3, shows that it was
    // left out.
    EXPECT_EQ(col->Add(reinterpret_cast<IDualAttribute*>(foreign.get()), &n), S_OK);
    EXPECT_EQ(n, 3);
    // Removes just the first element with the id: the count goes from 3 to 2, and the same key now
    // finds the twin.
    ASSERT_EQ(col->Remove(Arg(LONG{4}), &n), S_OK);
    EXPECT_EQ(n, 2);
    Ref<IDualAttribute> left;
    ASSERT_EQ(col->get_Item(Arg(LONG{4}), left.out()), S_OK);
    BSTR name = nullptr;
    left->get_Name(&name);
    EXPECT_EQ(Take(name), "Twin");

    // The enumerator walks a snapshot that outlives RemoveAll.
    Ref<IUnknown> unk;
    ASSERT_EQ(col->get__NewEnum(unk.out()), S_OK);
    ASSERT_EQ(col->RemoveAll(), S_OK);
    col->get_Count(&n);
    EXPECT_EQ(n, 0);
    Ref<IEnumVARIANT> en;
    ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(en.out())), S_OK);
    VARIANT items[3];
    ULONG fetched = 0;
    // Asking for three when the snapshot holds two gives S_FALSE with `fetched` at 2. Only that
    // many entries are filled, so only those may be read and cleared.
    EXPECT_EQ(en->Next(3, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(items[i].vt, VT_DISPATCH);
        VariantClear(&items[i]);
    }
}

// A bound collection answers Count, Item and _NewEnum and refuses every change.
TEST(ColAttributes, ABoundCollectionIsReadOnly) {
    Ref<IDualColAttributes> col(Collection());
    Ref<IDualAttribute> a(Attribute(1, "One"));
    Attributes* own = CDmiCollection::OwnObject<Attributes>(col.get());
    // Placed through the C++ object before the attach, because the dual Add refuses every element
    // afterwards.
    own->AppendElement(static_cast<IDispatch*>(a.get()));
    CDWordArray keys;
    auto* group = new CDmiGroupNode(2, "Group", "", "RWD|Group|001", keys);
    ASSERT_EQ(own->AttachNode(group), S_OK);
    // Gives up the test's own reference; the collection must keep the node for as long as it is
    // bound.
    group->Release();

    LONG n = 0;
    Ref<IDualAttribute> other(Attribute(2, "Two"));
    EXPECT_EQ(col->Add(other.get(), &n), E_ACCESSDENIED);
    EXPECT_EQ(col->Add(nullptr, &n), E_INVALIDARG) << "a null object is refused all the same";
    EXPECT_EQ(col->Remove(Arg(LONG{1}), &n), E_ACCESSDENIED);
    // Id 99 is not in the collection, yet the answer is E_ACCESSDENIED and not E_INVALIDARG: the
    // binding is checked before the key.
    EXPECT_EQ(col->Remove(Arg(LONG{99}), &n), E_ACCESSDENIED);
    EXPECT_EQ(col->RemoveAll(), E_ACCESSDENIED);
    ASSERT_EQ(col->get_Count(&n), S_OK);
    EXPECT_EQ(n, 1);
    Ref<IDualAttribute> found;
    EXPECT_EQ(col->get_Item(Arg("One"), found.out()), S_OK);
    Ref<IUnknown> unk;
    EXPECT_EQ(col->get__NewEnum(unk.out()), S_OK);
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(col->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDualColAttributes), S_OK);
    sei->Release();
}

// The collection's part of a record: a count and one ATR1 per element; loading appends; a count
// the file cannot hold is refused before anything is made.
TEST(ColAttributes, RecordRoundTripAndBoundedCount) {
    Ref<IDualColAttributes> col(Collection());
    Ref<IDualAttribute> a(Attribute(4, "Offset")), b(Attribute(3, "Level"));
    Add(col.get(), a.get());
    Add(col.get(), b.get());
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        CDmiCollection::OwnObject<Attributes>(col.get())->Serialize(ar);
        // Closing flushes the archive's buffer into the memory file, which must happen before the
        // file is rewound and read.
        ar.Close();
    }
    Ref<IDualColAttributes> back(Collection());
    // Already in the collection before the load, so the expected count of 3 is this one plus the
    // two from the record.
    Ref<IDualAttribute> first(Attribute(9, "Kept"));
    Add(back.get(), first.get());
    file.SeekToBegin();
    {
        CArchive ar(&file, CArchive::load);
        CDmiCollection::OwnObject<Attributes>(back.get())->Serialize(ar);
        ar.Close();
    }
    LONG n = 0;
    back->get_Count(&n);
    EXPECT_EQ(n, 3);
    Ref<IDualAttribute> level;
    ASSERT_EQ(back->get_Item(Arg("Level"), level.out()), S_OK);
    level->get_id(&n);
    EXPECT_EQ(n, 3);

    // Two elements claimed, the bytes of one.
    BYTE lying[64] = {2, 0, 0, 0};
    CMemFile short_file(lying, sizeof lying);
    CArchive ar(&short_file, CArchive::load);
    Ref<IDualColAttributes> none(Collection());
    WORD code = 0;
    // The exception is caught by pointer and must be freed with Delete(). If nothing is thrown,
    // `code` stays 0 and the check below fails.
    try {
        CDmiCollection::OwnObject<Attributes>(none.get())->Serialize(ar);
    } catch (COleDispatchException* e) {
        code = e->m_wCode;
        e->Delete();
    }
    EXPECT_EQ(code, 4);
    none->get_Count(&n);
    EXPECT_EQ(n, 0);
}

}  // namespace

// The collection enumerator: Next, Skip, Reset and Clone over a snapshot that outlives the
// collection and the enumerator it was made for.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afx/afx.h"
#include "automation/enum_variant.h"
#include "com/bstr.h"
#include "com/dispatch.h"

namespace {

// An element object that counts its references (and says when it is gone).
class Element final : public IDispatch {
public:
    // The count starts at 1, so whoever creates an element owns that reference and must release
    // it. The shared counter goes up here and comes down only on the last Release.
    explicit Element(int id, int* alive) : id_(id), alive_(alive) { ++*alive_; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // The new count is kept in a local because the object may delete itself here, and refs_ must
    // not be read after that.
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) {
            --*alive_;
            delete this;
        }
        return n;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    int id() const { return id_; }
    ULONG refs() const { return refs_; }

private:
    int id_;
    int* alive_;
    ULONG refs_ = 1;
};

// The cast holds only because each VT_DISPATCH item in these tests is an Element. Other types give
// -1, which no element has as its id.
int Id(const VARIANT& v) { return v.vt == VT_DISPATCH ? static_cast<Element*>(v.pdispVal)->id() : -1; }

// Fetches up to n items: their ids, the HRESULT, the count fetched; the items are cleared.
struct Fetch {
    HRESULT hr;
    ULONG fetched;
    std::vector<int> ids;
};
Fetch NextOf(IEnumVARIANT* e, ULONG n) {
    // The extra slot gives Next a real array even when n is 0. The vector zeroes its elements, so
    // each one starts as VT_EMPTY.
    std::vector<VARIANT> out(n + 1);
    // 99 is a count no step expects, so a Next that leaves the count unwritten is noticed. The
    // loop below is also bounded by n, which keeps such a value from running past the array.
    Fetch f{E_FAIL, 99, {}};
    f.hr = e->Next(n, out.data(), &f.fetched);
    for (ULONG i = 0; i < f.fetched && i < n; ++i) {
        f.ids.push_back(Id(out[i]));
        // The id is read first, since clearing gives back the reference that came with the item.
        VariantClear(&out[i]);
    }
    return f;
}

class Enumerator : public ::testing::Test {
protected:
    // A "collection" of three elements: _NewEnum copies them into a snapshot.
    void SetUp() override {
        for (int i = 1; i <= 3; ++i) collection_.push_back(new Element(i, &alive_));
    }
    // Enumerators must be released in the test body before this runs, or their snapshot would
    // still hold elements and the count would not reach 0. A test that released the elements
    // itself must also empty collection_, or they would be released twice.
    void TearDown() override {
        for (Element* e : collection_) e->Release();
        EXPECT_EQ(alive_, 0) << "every reference the snapshot took was given back";
    }
    // The caller receives one reference to the enumerator and must release it.
    IEnumVARIANT* NewEnum() {
        std::vector<VARIANT> items;
        for (Element* e : collection_) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_DISPATCH;
            v.pdispVal = e;
            // Each VARIANT needs a reference of its own, apart from the collection's, because
            // clearing the snapshot releases it.
            e->AddRef();
            items.push_back(v);
        }
        IUnknown* unk = nullptr;
        EXPECT_EQ(CEnumVariant::Create(std::move(items), &unk), S_OK);
        IEnumVARIANT* e = nullptr;
        EXPECT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
        // QueryInterface added a reference for e, so dropping unk leaves e as the only holder.
        unk->Release();
        return e;
    }
    int alive_ = 0;
    std::vector<Element*> collection_;
};

TEST_F(Enumerator, NextSkipResetAndCloneWalkTheSnapshot) {
    IEnumVARIANT* e = NewEnum();
    struct Step {
        const char* what;
        char op;  // n Next, s Skip, r Reset
        ULONG count;
        HRESULT hr;
        std::vector<int> ids;
    };
    // The steps run in order on one enumerator, each starting where the one before stopped. After
    // "one" the position is 1, so asking for 5 gives 2 and 3 with S_FALSE. After the second reset,
    // skipping 1 makes element 2 the next, and skipping 5 more runs off the end.
    const Step steps[] = {
        {"nothing asked", 'n', 0, S_OK, {}},
        {"one", 'n', 1, S_OK, {1}},
        {"more than left", 'n', 5, S_FALSE, {2, 3}},
        {"at the end", 'n', 1, S_FALSE, {}},
        {"again from the start", 'r', 0, S_OK, {}},
        {"all at once (Count items)", 'n', 3, S_OK, {1, 2, 3}},
        {"reset", 'r', 0, S_OK, {}},
        {"skip one", 's', 1, S_OK, {}},
        {"then the second", 'n', 1, S_OK, {2}},
        {"skip past the end", 's', 5, S_FALSE, {}},
        {"nothing after", 'n', 2, S_FALSE, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.op == 'n') {
            Fetch f = NextOf(e, s.count);
            EXPECT_EQ(f.hr, s.hr);
            EXPECT_EQ(f.fetched, s.ids.size());
            EXPECT_EQ(f.ids, s.ids);
        } else if (s.op == 's') {
            EXPECT_EQ(e->Skip(s.count), s.hr);
        } else {
            EXPECT_EQ(e->Reset(), s.hr);
        }
    }
    // The fetched count is optional; the items handed out carry their own references.
    ASSERT_EQ(e->Reset(), S_OK);
    VARIANT items[2];
    EXPECT_EQ(e->Next(2, items, nullptr), S_OK);
    EXPECT_EQ(collection_[0]->refs(), 3u);  // the collection's, the snapshot's, the caller's
    VariantClear(&items[0]);
    VariantClear(&items[1]);
    // Clearing the caller's items takes away one reference, leaving the collection's and the
    // snapshot's.
    EXPECT_EQ(collection_[0]->refs(), 2u);
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    e->Release();
}

TEST_F(Enumerator, ClonesShareTheSnapshotWhichOutlivesCollectionAndEnumerator) {
    IEnumVARIANT* e = NewEnum();
    // Two single fetches put the position just before element 3, and that is the position the
    // clone must take over.
    EXPECT_EQ(NextOf(e, 1).ids, std::vector<int>{1});
    EXPECT_EQ(NextOf(e, 1).ids, std::vector<int>{2});
    IEnumVARIANT* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    // The collection lets its elements go (RemoveAll and release): the snapshot keeps them.
    for (Element* el : collection_) el->Release();
    // Emptying the vector keeps TearDown from releasing these elements a second time.
    collection_.clear();
    EXPECT_EQ(alive_, 3);
    EXPECT_EQ(NextOf(clone, 1).ids, std::vector<int>{3}) << "a clone starts where its original stood";
    EXPECT_EQ(NextOf(e, 1).ids, std::vector<int>{3}) << "and moves on its own";
    e->Release();  // the client lets the original go: the clone goes on
    ASSERT_EQ(clone->Reset(), S_OK);
    // All three ids must still be readable here, with both the collection's references and the
    // first enumerator gone.
    EXPECT_EQ(NextOf(clone, 3).ids, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(alive_, 3);
    clone->Release();
    EXPECT_EQ(alive_, 0) << "the last enumerator over the snapshot cleared it";
}

TEST_F(Enumerator, StringItemsAreCopiesAndTheModuleStaysLocked) {
    // This is the baseline: nothing holds the module yet, so the lock seen further down comes from
    // the enumerator.
    EXPECT_TRUE(AfxOleCanExitApp());
    std::vector<VARIANT> items(2);
    const char* texts[] = {"en|US|iso8859-1", "fr|CA|iso8859-1"};
    for (int i = 0; i < 2; ++i) {
        VariantInit(&items[i]);
        items[i].vt = VT_BSTR;
        items[i].bstrVal = rwd::com::bstr_from_utf8(texts[i]);
    }
    IUnknown* unk = nullptr;
    ASSERT_EQ(CEnumVariant::Create(std::move(items), &unk), S_OK);
    EXPECT_FALSE(AfxOleCanExitApp()) << "an enumerator keeps its module loaded";
    IEnumVARIANT* e = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
    IDispatch* no = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&no)), E_NOINTERFACE);
    unk->Release();
    VARIANT a[2], b[2];
    ULONG n = 0;
    ASSERT_EQ(e->Next(2, a, &n), S_OK);
    ASSERT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Next(2, b, &n), S_OK);
    // The pointers are compared, not the texts: the same item fetched in two passes must arrive as
    // two separate strings.
    EXPECT_NE(a[0].bstrVal, b[0].bstrVal) << "each item handed out is its own copy";
    EXPECT_EQ(rwd::com::bstr_to_utf8(a[1].bstrVal), texts[1]);
    // Both passes handed out strings that the caller owns, so all four are freed here.
    for (VARIANT* v : {&a[0], &a[1], &b[0], &b[1]}) VariantClear(v);
    e->Release();
    EXPECT_TRUE(AfxOleCanExitApp());
}

TEST_F(Enumerator, AnEmptySnapshotEndsAtOnce) {
    IUnknown* unk = nullptr;
    ASSERT_EQ(CEnumVariant::Create({}, &unk), S_OK);
    IEnumVARIANT* e = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
    unk->Release();
    // The count starts at 99 in NextOf, so the 0 expected below must have been written by Next.
    Fetch f = NextOf(e, 1);
    EXPECT_EQ(f.hr, S_FALSE);
    EXPECT_EQ(f.fetched, 0u);
    e->Release();
}

}  // namespace

// Reference counting, the collections and the engine manager.
#include <gtest/gtest.h>

#include <functional>

#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_objects.h"

namespace {

// The abstract lookups of the collections, for tests.
class TestArray : public CDmiObArray {
public:
    CDmiObject* FindBySegment(const CString&) override { return nullptr; }
    CDmiObject* FindById(DWORD) override { return nullptr; }
};
class TestList : public CDmiObList {
public:
    CDmiObject* FindBySegment(const CString&) override { return nullptr; }
    CDmiObject* FindById(DWORD) override { return nullptr; }
};

// Runs f and gives the code of the CDmiException it raises, or 0 when it returns normally. An
// exception of another type passes through to the test.
DWORD CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (CDmiException* e) {
        // The exception is caught by pointer, so the code is copied out before Delete, after which
        // e must not be touched.
        DWORD code = e->GetErrorCode();
        e->Delete();
        return code;
    }
    return 0;
}

TEST(DmiObject, CountsFromOneAndDestroysAtZero) {
    // Counts are compared with this starting value, so objects already alive elsewhere in the
    // process do not matter.
    const LONG live = CDmiObject::LiveObjects();
    CDmiObject* o = new CDmiObject;
    EXPECT_EQ(CDmiObject::LiveObjects(), live + 1);
    EXPECT_EQ(o->AddRef(), 2);
    EXPECT_EQ(o->Release(), 1);
    EXPECT_EQ(o->Release(), 0);
    EXPECT_EQ(CDmiObject::LiveObjects(), live);
}

TEST(DmiObject, RunTimeClassNames) {
    CDmiObject* o = new CDmiObject;
    TestArray* a = new TestArray;
    TestList* l = new TestList;
    EXPECT_STREQ(o->GetRuntimeClass()->m_lpszClassName, "CDmiObject");
    EXPECT_STREQ(RUNTIME_CLASS(CDmiObColl)->m_lpszClassName, "CDmiObColl");
    EXPECT_STREQ(RUNTIME_CLASS(CDmiObArray)->m_lpszClassName, "CDmiObArray");
    EXPECT_STREQ(RUNTIME_CLASS(CDmiObList)->m_lpszClassName, "CDmiObList");
    // TestArray declares no run-time class of its own; IsKindOf climbs from its base's class to
    // CDmiObColl.
    EXPECT_TRUE(a->IsKindOf(RUNTIME_CLASS(CDmiObColl)));
    EXPECT_TRUE(l->IsKindOf(RUNTIME_CLASS(CDmiObject)));
    o->Release();
    a->Release();
    l->Release();
}

TEST(DmiObArray, HoldsOneReferencePerElementAndReleasesEachOnce) {
    const LONG live = CDmiObject::LiveObjects();
    TestArray* a = new TestArray;
    CDmiObject* x = new CDmiObject;
    CDmiObject* y = new CDmiObject;
    a->Add(x);
    // Inserting at 0 moves x up to index 1, which the two GetAt calls below rely on.
    a->InsertAt(0, y);
    EXPECT_EQ(a->GetCount(), 2);
    EXPECT_EQ(a->GetAt(0, FALSE), y);  // borrowed
    CDmiObject* got = a->GetAt(1, TRUE);
    EXPECT_EQ(got, x);
    // x went from 1 (new) to 2 (Add) to 3 (GetAt with TRUE), so this Release answers 2.
    EXPECT_EQ(got->Release(), 2);  // ours and the array's
    x->Release();
    y->Release();
    // The array, x and y are all still alive, the last two only through the array's references.
    EXPECT_EQ(CDmiObject::LiveObjects(), live + 3);
    EXPECT_EQ(a->AddRef(), 2);
    EXPECT_EQ(a->Release(), 1);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(CDmiObject::LiveObjects(), live);
}

TEST(DmiObArray, IterationPosition) {
    TestArray* a = new TestArray;
    CDmiObject* items[2] = {new CDmiObject, new CDmiObject};
    for (CDmiObject* o : items) {
        a->Add(o);
        // Leaves the array as sole owner; the pointers in items stay usable only while it lives.
        o->Release();
    }
    CDmiObject* p = a->First();
    EXPECT_EQ(p, items[0]);
    // First and Next hand out a reference with the element, so each non-null result is released.
    p->Release();
    p = a->Next();
    EXPECT_EQ(p, items[1]);
    p->Release();
    EXPECT_EQ(a->Next(), nullptr);  // past the last: position at the count
    EXPECT_EQ(a->GetPosition(), 2);
    EXPECT_EQ(a->Next(), nullptr);
    EXPECT_EQ(a->GetPosition(), 2);
    // A position beyond the end gives null but is stored as it is, without raising, unlike a bad
    // index to GetAt. First then starts again from 0.
    EXPECT_EQ(a->SetPosition(7), nullptr);
    EXPECT_EQ(a->GetPosition(), 7);
    p = a->First();
    EXPECT_EQ(p, items[0]);
    p->Release();
    a->Release();
}

TEST(DmiObArray, BadIndexesRaise30007AndChangeNothing) {
    TestArray* a = new TestArray;
    CDmiObject* o = new CDmiObject;
    a->Add(o);
    // The array holds one element, so index 1 is already out of range for GetAt, SetAt and
    // RemoveAt. InsertAt(0, o, 0) has a good index but a count of zero. The lambdas capture a and
    // o by reference, so both must outlive the loop.
    const std::function<void()> bad[] = {
        [&] { a->GetAt(1, FALSE); },     [&] { a->GetAt(-1, TRUE); },   [&] { a->RemoveAt(1); },
        [&] { a->RemoveAt(-1); },        [&] { a->SetAt(1, o); },       [&] { a->InsertAt(2, o); },
        [&] { a->InsertAt(-1, o); },     [&] { a->InsertAt(0, o, 0); }, [&] { a->Clone(); },
        [&] { a->Duplicate(); },         [&] { a->SetSize(-1); },
    };
    for (const auto& f : bad) EXPECT_EQ(CodeOf(f), DMI_ENGINE_NOT_SUPPORTED);
    EXPECT_EQ(a->GetCount(), 1);
    // A refused SetAt or InsertAt that had kept a reference to o would make this more than 1.
    EXPECT_EQ(o->Release(), 1);  // only the array's reference is left
    a->Release();
}

TEST(DmiObArray, SetSizeMakesNullSlotsAndReleasesCutOnes) {
    const LONG live = CDmiObject::LiveObjects();
    TestArray* a = new TestArray;
    a->SetSize(3);
    EXPECT_EQ(a->GetCount(), 3);
    // Asking for a reference on an empty slot must cope with null, as there is nothing to count.
    EXPECT_EQ(a->GetAt(2, TRUE), nullptr);
    CDmiObject* o = new CDmiObject;
    a->SetAt(2, o);
    // The same object in two slots is counted twice: 1 + 2 = 3, then 2 after our Release and 1
    // after the cut, so o survives in slot 0.
    a->SetAt(0, o);
    o->Release();
    a->SetSize(1);  // drops the reference of slot 2
    EXPECT_EQ(CDmiObject::LiveObjects(), live + 2);
    a->Remove(o);  // ignored by a plain array
    EXPECT_EQ(a->GetCount(), 1);
    a->Release();
    EXPECT_EQ(CDmiObject::LiveObjects(), live);
}

TEST(DmiObList, QueueFromTheHead) {
    const LONG live = CDmiObject::LiveObjects();
    TestList* l = new TestList;
    EXPECT_EQ(l->Next(), nullptr);  // empty: null at once
    CDmiObject* a = new CDmiObject;
    CDmiObject* b = new CDmiObject;
    l->Add(a);
    l->Add(b);
    b->Release();
    EXPECT_EQ(l->GetCount(), 2);
    // Next takes the head out of the list and adds no reference: a stays at 2, ours and the one
    // handed over.
    CDmiObject* head = l->Next();
    EXPECT_EQ(head, a);
    EXPECT_EQ(head->Release(), 1);  // the list's reference passed to us; ours remains
    a->Release();
    EXPECT_FALSE(l->IsEmpty());
    const std::function<void()> unsupported[] = {[&] { l->GetAt(0, FALSE); }, [&] { l->First(); },
                                                 [&] { l->Current(); }, [&] { l->RemoveAt(0); }};
    // b is still queued here, so the refusals do not come from the list being empty.
    for (const auto& f : unsupported) EXPECT_EQ(CodeOf(f), DMI_ENGINE_NOT_SUPPORTED);
    l->Release();  // releases b
    EXPECT_EQ(CDmiObject::LiveObjects(), live);
}

TEST(DmiEngineManager, RootIsMadeOnceAndEachCallGetsAReference) {
    CDmiEngineManager& m = DmiEngineManager();
    EXPECT_STREQ(m.GetRegistryBase(), "SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine\\1.0");
    // The factory has to be in place before the first GetDmiRoot, which makes the root.
    CDmiEngineManager::SetRootFactory([]() -> CDmiObject* { return new CDmiObject; });
    CDmiObject* r1 = m.GetDmiRoot();
    CDmiObject* r2 = m.GetDmiRoot();
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1, r2);
    // Three references exist, the manager's and one for each call, so the two releases answer 2
    // and 1.
    EXPECT_EQ(r1->Release(), 2);
    EXPECT_EQ(r2->Release(), 1);
    // The engine lock is re-entrant for its owner.
    m.EnterLock();
    // The same thread enters twice without blocking, and each EnterLock is paired with its own
    // LeaveLock.
    m.EnterLock();
    m.LeaveLock();
    m.LeaveLock();
    // Only the manager's reference is left by now, so r1 and r2 must not be used after this.
    m.ReleaseRoot();
    EXPECT_FALSE(CDmiEngineManager::IsEngineShutdown());
}

}  // namespace

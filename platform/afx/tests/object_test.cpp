// Run-time classes: names, base classes, IsKindOf along the chain, and dynamic creation.
#include <gtest/gtest.h>

#include <memory>

#include "test_util.h"

// Classes of a test program: outside the anonymous namespace, as a program's classes are.
class CShape : public CObject {
    DECLARE_DYNAMIC(CShape)
};
IMPLEMENT_DYNAMIC(CShape, CObject)

class CCircle : public CShape {
    DECLARE_DYNCREATE(CCircle)
public:
    // The non-zero default lets DynamicCreation see that CreateObject ran the constructor: bare
    // zeroed memory would give 0, not 7.
    int radius = 7;
};
IMPLEMENT_DYNCREATE(CCircle, CShape)

class CSquare : public CShape {
    DECLARE_DYNCREATE(CSquare)
};
IMPLEMENT_DYNCREATE(CSquare, CShape)

namespace {

TEST(ObjectTest, RunTimeClasses) {
    CCircle circle;
    // Through a CObject reference, GetRuntimeClass has to be a virtual call to answer CCircle. The
    // static type would only give CObject.
    const CObject& o = circle;
    EXPECT_STREQ(o.GetRuntimeClass()->m_lpszClassName, "CCircle");
    EXPECT_EQ(o.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CShape));
    EXPECT_EQ(RUNTIME_CLASS(CShape)->m_pBaseClass, RUNTIME_CLASS(CObject));
    EXPECT_EQ(RUNTIME_CLASS(CCircle)->m_nObjectSize, static_cast<int>(sizeof(CCircle)));
    EXPECT_EQ(CCircle::GetThisClass(), RUNTIME_CLASS(CCircle));
    EXPECT_TRUE(o.IsKindOf(RUNTIME_CLASS(CCircle)));
    EXPECT_TRUE(o.IsKindOf(RUNTIME_CLASS(CShape)));
    EXPECT_TRUE(o.IsKindOf(RUNTIME_CLASS(CObject)));
    // CSquare is a sibling. The walk from CCircle goes through CShape to CObject and does not meet
    // it.
    EXPECT_FALSE(o.IsKindOf(RUNTIME_CLASS(CSquare)));
    EXPECT_FALSE(o.IsKindOf(RUNTIME_CLASS(CException)));
    // No link of the chain equals a null class, so the answer is false rather than a failure.
    EXPECT_FALSE(o.IsKindOf(nullptr));
    EXPECT_FALSE(o.IsSerializable());
    EXPECT_TRUE(RUNTIME_CLASS(CSquare)->IsDerivedFrom(RUNTIME_CLASS(CShape)));
    // Derivation has a direction: CSquare leads up to CShape, but a walk from CShape goes only to
    // CObject.
    EXPECT_FALSE(RUNTIME_CLASS(CShape)->IsDerivedFrom(RUNTIME_CLASS(CSquare)));

    // The checks of a debug build do nothing; Dump writes nowhere.
    o.AssertValid();
    o.Dump(afxDump);
    afxDump << "text" << 5;
    ASSERT_VALID(&o);
}

TEST(ObjectTest, DynamicCreation) {
    // CreateObject returns an object the caller owns; the unique_ptr deletes it through CObject's
    // virtual destructor, also when an assertion leaves the test early.
    std::unique_ptr<CObject> made(RUNTIME_CLASS(CCircle)->CreateObject());
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetRuntimeClass()->m_lpszClassName, "CCircle");
    EXPECT_EQ(static_cast<CCircle*>(made.get())->radius, 7);
    EXPECT_EQ(RUNTIME_CLASS(CShape)->CreateObject(), nullptr);  // dynamic, not creatable
    EXPECT_EQ(RUNTIME_CLASS(CObject)->CreateObject(), nullptr);
}

TEST(ObjectTest, LibraryClassNames) {
    const struct {
        const CRuntimeClass* rc;
        const char* name;
        const char* base;
    } cases[] = {
        {RUNTIME_CLASS(CObArray), "CObArray", "CObject"},
        {RUNTIME_CLASS(CObList), "CObList", "CObject"},
        {RUNTIME_CLASS(CMapStringToString), "CMapStringToString", "CObject"},
        {RUNTIME_CLASS(CFile), "CFile", "CObject"},
        {RUNTIME_CLASS(CMemFile), "CMemFile", "CFile"},
        {RUNTIME_CLASS(CMutex), "CMutex", "CSyncObject"},
        {RUNTIME_CLASS(CCriticalSection), "CCriticalSection", "CSyncObject"},
        {RUNTIME_CLASS(CSyncObject), "CSyncObject", "CObject"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.rc->m_lpszClassName, c.name);
        // The base pointer is followed without a null check, so a row needs a class that has a
        // base. CObject itself could not be one.
        EXPECT_STREQ(c.rc->m_pBaseClass->m_lpszClassName, c.base) << c.name;
    }
}

}  // namespace

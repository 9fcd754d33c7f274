// CObject, the root of the class library, with run-time class information: every class that says
// DECLARE_DYNAMIC / IMPLEMENT_DYNAMIC knows its name and its base class, IsKindOf walks that chain,
// and a class with DECLARE_DYNCREATE / IMPLEMENT_DYNCREATE can be made from its CRuntimeClass.
//
// Decisions:
// - CRuntimeClass is a plain aggregate initialised at compile time (constinit), holding the base
//   class's record directly (m_pBaseClass), so records of classes in different shared objects never
//   depend on the order of static initialisation.
// - The virtual functions of CObject come in this slot order: GetRuntimeClass, the destructor,
//   Serialize, AssertValid, Dump. Serialize, AssertValid and Dump do nothing.
// - CDumpContext is only the type that Dump takes: everything written to it is discarded.
// - ASSERT, ASSERT_VALID and TRACE do nothing; VERIFY evaluates its argument (as in a release build).
#pragma once

#include <cstddef>

#include "base/types.h"

class CObject;
class CArchive;

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;  // 0xFFFF: the class is not serialisable
    CObject* (*m_pfnCreateObject)();  // NULL: no dynamic creation
    CRuntimeClass* m_pBaseClass;  // NULL for CObject

    // A new object of the class, or NULL when the class cannot be made dynamically.
    CObject* CreateObject() const;
    // TRUE when this class is pBaseClass or derives from it.
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

// Receives what Dump writes, and discards it.
class CDumpContext {
public:
    template <typename T>
    CDumpContext& operator<<(const T&) {
        return *this;
    }
    void Flush() {}
};
extern CDumpContext afxDump;

class CObject {
public:
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const;
    virtual void Dump(CDumpContext& dc) const;

    BOOL IsKindOf(const CRuntimeClass* pClass) const;
    BOOL IsSerializable() const;

    static CRuntimeClass classCObject;
    static CRuntimeClass* GetThisClass();

protected:
    CObject() = default;

public:
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                  \
public:                                              \
    static CRuntimeClass class##class_name;          \
    [[maybe_unused]] static CRuntimeClass* GetThisClass(); \
    CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

#define RWD_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, schema, create)                     \
    constinit CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), \
                                                             schema, create, RUNTIME_CLASS(base_class_name)}; \
    CRuntimeClass* class_name::GetThisClass() { return RUNTIME_CLASS(class_name); }                 \
    CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    RWD_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)            \
    CObject* class_name::CreateObject() { return new class_name; } \
    RWD_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)

// Checks of a debug build; this library is always a release build.
#define ASSERT(f) ((void)0)
#define VERIFY(f) ((void)(f))
#define ASSERT_VALID(p) ((void)0)
#define ASSERT_KINDOF(class_name, object) ((void)0)
#define TRACE(...) ((void)0)

// The module's type library against the interface headers and the objects: every dual interface's
// members in its vtable order with their dispatch ids and parameter names (the table below, from
// automation/dual_*.h), every dispinterface's members, each class's default interface and help
// string, and for every class the module registers, the dispatch ids its object's IDispatch answers
// by name, both through the object and through its dual interface, so that the dispatch maps and
// the library cannot drift apart. Classes the module does not register yet are skipped, by the
// module's own registration (their CLSID key is absent after DllRegisterServer).
#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "automation/dual_events.h"
#include "automation/class_ids.h"
#include "automation/dual_col_attributes.h"
#include "automation/dual_col_enumerations.h"
#include "automation/dual_collections.h"
#include "automation/dual_row.h"
#include "base/module.h"
#include "base/text.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/typelib.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace {

// One entry of an interface. A property that can be read and written takes two entries with the
// same name and id, which differ in kind and parameters.
struct Member {
    // One DISPATCH_ flag: 1 for a method, 2 for a get, 4 for a put, 8 for a putref. Show uses the
    // number as an index.
    WORD kind;
    std::u16string name;
    DISPID id;
    std::vector<std::u16string> params;  // a put's or putref's value last
};

// Short names for the flags, which keep each entry of the tables below on one line.
constexpr WORD kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT, kRef = DISPATCH_PROPERTYPUTREF,
               kFn = DISPATCH_METHOD;

// The dispatch ids that the headers give only in their comments (the attribute, the enumeration and
// their collections).
namespace ids {
namespace attribute {
// These ids are not in slot order. IsKey is 12 and IsEnumeration 13, yet the dual interface lists
// IsEnumeration first, so neither order can be derived from the other.
constexpr DISPID Path = 1, Access = 2, Description = 3, Name = 4, Pragma = 5, Type = 6, id = 7, MaxSize = 8,
                 Enumerations = 9, Storage = 10, Value = 11, IsKey = 12, IsEnumeration = 13, Read = 14, Write = 15;
}
namespace col_attributes {
// Item and _Item are two names with two ids. _Item has DISPID_VALUE (0), the default member a
// script reaches by writing no name, and _NewEnum has DISPID_NEWENUM (-4), which For Each asks
// for.
constexpr DISPID Count = 1, Add = 2, RemoveAll = 3, Remove = 4, Item = 5, _Item = DISPID_VALUE,
                 _NewEnum = DISPID_NEWENUM;
}
namespace enumeration {
// The default member and the named EnumString are separate ids here too, 0 and 1.
constexpr DISPID _EnumString = DISPID_VALUE, EnumString = 1, EnumValue = 2;
}
namespace event_filter {
constexpr DISPID ExpirationDate = 1, ExpirationWarningDate = 2, FailOnRetryNum = 3, ComponentID = 4,
                 ClassStringFilter = 5, SeverityMask = 6;
}
namespace col_enumerations {
constexpr DISPID Count = 1, Add = 2, RemoveAll = 3, Remove = 4, Item = 5, _Item = DISPID_VALUE,
                 _NewEnum = DISPID_NEWENUM;
}
}  // namespace ids

// Every Read and Write in the table has these parameter names. Both vectors stand above the test
// instantiation in the same file, so they are constructed before Cases() can copy them.
const std::vector<std::u16string> kRead = {u"varReadParm", u"varReadMask"};
const std::vector<std::u16string> kWrite = {u"varWriteParm", u"varWriteMask"};

// One class: its coclass, its two interfaces, the dual's members in slot order, the names that only
// the dual interface and the library have (the dispatch map answers no such name), and what the
// dispinterface has beyond the dual's members.
struct ClassCase {
    // Supplies the CLSID for the lookups and the coclass name. The name also becomes part of the
    // test's name.
    const DmiAutomationClass* cls;
    // The class test turns a missing help string into an empty one, so "" here means that the
    // library must give none.
    const char* help;  // the coclass's help string ("" for none)
    const char16_t* dual_name;
    IID dual;
    const char16_t* disp_name;
    IID disp;
    // The order counts: this list is compared unsorted with the library's dual interface. Moving
    // an entry stands for moving a vtable slot.
    std::vector<Member> members;
    // Names only, without a kind, so a name listed here removes its get and its put together from
    // the expected dispinterface.
    std::set<std::u16string> dual_only;
    // Added to the expected dispinterface after the dual's members have been filtered. These
    // entries are not looked for in the dual interface.
    std::vector<Member> disp_extra;
    // Members whose dispinterface form names its parameters otherwise (same kind and name).
    std::vector<Member> disp_renamed = {};
};

// The class's name for gtest's messages (in place of the object's bytes).
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.cls->coclass; }

// Builds the expected contents of the library for the 14 classes that have a dual interface. The
// list drives the three parameterized tests, one run of each per class, and is used again by the
// frame tests for class names, interface counts and registry keys. A class added to the library
// has to be added here, or the frame test's comparison of names fails.
std::vector<ClassCase> Cases() {
    using namespace ids;
    namespace a = ids::attribute;
    namespace ca = ids::col_attributes;
    namespace e = ids::enumeration;
    namespace ce = ids::col_enumerations;
    using M = DispidMgmtNode;
    using C = DispidComponent;
    using G = DispidGroup;
    using R = DispidRow;
    using CR = DispidColRows;
    using CC = DispidColComponents;
    using CG = DispidColGroups;
    using CL = DispidColLanguages;
    using CM = DispidColMgmtNodes;
    // Get and put do not follow one pattern: the attribute lists the get first, the group mostly
    // the put, each as its vtable has it. The last field, disp_renamed, is left out where it is
    // empty. Only the rows collection fills it: the parameter of its Add is lpDualRow in the dual
    // interface and lpDispPtr in the dispinterface.
    return {
        {&DmiClass_DMIAttribute, "PyxDmiEngine Attrib Object", u"IDualAttribute", IID_IDualAttribute, u"IAttribute",
         DIID_IAttribute,
         {{kGet, u"Path", a::Path, {}},
          {kPut, u"Path", a::Path, {u"path"}},
          {kGet, u"Access", a::Access, {}},
          {kPut, u"Access", a::Access, {u"access"}},
          {kGet, u"Description", a::Description, {}},
          {kPut, u"Description", a::Description, {u"description"}},
          {kGet, u"Name", a::Name, {}},
          {kPut, u"Name", a::Name, {u"name"}},
          {kGet, u"Pragma", a::Pragma, {}},
          {kPut, u"Pragma", a::Pragma, {u"pragma"}},
          {kGet, u"Type", a::Type, {}},
          {kPut, u"Type", a::Type, {u"type"}},
          {kGet, u"id", a::id, {}},
          {kPut, u"id", a::id, {u"id"}},
          {kGet, u"MaxSize", a::MaxSize, {}},
          {kPut, u"MaxSize", a::MaxSize, {u"maxSize"}},
          {kGet, u"Enumerations", a::Enumerations, {}},
          {kRef, u"Enumerations", a::Enumerations, {u"pEnumerations"}},
          {kGet, u"Storage", a::Storage, {}},
          {kPut, u"Storage", a::Storage, {u"storage"}},
          {kGet, u"Value", a::Value, {}},
          {kPut, u"Value", a::Value, {u"value"}},
          {kGet, u"IsEnumeration", a::IsEnumeration, {}},
          {kPut, u"IsEnumeration", a::IsEnumeration, {u"isEnumeration"}},
          {kGet, u"IsKey", a::IsKey, {}},
          {kPut, u"IsKey", a::IsKey, {u"isKey"}},
          {kFn, u"Read", a::Read, kRead},
          {kFn, u"Write", a::Write, kWrite}},
         {},
         {}},
        {&DmiClass_DMIAttributes, "PyxDmiEngine Attributes Collection Object", u"IDualColAttributes",
         IID_IDualColAttributes, u"IColAttributes", DIID_IColAttributes,
         {{kFn, u"Add", ca::Add, {u"lpDispAttrib"}},
          {kFn, u"Remove", ca::Remove, {u"RemoveItem"}},
          {kFn, u"RemoveAll", ca::RemoveAll, {}},
          {kGet, u"Count", ca::Count, {}},
          {kGet, u"Item", ca::Item, {u"varAttrib"}},
          {kGet, u"_NewEnum", ca::_NewEnum, {}},
          {kGet, u"_Item", ca::_Item, {u"varAttrib"}}},
         {},
         {}},
        {&DmiClass_DMIEnumeration, "PyxDmiEngine Enumeration Object", u"IDualEnumeration", IID_IDualEnumeration,
         u"IEnumeration", DIID_IEnumeration,
         {{kGet, u"_EnumString", e::_EnumString, {}},
          {kPut, u"_EnumString", e::_EnumString, {u"text"}},
          {kGet, u"EnumString", e::EnumString, {}},
          {kPut, u"EnumString", e::EnumString, {u"text"}},
          {kGet, u"EnumValue", e::EnumValue, {}},
          {kPut, u"EnumValue", e::EnumValue, {u"value"}}},
         {u"_EnumString"},
         {}},
        {&DmiClass_DMIEventFilter, "", u"IDualEventFilter", IID_IDualEventFilter, u"IEventFilter", DIID_IEventFilter,
         {{kGet, u"ExpirationDate", event_filter::ExpirationDate, {}},
          {kPut, u"ExpirationDate", event_filter::ExpirationDate, {u"date"}},
          {kGet, u"ExpirationWarningDate", event_filter::ExpirationWarningDate, {}},
          {kPut, u"ExpirationWarningDate", event_filter::ExpirationWarningDate, {u"date"}},
          {kGet, u"FailOnRetryNum", event_filter::FailOnRetryNum, {}},
          {kPut, u"FailOnRetryNum", event_filter::FailOnRetryNum, {u"retries"}},
          {kGet, u"ComponentID", event_filter::ComponentID, {}},
          {kPut, u"ComponentID", event_filter::ComponentID, {u"componentId"}},
          {kGet, u"ClassStringFilter", event_filter::ClassStringFilter, {}},
          {kPut, u"ClassStringFilter", event_filter::ClassStringFilter, {u"filter"}},
          {kGet, u"SeverityMask", event_filter::SeverityMask, {}},
          {kPut, u"SeverityMask", event_filter::SeverityMask, {u"mask"}}},
         {},
         {}},
        {&DmiClass_DMIEnumerations, "PyxDmiEngine Enumerations Object", u"IDualColEnumerations",
         IID_IDualColEnumerations, u"IColEnumerations", DIID_IColEnumerations,
         {{kGet, u"Count", ce::Count, {}},
          {kGet, u"Item", ce::Item, {u"EnumValOrString"}},
          {kRef, u"Item", ce::Item, {u"EnumValOrString", u"pdEnum"}},
          {kGet, u"_Item", ce::_Item, {u"EnumValOrString"}},
          {kRef, u"_Item", ce::_Item, {u"EnumValOrString", u"pdEnum"}},
          {kGet, u"_NewEnum", ce::_NewEnum, {}},
          {kFn, u"Add", ce::Add, {u"lpDispEnum"}},
          {kFn, u"Remove", ce::Remove, {u"EnumValOrString"}},
          {kFn, u"RemoveAll", ce::RemoveAll, {}}},
         {},
         {}},
        {&DmiClass_DMIRow, "PyxDmiEngine Row Object", u"IDualRow", IID_IDualRow, u"IRow", DIID_IRow,
         {{kGet, u"Attributes", R::Attributes, {}},
          {kRef, u"Attributes", R::Attributes, {u"pAttributes"}},
          {kGet, u"id", R::id, {}},
          {kPut, u"id", R::id, {u"id"}},
          {kGet, u"Path", R::Path, {}},
          {kPut, u"Path", R::Path, {u"path"}},
          {kGet, u"KeyList", R::KeyList, {}},
          {kRef, u"KeyList", R::KeyList, {u"pKeyList"}},
          {kFn, u"Read", R::Read, kRead},
          {kFn, u"Write", R::Write, kWrite}},
         {},
         {}},
        {&DmiClass_DMIRows, "PyxDmiEngine Rows Collection Object", u"IDualColRows", IID_IDualColRows, u"IColRows",
         DIID_IColRows,
         {{kFn, u"Add", CR::Add, {u"lpDualRow"}},
          {kFn, u"Remove", CR::Remove, {u"RemoveItem"}},
          {kFn, u"RemoveAll", CR::RemoveAll, {}},
          {kFn, u"GetFirstRow", CR::GetFirstRow, {u"varKeyList"}},
          {kFn, u"GetNextRow", CR::GetNextRow, {}},
          {kGet, u"Count", CR::Count, {}},
          {kGet, u"Item", CR::Item, {u"varRow"}},
          {kGet, u"_Item", CR::_Item, {u"varRow"}},
          {kGet, u"_NewEnum", CR::_NewEnum, {}}},
         {},
         {},
         {{kFn, u"Add", CR::Add, {u"lpDispPtr"}}}},
        {&DmiClass_DMIGroup, "PyxDmiEngine Group Object", u"IDualGroup", IID_IDualGroup, u"IGroup", DIID_IGroup,
         {{kPut, u"id", G::id, {u"id"}},
          {kGet, u"id", G::id, {}},
          {kPut, u"Name", G::Name, {u"name"}},
          {kGet, u"Name", G::Name, {}},
          {kPut, u"Pragma", G::Pragma, {u"pragma"}},
          {kGet, u"Pragma", G::Pragma, {}},
          {kPut, u"Description", G::Description, {u"description"}},
          {kGet, u"Description", G::Description, {}},
          {kGet, u"Path", G::Path, {}},
          {kPut, u"Path", G::Path, {u"path"}},
          {kGet, u"Rows", G::Rows, {}},
          {kRef, u"Rows", G::Rows, {u"pRows"}},
          {kGet, u"Attributes", G::Attributes, {}},
          {kRef, u"Attributes", G::Attributes, {u"pAttributes"}},
          {kPut, u"ClassString", G::ClassString, {u"classString"}},
          {kGet, u"ClassString", G::ClassString, {}},
          {kPut, u"IsTable", G::IsTable, {u"isTable"}},
          {kGet, u"IsTable", G::IsTable, {}},
          {kGet, u"Keys", G::Keys, {}},
          {kRef, u"Keys", G::Keys, {u"pKeys"}},
          {kFn, u"Read", G::Read, kRead},
          {kFn, u"Write", G::Write, kWrite}},
         {},
         {}},
        {&DmiClass_DMIGroups, "PyxDmiEngine Groups Collection Object", u"IDualColGroups", IID_IDualColGroups,
         u"IColGroups", DIID_IColGroups,
         {{kFn, u"Add", CG::Add, {u"varGroup"}},
          {kFn, u"Remove", CG::Remove, {u"RemoveItem"}},
          {kFn, u"RemoveAll", CG::RemoveAll, {}},
          {kGet, u"Count", CG::Count, {}},
          {kGet, u"Item", CG::Item, {u"varGroup"}},
          {kGet, u"_Item", CG::_Item, {u"varGroup"}},
          {kGet, u"_NewEnum", CG::_NewEnum, {}}},
         {},
         {}},
        {&DmiClass_DMIComponent, "PyxDmiEngine Components collection", u"IDualComponent", IID_IDualComponent,
         u"IComponent", DIID_IComponent,
         {{kPut, u"_id", C::_id, {u"id"}},
          {kGet, u"_id", C::_id, {}},
          {kPut, u"id", C::id, {u"id"}},
          {kGet, u"id", C::id, {}},
          {kPut, u"Name", C::Name, {u"name"}},
          {kGet, u"Name", C::Name, {}},
          {kPut, u"Pragma", C::Pragma, {u"pragma"}},
          {kGet, u"Pragma", C::Pragma, {}},
          {kPut, u"Description", C::Description, {u"description"}},
          {kGet, u"Description", C::Description, {}},
          {kGet, u"Path", C::Path, {}},
          {kGet, u"Groups", C::Groups, {}},
          {kRef, u"Groups", C::Groups, {u"pGroups"}},
          {kGet, u"ExactMatch", C::ExactMatch, {}},
          {kPut, u"ExactMatch", C::ExactMatch, {u"exactMatch"}},
          {kGet, u"Languages", C::Languages, {}},
          {kFn, u"Read", C::Read, kRead},
          {kFn, u"Write", C::Write, kWrite}},
         {u"_id"},
         {}},
        {&DmiClass_DMIComponents, "PyxDmiEngine Components Collection Object", u"IDualColComponents",
         IID_IDualColComponents, u"IColComponents", DIID_IColComponents,
         {{kGet, u"Count", CC::Count, {}},
          {kFn, u"Add", CC::Add, {u"AddItem"}},
          {kFn, u"Remove", CC::Remove, {u"RemoveItem"}},
          {kFn, u"RemoveAll", CC::RemoveAll, {}},
          {kGet, u"Item", CC::Item, {u"varComp"}},
          {kGet, u"_NewEnum", CC::_NewEnum, {}},
          {kGet, u"_Item", CC::_Item, {u"varComp"}}},
         {},
         {}},
        {&DmiClass_DMILanguages, "", u"IDualColLanguages", IID_IDualColLanguages, u"IColLanguages",
         DIID_IColLanguages,
         {{kGet, u"Count", CL::Count, {}},
          {kGet, u"_NewEnum", CL::_NewEnum, {}},
          {kFn, u"Add", CL::Add, {u"bstrLanguage"}},
          {kFn, u"Remove", CL::Remove, {u"varLang"}},
          {kFn, u"RemoveAll", CL::RemoveAll, {}},
          {kGet, u"Item", CL::Item, {u"varLang"}},
          {kRef, u"Item", CL::Item, {u"varLang", u"pbstrNewLang"}}},
         {},
         // The default member has no slot of its own.
         {{kGet, u"_Item", CL::_Item, {u"varLang"}}}},
        {&DmiClass_DMIMgmtNode, "", u"IDualMgmtNode", IID_IDualMgmtNode, u"IMgmtNode", DIID_IMgmtNode,
         {{kGet, u"RPC", M::RPC, {}},
          {kPut, u"RPC", M::RPC, {u"rpc"}},
          {kGet, u"Transport", M::Transport, {}},
          {kPut, u"Transport", M::Transport, {u"transport"}},
          {kGet, u"NetWorkAddress", M::NetWorkAddress, {}},
          {kPut, u"NetWorkAddress", M::NetWorkAddress, {u"address"}},
          {kGet, u"Path", M::Path, {}},
          {kGet, u"_Path", M::_Path, {}},
          {kGet, u"Components", M::Components, {}},
          {kRef, u"Components", M::Components, {u"pComponents"}},
          {kGet, u"EventFilter", M::EventFilter, {}},
          {kRef, u"EventFilter", M::EventFilter, {u"pFilter"}},
          {kGet, u"Description", M::Description, {}},
          {kGet, u"Version", M::Version, {}},
          {kGet, u"IsConnected", M::IsConnected, {}},
          {kGet, u"Language", M::Language, {}},
          {kPut, u"Language", M::Language, {u"language"}},
          {kFn, u"Disconnect", M::Disconnect, {}},
          {kFn, u"Read", M::Read, kRead},
          {kFn, u"Write", M::Write, kWrite},
          {kFn, u"Connect", M::Connect, {u"pbstrPath"}},
          {kFn, u"GetComponentByClassString", M::GetComponentByClassString, {u"pbstrClassString"}}},
         {u"_Path"},
         {}},
        {&DmiClass_DMIMgmtNodes, "PyxDmiEngine MgmtNodes Collection Object", u"IDualColMgmtNodes",
         IID_IDualColMgmtNodes, u"IColMgmtNodes", DIID_IColMgmtNodes,
         {{kGet, u"Count", CM::Count, {}},
          {kGet, u"_NewEnum", CM::_NewEnum, {}},
          {kFn, u"Add", CM::Add, {u"pdNode"}},
          {kFn, u"Remove", CM::Remove, {u"bsPath"}},
          {kFn, u"RemoveAll", CM::RemoveAll, {}},
          {kGet, u"_Item", CM::_Item, {u"bsPath"}},
          {kRef, u"_Item", CM::_Item, {u"bsPath", u"pdMNode"}},
          {kGet, u"Item", CM::Item, {u"bsPath"}},
          {kRef, u"Item", CM::Item, {u"bsPath", u"pdMNode"}}},
         {},
         {}},
    };
}

using Key = std::tuple<WORD, std::u16string, DISPID, std::vector<std::u16string>>;

// Brings an entry of the table into the same tuple form as one from the library, so that the two
// can be compared and sorted with the tuple's own operators.
Key KeyOf(const Member& m) { return {m.kind, m.name, m.id, m.params}; }
// Of the parameters only the names go into the key, in their order. Their types take no part in
// the comparison.
Key KeyOf(const rwd::com::MemberInfo& m) {
    std::vector<std::u16string> params;
    for (const auto& p : m.params) params.push_back(p.name);
    return {m.kind, m.name, m.dispid, params};
}

// Turns a key into text for failure messages. The entry {kPut, u"Path", 1, {u"path"}} becomes "put
// Path 1 (path )".
std::string Show(const Key& k) {
    // Indexed by the DISPATCH_ flag itself, which is why the entries between 4 and 8 are only
    // question marks.
    static const char* kinds[] = {"?", "method", "get", "method|get", "put", "?", "?", "?", "putref"};
    // The array has nine entries. A kind of 9 or more falls back to entry 0, so an odd value from
    // the library prints as "?" instead of reading past the end.
    std::string s = kinds[std::get<0>(k) < 9 ? std::get<0>(k) : 0];
    s += " " + rwd::utf16_to_utf8(std::get<1>(k)) + " " + std::to_string(std::get<2>(k)) + " (";
    for (const auto& p : std::get<3>(k)) s += rwd::utf16_to_utf8(p) + " ";
    return s + ")";
}

// Each test gets its own temporary site and loads the library anew, so what one class's test
// registers is not carried into the next through the fixture.
class TypeLibrary : public ::testing::TestWithParam<ClassCase> {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use lib_ and
    // info_ without checking them again.
    void SetUp() override {
        HKEY k = nullptr;  // the key every machine has for type libraries
        // RegCreateKeyEx opens the key if it is already there, so this succeeds in both cases.
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        ASSERT_EQ(LoadTypeLib(u"PyxDmiEngine.dll", lib_.out()), S_OK);
        // The description is a plain pointer that the fixture never frees. It is used only while
        // lib_ is held.
        info_ = rwd::com::library_info(lib_.get());
        ASSERT_NE(info_, nullptr);
    }

    // Returns a pointer into the library's own list, or null if no interface has this id. Callers
    // assert on the result before they use it.
    const rwd::com::InterfaceInfo* Interface(REFIID iid) {
        for (const auto& i : info_->interfaces)
            if (IsEqualIID(i.iid, iid)) return &i;
        return nullptr;
    }

    template <class I>
    struct Ptr {
        // Owns one reference and gives it back when it goes out of scope, so an ASSERT that leaves
        // a test early does not leak the object.
        I* p = nullptr;
        ~Ptr() {
            if (p) p->Release();
        }
        // Hands out the raw address without releasing what is held, so a Ptr is meant to be filled
        // once. The loops declare a new one in each round for that reason.
        I** out() { return &p; }
        I* get() const { return p; }
        I* operator->() const { return p; }
    };

    // Members are destroyed in reverse order. With the site declared first, the library is
    // released while the site still exists.
    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
    Ptr<ITypeLib> lib_;
    const rwd::com::LibraryInfo* info_ = nullptr;
};

// Keeps the order of the members. The dual interface is compared in that order; the
// dispinterface's keys are sorted by the caller.
std::vector<Key> Keys(const std::vector<Member>& members) {
    std::vector<Key> keys;
    for (const auto& m : members) keys.push_back(KeyOf(m));
    return keys;
}
std::vector<Key> Keys(const rwd::com::InterfaceInfo& in) {
    std::vector<Key> keys;
    for (const auto& m : in.members) keys.push_back(KeyOf(m));
    return keys;
}
// One indented line per key, so that the two lists in a failure message can be compared line by
// line.
std::string Show(const std::vector<Key>& keys) {
    std::string s;
    for (const auto& k : keys) s += "  " + Show(k) + "\n";
    return s;
}

// The dual interface lists the header's members in slot order, with their dispatch ids and the
// parameter names; the dispinterface the same members (any order) less the dual-only names, plus
// what only the dispatch map has.
TEST_P(TypeLibrary, InterfacesDescribeTheHeadersMembers) {
    const ClassCase& c = GetParam();
    const rwd::com::InterfaceInfo* dual = Interface(c.dual);
    // Asserted and not just expected, because the pointer is used on the next lines.
    ASSERT_NE(dual, nullptr) << rwd::utf16_to_utf8(c.dual_name);
    EXPECT_EQ(dual->name, c.dual_name);
    EXPECT_EQ(dual->kind, rwd::com::InterfaceKind::dual);
    // Both lists stay in their own order, so a swapped pair of slots fails even when all names and
    // ids are right.
    EXPECT_EQ(Keys(*dual), Keys(c.members)) << "library:\n" << Show(Keys(*dual)) << "header:\n" << Show(Keys(c.members));

    const rwd::com::InterfaceInfo* disp = Interface(c.disp);
    ASSERT_NE(disp, nullptr) << rwd::utf16_to_utf8(c.disp_name);
    EXPECT_EQ(disp->name, c.disp_name);
    EXPECT_EQ(disp->kind, rwd::com::InterfaceKind::dispinterface);
    std::vector<Key> expected;
    for (const auto& m : c.members) {
        // The dispatch map does not answer these names, so they must be missing from the
        // dispinterface as well. Examples are _id of the component and _Path of the management
        // node.
        if (c.dual_only.count(m.name)) continue;
        const Member* renamed = &m;
        // An entry with the same kind and name replaces the dual's whole entry. For the rows
        // collection, Add (lpDualRow) becomes Add (lpDispPtr). The pointer stays valid because
        // both vectors belong to the test's parameter.
        for (const auto& r : c.disp_renamed)
            if (r.kind == m.kind && r.name == m.name) renamed = &r;
        expected.push_back(KeyOf(*renamed));
    }
    // For the languages collection this adds _Item, which the dual interface lacks.
    for (const auto& m : c.disp_extra) expected.push_back(KeyOf(m));
    std::vector<Key> got = Keys(*disp);
    // Sorting by kind, name, id and parameters removes the order from the comparison. Duplicates
    // still count, since the lists must match entry by entry.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << "library:\n" << Show(got) << "expected:\n" << Show(expected);

    // The type information answers the same ids by name.
    Ptr<ITypeInfo> ti;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(c.dual, ti.out()), S_OK);
    // The dual-only names are included here, because this type information was fetched by the dual
    // interface's id. A property with a get and a put is simply asked for twice and must give the
    // same id both times.
    for (const auto& m : c.members) {
        // GetIDsOfNames takes pointers to writable text, so each name is copied out of the
        // constant table first.
        std::u16string name = m.name;
        LPOLESTR names[] = {name.data()};
        // A preset that the call has to overwrite. If it returned S_OK without storing an id, the
        // comparison below would show it.
        MEMBERID id = 12345;
        EXPECT_EQ(ti->GetIDsOfNames(names, 1, &id), S_OK) << rwd::utf16_to_utf8(name);
        EXPECT_EQ(id, m.id) << rwd::utf16_to_utf8(name);
    }
}

// The class: its id, its help string, the dual interface as its default and the dispinterface beside
// it; nothing else.
TEST_P(TypeLibrary, CoclassHasTheDualInterfaceAsDefault) {
    const ClassCase& c = GetParam();
    Ptr<ITypeInfo> ti;
    ASSERT_EQ(lib_->GetTypeInfoOfGuid(c.cls->clsid, ti.out()), S_OK) << c.cls->coclass;
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    // With exactly two implemented interfaces, the loop further down covers all of them.
    EXPECT_EQ(attr->cImplTypes, 2);
    // The attributes must go back to the type information they came from. The checks above are
    // EXPECTs, so a mismatch does not skip this call.
    ti->ReleaseTypeAttr(attr);
    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(rwd::com::bstr_to_utf8(name), c.cls->coclass);
    // The library may give a null string where a class has no help text. It is read as empty, to
    // match "" in the table.
    EXPECT_EQ(doc ? rwd::com::bstr_to_utf8(doc) : std::string(), c.help);
    SysFreeString(name);
    SysFreeString(doc);

    // want and flags run in parallel: index 0 is the dual interface marked as default, index 1 the
    // dispinterface with no flag.
    const IID want[] = {c.dual, c.disp};
    const INT flags[] = {IMPLTYPEFLAG_FDEFAULT, 0};
    for (UINT i = 0; i < 2; ++i) {
        // -1 is neither of the two expected values, so a flag that was never stored cannot match.
        INT f = -1;
        ASSERT_EQ(ti->GetImplTypeFlags(i, &f), S_OK);
        EXPECT_EQ(f, flags[i]) << i;
        HREFTYPE ref = 0;
        // The reference is a handle that has meaning only to this type information.
        // GetRefTypeInfo, called on the same object, turns it into the interface's description.
        ASSERT_EQ(ti->GetRefTypeOfImplType(i, &ref), S_OK);
        Ptr<ITypeInfo> it;
        ASSERT_EQ(ti->GetRefTypeInfo(ref, it.out()), S_OK);
        TYPEATTR* ia = nullptr;
        ASSERT_EQ(it->GetTypeAttr(&ia), S_OK);
        EXPECT_TRUE(IsEqualIID(ia->guid, want[i])) << rwd::com::guid_to_string(ia->guid);
        // Both are dispatch types; the first is dual.
        EXPECT_EQ(ia->typekind, TKIND_DISPATCH);
        // The library shows both interfaces with the same type kind, so the dual flag is what
        // tells them apart. It must be set on the first and clear on the second.
        EXPECT_EQ((ia->wTypeFlags & TYPEFLAG_FDUAL) != 0, i == 0);
        it->ReleaseTypeAttr(ia);
    }
}

// A registered class's object answers every name of its dispinterface with the library's id, on its
// IDispatch and on its dual interface's IDispatch part; the dual-only names are left out. A class
// the module does not register yet is skipped.
TEST_P(TypeLibrary, RegisteredObjectsAnswerTheLibrarysIds) {
    const ClassCase& c = GetParam();
    HMODULE module = LoadLibrary("PyxDmiEngine.dll");
    ASSERT_NE(module, nullptr);
    using Entry = HRESULT (*)();
    // The step through void* allows the cast between unrelated function pointer types without a
    // compiler warning.
    auto reg = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    // Registration has to run before the key is looked up below, since it is what creates the
    // class's entry.
    ASSERT_EQ(reg(), S_OK);
    const std::string key = "CLSID\\" + rwd::com::guid_to_string(c.cls->clsid) + "\\InprocServer32";
    HKEY k = nullptr;
    // The missing key decides whether the class is tested at all. GTEST_SKIP leaves the test here,
    // before CoInitialize, so no CoUninitialize is owed.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        GTEST_SKIP() << c.cls->coclass << " is not registered by the module yet";
    RegCloseKey(k);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        // Both pointers live in this inner scope, so the object is released before CoUninitialize
        // runs.
        Ptr<IDispatch> object;
        ASSERT_EQ(CoCreateInstance(c.cls->clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(object.out())),
                  S_OK);
        Ptr<IDispatch> dual;
        // The pointer asked for is the dual interface, yet it is kept as an IDispatch. That works
        // because a dual interface derives from IDispatch and its vtable begins with the same
        // methods.
        ASSERT_EQ(object->QueryInterface(c.dual, reinterpret_cast<void**>(dual.out())), S_OK);
        const rwd::com::InterfaceInfo* disp = Interface(c.disp);
        ASSERT_NE(disp, nullptr);
        // Each pointer is put through the whole list, since the object may answer GetIDsOfNames
        // through a different implementation on each.
        for (IDispatch* through : {object.get(), dual.get()}) {
            // The names come from the library's dispinterface and not from the table. That covers
            // the extra _Item of the languages collection and leaves out the dual-only names.
            for (const auto& m : disp->members) {
                std::u16string name = m.name;
                LPOLESTR names[] = {name.data()};
                DISPID id = 12345;
                EXPECT_EQ(through->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << rwd::utf16_to_utf8(name);
                EXPECT_EQ(id, m.dispid) << rwd::utf16_to_utf8(name);
            }
        }
    }
    CoUninitialize();
}

// Makes each of the three tests once per class, 42 in all. The coclass name serves as suffix, so
// it must be unique in the list and hold only letters, digits or underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Classes, TypeLibrary, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ClassCase>& info) {
                             return std::string(info.param.cls->coclass);
                         });

// The event and the notification: a dispinterface each and no dual interface. The library's class
// (under its own coclass id) names the dispinterface as its default; the dispinterface lists the
// dispatch ids, read-only properties of the given types, with their help strings; the object made
// through the registered factory answers the same ids by name.
struct DispOnlyCase {
    // Its clsid is the one under which the object is created.
    const DmiAutomationClass* cls;
    // The id under which the library lists the class. It serves only to find the coclass entry,
    // whose name must still equal cls->coclass.
    CLSID library_clsid;
    const char16_t* disp_name;
    IID disp;
    // Points to a constant table that the case does not own; count is its length.
    const DmiDispMember* members;
    size_t count;
    // Read with the same index as members, so it needs at least count entries.
    std::vector<std::u16string> help;  // in the order of members
};

// The event has five help strings and the notification four, one for each member in table order.
// Two members of the notification share one text, so the position and not the text ties a string
// to its member.
std::vector<DispOnlyCase> DispOnlyCases() {
    return {
        {&DmiClass_DMIEvent, CLSID_DMIEventTypeLib, u"IEvent", DIID_IEvent, kDmiEventMembers,
         std::size(kDmiEventMembers),
         {u"The language of the Event", u"A collection of DMIRow objects for the event",
          u"The component id from the event originator", u"The path to the machine where the event came from",
          u"The time the event occured in DMI date format"}},
        {&DmiClass_DMINotification, CLSID_DMINotificationTypeLib, u"INotification", DIID_INotification,
         kDmiNotificationMembers, std::size(kDmiNotificationMembers),
         {u"The description of the notification", u"The description of the notification",
          u"The language of the notification", u"Notification object whose type depends of the Notification"}},
    };
}

// The module loaded and registered into the current site (with the key every machine has for type
// libraries).
void RegisterModule() {
    // Everything here goes into the registry of the current site, so the caller must have made its
    // TempSite first. An ASSERT leaves only this function, which is why callers check
    // HasFatalFailure afterwards.
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    HMODULE module = LoadLibrary("PyxDmiEngine.dll");
    ASSERT_NE(module, nullptr);
    using Entry = HRESULT (*)();
    auto reg = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
}

TEST(TypeLibraryEvents, DispinterfaceOnlyClasses) {
    rwd::site::testing::TempSite site{rwd::site::MachineSpec("LOCAL")};
    RegisterModule();
    // Without this the test would go on with a module that failed to load or register.
    if (HasFatalFailure()) return;
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLib(u"PyxDmiEngine.dll", &lib), S_OK);
    const rwd::com::LibraryInfo* info = rwd::com::library_info(lib);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const DispOnlyCase& c : DispOnlyCases()) {
        SCOPED_TRACE(c.cls->coclass);
        const rwd::com::CoclassInfo* cls = nullptr;
        // The search goes by the library's own id for the class. If nothing matches, cls stays
        // null and the assertion after the loop ends the test.
        for (const auto& co : info->coclasses)
            if (IsEqualCLSID(co.clsid, c.library_clsid)) cls = &co;
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(rwd::utf16_to_utf8(cls->name), c.cls->coclass);
        // A single implemented interface means that there is no dual one beside it. The check also
        // guards the access to impls[0] below.
        ASSERT_EQ(cls->impls.size(), 1u);
        EXPECT_EQ(cls->impls[0].flags, IMPLTYPEFLAG_FDEFAULT);
        // The coclass entry stores its interface as an index into the library's list, not as a
        // pointer or an IID.
        const rwd::com::InterfaceInfo& disp = info->interfaces[cls->impls[0].interface];
        EXPECT_EQ(disp.name, c.disp_name);
        EXPECT_TRUE(IsEqualIID(disp.iid, c.disp));
        EXPECT_EQ(disp.kind, rwd::com::InterfaceKind::dispinterface);
        // Equal lengths make the index loop valid for both lists. They also rule out additional
        // put members, since each of the count entries is then checked to be a get.
        ASSERT_EQ(disp.members.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) {
            const auto& m = disp.members[i];
            EXPECT_EQ(rwd::utf16_to_utf8(m.name), c.members[i].name);
            EXPECT_EQ(m.dispid, c.members[i].dispid);
            EXPECT_EQ(m.kind, DISPATCH_PROPERTYGET) << c.members[i].name;
            // The type of the property's value must be the VARTYPE named in the member table.
            EXPECT_EQ(m.result, c.members[i].vt) << c.members[i].name;
            EXPECT_EQ(m.help, c.help[i]) << c.members[i].name;
        }

        IDispatch* object = nullptr;
        // Created by cls->clsid, the id the module registers, and not by library_clsid, which was
        // used for the lookup above.
        ASSERT_EQ(CoCreateInstance(c.cls->clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        for (size_t i = 0; i < c.count; ++i) {
            // The member table holds narrow names, while GetIDsOfNames wants writable UTF-16 text,
            // so each name is converted into a local string.
            std::u16string name = rwd::utf8_to_utf16(c.members[i].name);
            LPOLESTR names[] = {name.data()};
            DISPID id = 12345;
            EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << c.members[i].name;
            EXPECT_EQ(id, c.members[i].dispid) << c.members[i].name;
        }
        // The object must be gone before CoUninitialize, which follows the loop.
        object->Release();
    }
    CoUninitialize();
    lib->Release();
}

// The library itself: its identity, its help file, and exactly the classes of the object model (the
// control is not in it yet).
TEST(TypeLibraryFrame, HoldsTheObjectModelsClasses) {
    rwd::site::testing::TempSite site{rwd::site::MachineSpec("LOCAL")};
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLib(u"PyxDmiEngine.dll", &lib), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_PyxDMIEngine));
    EXPECT_EQ(attr->wMajorVerNum, DMI_TYPELIB_MAJOR);
    EXPECT_EQ(attr->wMinorVerNum, DMI_TYPELIB_MINOR);
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr, file = nullptr;
    // Index -1 asks for the documentation of the library itself and not of one of its types.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, &file), S_OK);
    EXPECT_EQ(rwd::com::bstr_to_utf8(name), "PyxDMIEngine");
    EXPECT_EQ(rwd::com::bstr_to_utf8(file), "DmiCtlHelp.hlp");
    SysFreeString(name);
    SysFreeString(file);

    // Sets make the comparison independent of the order in which the library lists its classes.
    std::set<std::string> classes, expected;
    // Collects the names that are really there. Comparing whole sets then reports a surplus class
    // as well as an absent one.
    for (const auto& c : rwd::com::library_info(lib)->coclasses) classes.insert(rwd::utf16_to_utf8(c.name));
    for (const ClassCase& c : Cases()) expected.insert(c.cls->coclass);
    for (const DispOnlyCase& c : DispOnlyCases()) expected.insert(c.cls->coclass);
    expected.insert("PyxDMIEngine");  // the engine control: _DualDMIEngine, _DDualint, _DDualintEvents
    EXPECT_EQ(classes, expected);
    // Two interfaces for each of the 14 classes, one for the event and one for the notification,
    // and the control's three: 28 + 2 + 3 = 33. A new case in either list raises the expected
    // number by itself.
    EXPECT_EQ(rwd::com::library_info(lib)->interfaces.size(), 2 * Cases().size() + DispOnlyCases().size() + 3);
    lib->Release();
}

// Registration names every interface of the library under Interface, bound to the library.
TEST(TypeLibraryFrame, RegistrationNamesEveryInterface) {
    rwd::site::testing::TempSite site{rwd::site::MachineSpec("LOCAL")};
    RegisterModule();
    if (HasFatalFailure()) return;
    // Holds 30 entries when filled: a dual interface and a dispinterface for each of the 14
    // classes, and the two dispinterfaces that stand alone.
    std::vector<std::pair<IID, const char16_t*>> interfaces;
    for (const ClassCase& c : Cases()) {
        interfaces.emplace_back(c.dual, c.dual_name);
        interfaces.emplace_back(c.disp, c.disp_name);
    }
    for (const DispOnlyCase& c : DispOnlyCases()) interfaces.emplace_back(c.disp, c.disp_name);
    {
        for (auto [iid, name] : interfaces) {
            const std::string key = "Interface\\" + rwd::com::guid_to_string(iid);
            // Reads a key's default value. A key that is absent gives "(none)" and one whose
            // default value cannot be read gives "(no value)", so a failure message tells the two
            // apart.
            auto text = [&](const std::string& path) {
                HKEY h = nullptr;
                if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::string("(none)");
                char data[128] = {};
                // One byte of the zeroed buffer is held back, so the text is always terminated. A
                // value longer than 127 bytes makes the query fail and is reported as "(no
                // value)".
                DWORD size = sizeof data - 1;
                LONG rc = RegQueryValueEx(h, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &size);
                RegCloseKey(h);
                return rc == ERROR_SUCCESS ? std::string(data) : std::string("(no value)");
            };
            EXPECT_EQ(text(key), rwd::utf16_to_utf8(name)) << key;
            // The subkey must hold the library's id. It is what leads from an interface to the
            // type library that describes it.
            EXPECT_EQ(text(key + "\\TypeLib"), rwd::com::guid_to_string(LIBID_PyxDMIEngine)) << key;
        }
    }
}

}  // namespace

// The collections: arrays and their growth, lists and maps walked with POSITIONs (in the platform's
// order for maps), and the bad indexes and positions that must throw instead of touching memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

using afx_test::str;
using afx_test::thrown;

namespace {

// Joins numeric elements with commas, so that a whole array can be compared with one literal and a
// failure shows all of it.
template <class A>
std::string items(const A& a) {
    std::string out;
    for (INT_PTR i = 0; i < a.GetSize(); ++i) out += (i ? "," : "") + std::to_string(a[i]);
    return out;
}

// Needed beside the template because std::to_string takes no CString; overload resolution prefers
// this one for a string array.
std::string items(const CStringArray& a) {
    std::string out;
    for (INT_PTR i = 0; i < a.GetSize(); ++i) out += (i ? "," : "") + str(a[i]);
    return out;
}

// GetNext returns the element at pos and then moves pos on, to null after the last one. The loop
// therefore has no step of its own, and adding one would skip elements.
template <class L>
std::string forward(const L& list) {
    std::string out;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) out += str(list.GetNext(pos)) + ";";
    return out;
}

// Walks the links the other way, so a wrong backward link shows up here even when the forward walk
// is right.
template <class L>
std::string backward(const L& list) {
    std::string out;
    for (POSITION pos = list.GetTailPosition(); pos != nullptr;) out += str(list.GetPrev(pos)) + ";";
    return out;
}

TEST(ArrayTest, GrowInsertRemove) {
    CDWordArray a;
    EXPECT_TRUE(a.IsEmpty());
    a.SetSize(3);
    EXPECT_EQ(items(a), "0,0,0");  // new elements are zero
    a[1] = 5;
    // Add returns the index of the new element, which is the old size, 3.
    EXPECT_EQ(a.Add(9), 3);
    // Puts two copies of 7 before index 1, so 0,5,0,9 becomes 0,7,7,5,0,9.
    a.InsertAt(1, 7, 2);
    EXPECT_EQ(items(a), "0,7,7,5,0,9");
    a.InsertAt(8, 4);  // past the end: the array grows to reach it
    EXPECT_EQ(items(a), "0,7,7,5,0,9,0,0,4");
    a.RemoveAt(0, 3);
    EXPECT_EQ(items(a), "5,0,9,0,0,4");
    // The size is 6, so the array grows to 8 and the skipped index 6 is filled with zero.
    a.SetAtGrow(7, 1);
    EXPECT_EQ(items(a), "5,0,9,0,0,4,0,1");
    EXPECT_EQ(a.GetUpperBound(), 7);
    // Keeps the first two elements while asking for growth in steps of 100; FreeExtra then gives
    // up the spare room and must not touch what is in use.
    a.SetSize(2, 100);
    a.FreeExtra();
    EXPECT_EQ(items(a), "5,0");
    CDWordArray b;
    b.Add(1);
    b.Add(2);
    // Append returns the index at which the added elements start, here the old size 2.
    EXPECT_EQ(a.Append(b), 2);
    EXPECT_EQ(items(a), "5,0,1,2");
    // The source moves while it is being read. From 5,0,1,2 the whole array goes in after the
    // first 5, followed by the shifted 0,1,2; reading the elements after the shift without care
    // would repeat the wrong ones.
    a.InsertAt(1, &a);  // an array into itself
    EXPECT_EQ(items(a), "5,5,0,1,2,0,1,2");
    b.Copy(a);
    EXPECT_EQ(items(b), "5,5,0,1,2,0,1,2");
    EXPECT_EQ(a.GetData()[4], 2u);
    a.RemoveAll();
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetData(), nullptr);
}

TEST(ArrayTest, ElementsThatOwnMemory) {
    CStringArray a;
    a.Add("first");
    a.Add(CString("second"));
    for (int i = 0; i < 40; ++i) a.Add(a[0]);  // the argument lives in the array while it grows
    EXPECT_EQ(a.GetSize(), 42);
    EXPECT_EQ(str(a[41]), "first");
    // The value is a reference to an element that this very insertion shifts, so it has to be
    // taken before anything moves. All three places must then read "second".
    a.InsertAt(1, a[1], 2);
    EXPECT_EQ(str(a[1]) + str(a[2]) + str(a[3]), "secondsecondsecond");
    // There are 44 elements by now, so removing 41 from index 3 on takes everything after the
    // first three.
    a.RemoveAt(3, 41);
    EXPECT_EQ(items(a), "first,second,second");
    a.SetAt(0, "x");
    const CStringArray& c = a;
    EXPECT_EQ(str(c.GetAt(0)), "x");
    EXPECT_TRUE(a.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_STREQ(a.GetRuntimeClass()->m_lpszClassName, "CStringArray");
}

// Array a has two elements and the others are empty, so index 2 is the first bad one in a and
// index 0 is already bad in the rest.
TEST(ArrayTest, BadIndexesThrow) {
    CByteArray a;
    a.SetSize(2);
    CWordArray w;
    CUIntArray u;
    CObArray o;
    CPtrArray p;
    // Each call is wrapped in a lambda so that thrown can run it and report the class of the
    // exception. The rows share the same arrays, so a call that changed one before throwing would
    // show in the check at the end. RemoveAt(1, 2) starts inside the array but would reach index
    // 2.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"GetAt(-1)", [&] { (void)a.GetAt(-1); }},
        {"GetAt(size)", [&] { (void)a.GetAt(2); }},
        {"operator[] on empty", [&] { (void)w[0]; }},
        {"SetAt(size)", [&] { a.SetAt(2, 1); }},
        {"ElementAt", [&] { (void)u.ElementAt(0); }},
        {"RemoveAt past the end", [&] { a.RemoveAt(1, 2); }},
        {"RemoveAt(-1)", [&] { a.RemoveAt(-1); }},
        {"RemoveAt with a negative count", [&] { a.RemoveAt(0, -1); }},
        {"InsertAt(-1)", [&] { a.InsertAt(-1, 1); }},
        {"InsertAt with count 0", [&] { a.InsertAt(0, 1, 0); }},
        {"InsertAt of NULL", [&] { a.InsertAt(0, static_cast<CByteArray*>(nullptr)); }},
        {"SetSize(-1)", [&] { a.SetSize(-1); }},
        {"SetAtGrow(-1)", [&] { o.SetAtGrow(-1, nullptr); }},
        {"Append to itself", [&] { p.Append(p); }},
    };
    for (const auto& [what, f] : cases) EXPECT_EQ(thrown(f), "CInvalidArgException") << what;
    // The count itself is positive and thus a valid argument, but at four bytes an element it is
    // more than can be allocated, hence the other exception.
    EXPECT_EQ(thrown([&] { u.SetSize(INTPTR_MAX / 2); }), "CMemoryException");
    EXPECT_EQ(items(a), "0,0");  // nothing changed
}

TEST(ListTest, WalkInsertFindRemove) {
    CStringList list;
    list.AddTail("b");
    list.AddTail("c");
    // The position returned here goes on naming "a" while elements are added around it, and the
    // inserts below depend on that.
    POSITION a = list.AddHead("a");
    EXPECT_EQ(forward(list), "a;b;c;");
    EXPECT_EQ(backward(list), "c;b;a;");
    list.InsertAfter(a, "a2");
    list.InsertBefore(a, "a0");
    // With a null position InsertBefore adds at the head and InsertAfter at the tail; neither
    // throws.
    list.InsertBefore(nullptr, "head");
    list.InsertAfter(nullptr, "tail");
    EXPECT_EQ(forward(list), "head;a0;a;a2;b;c;tail;");
    EXPECT_EQ(list.GetCount(), 7);
    EXPECT_EQ(str(list.GetAt(list.FindIndex(3))), "a2");
    // An index outside the list gives null instead of an exception, unlike a bad index into an
    // array.
    EXPECT_EQ(list.FindIndex(7), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);

    list.AddTail("b");
    POSITION first = list.Find("b");
    // The search starts after the given position, so it finds the second "b" and not the first one
    // again.
    POSITION second = list.Find("b", first);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(list.Find("b", second), nullptr);
    EXPECT_EQ(list.Find("zz"), nullptr);

    // Removing while walking: keep the position of the element before moving on.
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        // GetNext has already moved pos on when the element at here is removed, so the walk never
        // continues from a removed element. Lengths over 1 go: head, a0, a2 and tail.
        if (list.GetNext(pos).GetLength() > 1) list.RemoveAt(here);
    }
    EXPECT_EQ(forward(list), "a;b;c;b;");
    EXPECT_EQ(str(list.RemoveHead()), "a");
    EXPECT_EQ(str(list.RemoveTail()), "b");
    list.SetAt(list.GetHeadPosition(), "B");
    EXPECT_EQ(str(list.GetHead()) + str(list.GetTail()), "Bc");

    CStringList other;
    other.AddTail("x");
    other.AddTail("y");
    // The elements of the other list keep their order at the head, giving x;y and not y;x, and the
    // other list is unchanged, since it is added again at the tail.
    list.AddHead(&other);
    list.AddTail(&other);
    EXPECT_EQ(forward(list), "x;y;B;c;x;y;");
    // The copying must stop at what was the tail when it began; following the growing list would
    // never end. Six elements become twelve.
    list.AddTail(&list);  // a list onto itself doubles it
    EXPECT_EQ(list.GetCount(), 12);
    EXPECT_EQ(backward(list), "y;x;c;B;y;x;y;x;c;B;y;x;");
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    list.AddTail("again");
    EXPECT_EQ(forward(list), "again;");
}

// The positions kept here are one whose element was removed and one that belongs to another list.
// Neither is null, so the list has to recognise them as not its own.
TEST(ListTest, BadPositionsThrow) {
    CObList list(3);
    CObList other;
    CStringArray element;  // any object will do
    POSITION removed = list.AddTail(&element);
    POSITION kept = list.AddTail(&element);
    list.RemoveAt(removed);
    POSITION foreign = other.AddTail(&element);
    CPtrList empty;
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"GetHead of an empty list", [&] { (void)empty.GetHead(); }},
        {"GetTail of an empty list", [&] { (void)empty.GetTail(); }},
        {"RemoveHead of an empty list", [&] { (void)empty.RemoveHead(); }},
        {"RemoveTail of an empty list", [&] { (void)empty.RemoveTail(); }},
        {"GetNext(NULL)", [&] {
             // A variable is needed because GetNext takes the position by reference in order to
             // move it.
             POSITION pos = nullptr;
             (void)list.GetNext(pos);
         }},
        {"GetAt of a removed element", [&] { (void)list.GetAt(removed); }},
        {"RemoveAt of a removed element", [&] { list.RemoveAt(removed); }},
        {"GetPrev of another list's position", [&] {
             POSITION pos = foreign;
             (void)list.GetPrev(pos);
         }},
        {"InsertAfter another list's position", [&] { list.InsertAfter(foreign, nullptr); }},
        {"Find after another list's position", [&] { (void)list.Find(&element, foreign); }},
        {"AddTail of NULL", [&] { list.AddTail(static_cast<CObList*>(nullptr)); }},
        {"block size 0", [&] { CPtrList bad(0); }},
    };
    for (const auto& [what, f] : cases) EXPECT_EQ(thrown(f), "CInvalidArgException") << what;
    // Only the kept element remains and it is still reachable, so the refused calls changed
    // neither list.
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(kept), &element);
    EXPECT_EQ(other.GetCount(), 1);
}

// Shows the entries in the order the map hands them out, which the tests below rely on.
// GetNextAssoc fills in key and value and moves pos on, to null after the last entry. The pointers
// are printed as numbers.
std::string walk(const CMapWordToPtr& m) {
    std::string out;
    POSITION pos = m.GetStartPosition();
    while (pos != nullptr) {
        WORD key;
        void* value;
        m.GetNextAssoc(pos, key, value);
        out += std::to_string(key) + "=" + std::to_string(reinterpret_cast<uintptr_t>(value)) + ";";
    }
    return out;
}

std::string walk(const CMapStringToString& m) {
    std::string out;
    POSITION pos = m.GetStartPosition();
    while (pos != nullptr) {
        CString key, value;
        m.GetNextAssoc(pos, key, value);
        out += str(key) + "=" + str(value) + ";";
    }
    return out;
}

// Makes small numbers into pointers that are easy to tell apart in the output. They point at
// nothing and must not be dereferenced.
void* ptr(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(MapTest, WalkInBucketOrderNewestFirst) {
    // 17 buckets, bucket = (key >> 4) % 17: 0x00 in 0, 0x10 and 0x120 in 1, 0x20 in 2.
    CMapWordToPtr m;
    EXPECT_EQ(m.GetStartPosition(), nullptr);
    // 0x120 >> 4 is 18, and 18 % 17 is 1, the same bucket as 0x10. Being newer it comes first
    // there, so the walk gives 288 before 16, although 16 was added earlier.
    m.SetAt(0x10, ptr(1));
    m.SetAt(0x00, ptr(2));
    m.SetAt(0x120, ptr(3));
    m[0x20] = ptr(4);
    EXPECT_EQ(m.GetHashTableSize(), 17u);
    EXPECT_EQ(walk(m), "0=2;288=3;16=1;32=4;");
    m.SetAt(0x10, ptr(9));  // a new value keeps the entry's place
    EXPECT_EQ(walk(m), "0=2;288=3;16=9;32=4;");
    void* v = nullptr;
    EXPECT_TRUE(m.Lookup(0x120, v));
    EXPECT_EQ(v, ptr(3));
    EXPECT_FALSE(m.Lookup(0x30, v));
    // The first removal takes the newer entry out of the shared bucket and must leave 16 linked
    // behind it; the second finds nothing and returns false.
    EXPECT_TRUE(m.RemoveKey(0x120));
    EXPECT_FALSE(m.RemoveKey(0x120));
    EXPECT_EQ(walk(m), "0=2;16=9;32=4;");
    EXPECT_EQ(m.GetCount(), 3);

    // Strings hash as hash * 33 + byte: "a" 97 -> bucket 12, "b" 98 -> 13, "ab" 3299 -> 1.
    CMapStringToString s;
    s.SetAt("b", "2");
    s.SetAt("a", "1");
    s["ab"] = "3";
    EXPECT_EQ(walk(s), "ab=3;a=1;b=2;");
    CString value;
    EXPECT_TRUE(s.Lookup("a", value));
    EXPECT_EQ(str(value), "1");
    EXPECT_FALSE(s.Lookup("A", value));  // keys compare exactly
    // The map has to be emptied first, because InitHashTable throws on a map with entries.
    s.RemoveAll();
    s.InitHashTable(7);  // 97 % 7 = 6, 98 % 7 = 0, 3299 % 7 = 2
    s.SetAt("a", "1");
    s.SetAt("b", "2");
    s.SetAt("ab", "3");
    // The same three strings come out in another order, since it depends on the size of the table:
    // buckets 0, 2 and 6.
    EXPECT_EQ(walk(s), "b=2;ab=3;a=1;");
}

TEST(MapTest, TemplateAndRemovalWhileWalking) {
    CMap<CString, const CString&, int, int> m;
    // Operator[] adds the missing key instead of failing, so "new" is the fourth entry of the walk
    // below and adds 0 to the sum.
    EXPECT_EQ(m["new"], 0);  // made, value-initialised
    m["x"] = 1;
    m["y"] = 2;
    m["z"] = 3;
    POSITION pos = m.GetStartPosition();
    int sum = 0;
    while (pos != nullptr) {
        CString key;
        int value;
        m.GetNextAssoc(pos, key, value);
        sum += value;
        // The position already names the following entry by now, so the removal cannot break the
        // walk. The sum of 6 shows that no value was lost or counted twice.
        m.RemoveKey(key);  // the entry just returned may go
    }
    EXPECT_EQ(sum, 6);
    EXPECT_TRUE(m.IsEmpty());

    CMapStringToOb objects;
    CMapPtrToPtr pointers;
    CMapStringToPtr named;
    // The map holds a pointer to itself. The stored values are plain addresses of local objects,
    // and the lookups must return exactly those addresses.
    objects.SetAt("self", &objects);
    pointers.SetAt(&objects, &named);
    named.SetAt("p", &pointers);
    CObject* o = nullptr;
    void* p = nullptr;
    EXPECT_TRUE(objects.Lookup("self", o));
    EXPECT_EQ(o, &objects);
    EXPECT_TRUE(pointers.Lookup(&objects, p));
    EXPECT_EQ(p, &named);
    EXPECT_TRUE(named.Lookup("p", p));
    EXPECT_EQ(p, &pointers);
    EXPECT_STREQ(named.GetRuntimeClass()->m_lpszClassName, "CMapStringToPtr");
}

// Both maps get two entries so that a position can be moved past the first and still name a real
// one.
TEST(MapTest, BadPositionsThrow) {
    CMapWordToPtr m;
    m.SetAt(1, nullptr);
    m.SetAt(2, nullptr);
    POSITION start = m.GetStartPosition();
    WORD key;
    void* value;
    m.GetNextAssoc(start, key, value);  // start now names the next entry
    CMapWordToPtr other;
    other.SetAt(5, nullptr);
    other.SetAt(6, nullptr);
    POSITION foreign = other.GetStartPosition();
    WORD foreign_key;
    other.GetNextAssoc(foreign, foreign_key, value);  // foreign now names other's second entry
    // Were this null, the row for another map's position would only repeat the one for a null
    // position.
    ASSERT_NE(foreign, nullptr);
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"GetNextAssoc(NULL)", [&] {
             POSITION pos = nullptr;
             m.GetNextAssoc(pos, key, value);
         }},
        {"another map's position", [&] {
             POSITION pos = foreign;
             m.GetNextAssoc(pos, key, value);
         }},
        {"a removed entry's position", [&] {
             // The key read above is 1 or 2, depending on the walk order, so the other one is the
             // entry that start names. Removing it leaves that position without an entry.
             WORD next_key = key == 1 ? 2 : 1;
             m.RemoveKey(next_key);
             POSITION pos = start;
             m.GetNextAssoc(pos, key, value);
         }},
        {"the start of a map emptied since", [&] {
             CMapWordToPtr e;
             e.SetAt(1, nullptr);
             // Taken while the map still has its entry. Once that is gone, even the start position
             // must be refused.
             POSITION pos = e.GetStartPosition();
             e.RemoveKey(1);
             e.GetNextAssoc(pos, key, value);
         }},
        {"InitHashTable of a map with entries", [&] { m.InitHashTable(31); }},
        {"InitHashTable(0)", [&] { CMapPtrToPtr e; e.InitHashTable(0); }},
    };
    for (const auto& [what, f] : cases) EXPECT_EQ(thrown(f), "CInvalidArgException") << what;
    // One of the two entries was removed by a row above; the other is still there, so the refused
    // InitHashTable did not clear the map.
    EXPECT_EQ(m.GetCount(), 1);
}

}  // namespace

// The collection templates of the class library: CArray (a growable array), CList (a doubly linked
// list walked with POSITIONs) and CMap (a hash table walked with POSITIONs), with the helpers
// HashKey and CompareElements that a program may specialise for its own types.
//
// Decisions:
// - Bad arguments throw CInvalidArgException instead of touching memory: an index outside the array
//   (GetAt, SetAt, ElementAt, operator[], RemoveAt), a negative size or index, InsertAt with a count
//   below 1, Append of an array to itself, the head or tail of an empty list, a NULL list or array
//   argument, and a POSITION that is not one of the container's live elements (NULL, an element
//   already removed, an element of another container), as long as the container still holds the
//   memory of that element. A block size or hash table size below 1 throws too, as does
//   InitHashTable on a map that holds entries. Memory that cannot be had throws CMemoryException.
// - New array elements are value-initialised (0 for numbers and pointers), as the class library
//   zeroes them. An element passed by reference is copied before the array grows, so
//   a.Add(a[0]) is safe.
// - Lists and maps take their nodes from blocks of nBlockSize nodes (10 by default). A removed
//   node goes back to the container's free list; the blocks are given back only by RemoveAll and
//   by the destructor, so a POSITION of a removed element is recognised and refused until then.
// - CMap keeps 17 buckets unless InitHashTable says otherwise; the table is made at the first
//   insert. The bucket of a key is HashKey(key) % size; a new key goes to the front of its bucket.
//   GetNextAssoc walks the buckets in order and each bucket from its newest entry. HashKey of a
//   number or a pointer is its value shifted right by 4 bits; of a string the platform's
//   hash = hash * 33 + char over its bytes (taken as signed chars).
#pragma once

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "afx/exception.h"
#include "afx/object.h"
#include "afx/string.h"
#include "base/types.h"

struct POSITION__;
using POSITION = POSITION__*;
#define BEFORE_START_POSITION (reinterpret_cast<POSITION>(static_cast<intptr_t>(-1)))

template <class ARG_KEY>
inline UINT HashKey(ARG_KEY key) {
    using K = std::remove_cv_t<std::remove_reference_t<ARG_KEY>>;
    if constexpr (std::is_pointer_v<K>) {
        return static_cast<UINT>(reinterpret_cast<DWORD_PTR>(key) >> 4);
    } else {
        return static_cast<UINT>(static_cast<DWORD_PTR>(key) >> 4);
    }
}

namespace rwd::afx::detail {
inline UINT hash_string(const char* key) {
    UINT hash = 0;
    if (key == nullptr) return 0;
    while (*key != '\0') hash = (hash << 5) + hash + static_cast<UINT>(static_cast<int>(static_cast<signed char>(*key++)));
    return hash;
}
}  // namespace rwd::afx::detail

template <>
inline UINT HashKey<LPCSTR>(LPCSTR key) {
    return rwd::afx::detail::hash_string(key);
}
template <>
inline UINT HashKey<LPSTR>(LPSTR key) {
    return rwd::afx::detail::hash_string(key);
}
template <>
inline UINT HashKey<const CString&>(const CString& key) {
    return rwd::afx::detail::hash_string(key);
}
template <>
inline UINT HashKey<CString>(CString key) {
    return rwd::afx::detail::hash_string(key);
}

template <class TYPE, class ARG_TYPE>
inline BOOL CompareElements(const TYPE* pElement1, const ARG_TYPE* pElement2) {
    return *pElement1 == *pElement2;
}

namespace rwd::afx::detail {

// Nodes for lists and maps, handed out from blocks of a fixed number of nodes. A node has the
// members pNext (the free list's link while free) and pOwner (NULL while free).
template <class Node>
class NodePool {
public:
    explicit NodePool(INT_PTR nBlockSize) : block_size_(nBlockSize) {
        if (nBlockSize < 1) AfxThrowInvalidArgException();
    }
    ~NodePool() { release(); }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    Node* take() {
        if (free_ == nullptr) grow();
        Node* n = free_;
        free_ = n->pNext;
        return n;
    }
    void give(Node* n) {
        n->pOwner = nullptr;
        n->pNext = free_;
        free_ = n;
    }
    void release() {
        for (Node* b : blocks_) delete[] b;
        blocks_.clear();
        free_ = nullptr;
    }

private:
    void grow() {
        Node* block = nullptr;
        try {
            blocks_.reserve(blocks_.size() + 1);
            block = new Node[static_cast<size_t>(block_size_)];
        } catch (const std::bad_alloc&) {
            AfxThrowMemoryException();
        } catch (const std::length_error&) {
            AfxThrowMemoryException();
        }
        blocks_.push_back(block);
        for (INT_PTR i = block_size_; i > 0; --i) give(&block[i - 1]);
    }

    INT_PTR block_size_;
    std::vector<Node*> blocks_;
    Node* free_ = nullptr;
};

template <class T>
struct Storage {
    alignas(T) unsigned char bytes[sizeof(T)];
    T& get() { return *std::launder(reinterpret_cast<T*>(bytes)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(bytes)); }
};

}  // namespace rwd::afx::detail

// ---- CArray -----------------------------------------------------------------------------------

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
public:
    CArray() = default;
    ~CArray() override { reset(); }

    INT_PTR GetSize() const { return m_nSize; }
    INT_PTR GetCount() const { return m_nSize; }
    BOOL IsEmpty() const { return m_nSize == 0; }
    INT_PTR GetUpperBound() const { return m_nSize - 1; }
    // nGrowBy: how many elements to add when the array must grow (-1 keeps the current setting;
    // 0 lets the array choose, between 4 and 1024 after an eighth of its size).
    void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1);
    void FreeExtra();
    void RemoveAll() { SetSize(0, -1); }

    const TYPE& GetAt(INT_PTR nIndex) const { return m_pData[checked(nIndex)]; }
    TYPE& GetAt(INT_PTR nIndex) { return m_pData[checked(nIndex)]; }
    void SetAt(INT_PTR nIndex, ARG_TYPE newElement) { m_pData[checked(nIndex)] = newElement; }
    const TYPE& ElementAt(INT_PTR nIndex) const { return m_pData[checked(nIndex)]; }
    TYPE& ElementAt(INT_PTR nIndex) { return m_pData[checked(nIndex)]; }
    const TYPE& operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
    TYPE& operator[](INT_PTR nIndex) { return GetAt(nIndex); }
    const TYPE* GetData() const { return m_pData; }
    TYPE* GetData() { return m_pData; }

    // Stores at nIndex, growing the array when it is shorter.
    void SetAtGrow(INT_PTR nIndex, ARG_TYPE newElement);
    // The new element's index.
    INT_PTR Add(ARG_TYPE newElement);
    // The index of the first element appended.
    INT_PTR Append(const CArray& src);
    void Copy(const CArray& src);
    // nCount copies of newElement at nIndex (past the end: the array grows to reach it).
    void InsertAt(INT_PTR nIndex, ARG_TYPE newElement, INT_PTR nCount = 1);
    void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1);
    void InsertAt(INT_PTR nStartIndex, CArray* pNewArray);

protected:
    TYPE* m_pData = nullptr;
    INT_PTR m_nSize = 0;
    INT_PTR m_nMaxSize = 0;
    INT_PTR m_nGrowBy = 0;

private:
    size_t checked(INT_PTR nIndex) const {
        if (nIndex < 0 || nIndex >= m_nSize) AfxThrowInvalidArgException();
        return static_cast<size_t>(nIndex);
    }
    static TYPE* allocate(INT_PTR n) {
        try {
            return std::allocator<TYPE>().allocate(static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            AfxThrowMemoryException();
        } catch (const std::length_error&) {
            AfxThrowMemoryException();
        }
    }
    static void deallocate(TYPE* p, INT_PTR n) {
        if (p != nullptr) std::allocator<TYPE>().deallocate(p, static_cast<size_t>(n));
    }
    void reset() {
        std::destroy_n(m_pData, m_nSize);
        deallocate(m_pData, m_nMaxSize);
        m_pData = nullptr;
        m_nSize = m_nMaxSize = 0;
    }
    // Moves the elements into a buffer of nNewMax elements.
    void reallocate(INT_PTR nNewMax) {
        TYPE* p = allocate(nNewMax);
        std::uninitialized_move_n(m_pData, m_nSize, p);
        std::destroy_n(m_pData, m_nSize);
        deallocate(m_pData, m_nMaxSize);
        m_pData = p;
        m_nMaxSize = nNewMax;
    }
};

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::SetSize(INT_PTR nNewSize, INT_PTR nGrowBy) {
    if (nNewSize < 0) AfxThrowInvalidArgException();
    if (nGrowBy >= 0) m_nGrowBy = nGrowBy;
    if (nNewSize == 0) {
        reset();
        return;
    }
    if (static_cast<size_t>(nNewSize) > std::allocator_traits<std::allocator<TYPE>>::max_size(std::allocator<TYPE>()))
        AfxThrowMemoryException();
    if (nNewSize > m_nMaxSize) {
        INT_PTR grow = m_nGrowBy;
        if (grow == 0) grow = std::min<INT_PTR>(1024, std::max<INT_PTR>(4, m_nSize / 8));
        INT_PTR nNewMax = m_pData == nullptr ? std::max(nNewSize, m_nGrowBy)
                                             : (nNewSize < m_nMaxSize + grow ? m_nMaxSize + grow : nNewSize);
        reallocate(nNewMax);
    }
    if (nNewSize > m_nSize) {
        std::uninitialized_value_construct_n(m_pData + m_nSize, nNewSize - m_nSize);
    } else {
        std::destroy_n(m_pData + nNewSize, m_nSize - nNewSize);
    }
    m_nSize = nNewSize;
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::FreeExtra() {
    if (m_nSize == m_nMaxSize) return;
    if (m_nSize == 0) {
        reset();
        return;
    }
    reallocate(m_nSize);
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::SetAtGrow(INT_PTR nIndex, ARG_TYPE newElement) {
    if (nIndex < 0) AfxThrowInvalidArgException();
    TYPE value(newElement);  // newElement may live in this array
    if (nIndex >= m_nSize) SetSize(nIndex + 1, -1);
    m_pData[nIndex] = std::move(value);
}

template <class TYPE, class ARG_TYPE>
INT_PTR CArray<TYPE, ARG_TYPE>::Add(ARG_TYPE newElement) {
    INT_PTR nIndex = m_nSize;
    SetAtGrow(nIndex, newElement);
    return nIndex;
}

template <class TYPE, class ARG_TYPE>
INT_PTR CArray<TYPE, ARG_TYPE>::Append(const CArray& src) {
    if (this == &src) AfxThrowInvalidArgException();
    INT_PTR nOldSize = m_nSize;
    SetSize(m_nSize + src.m_nSize);
    std::copy_n(src.m_pData, src.m_nSize, m_pData + nOldSize);
    return nOldSize;
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::Copy(const CArray& src) {
    if (this == &src) return;
    SetSize(src.m_nSize);
    std::copy_n(src.m_pData, src.m_nSize, m_pData);
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::InsertAt(INT_PTR nIndex, ARG_TYPE newElement, INT_PTR nCount) {
    if (nIndex < 0 || nCount <= 0) AfxThrowInvalidArgException();
    TYPE value(newElement);  // newElement may live in this array
    if (nIndex >= m_nSize) {
        SetSize(nIndex + nCount, -1);
    } else {
        INT_PTR nOldSize = m_nSize;
        SetSize(m_nSize + nCount, -1);
        std::move_backward(m_pData + nIndex, m_pData + nOldSize, m_pData + nOldSize + nCount);
    }
    std::fill_n(m_pData + nIndex, nCount, value);
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::RemoveAt(INT_PTR nIndex, INT_PTR nCount) {
    if (nIndex < 0 || nCount < 0 || nIndex > m_nSize || nCount > m_nSize - nIndex) AfxThrowInvalidArgException();
    if (nCount == 0) return;
    std::move(m_pData + nIndex + nCount, m_pData + m_nSize, m_pData + nIndex);
    std::destroy_n(m_pData + m_nSize - nCount, nCount);
    m_nSize -= nCount;
}

template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::InsertAt(INT_PTR nStartIndex, CArray* pNewArray) {
    if (pNewArray == nullptr || nStartIndex < 0) AfxThrowInvalidArgException();
    if (pNewArray->GetSize() == 0) return;
    std::vector<TYPE> items(pNewArray->m_pData, pNewArray->m_pData + pNewArray->m_nSize);  // it may be this array
    InsertAt(nStartIndex, items[0], static_cast<INT_PTR>(items.size()));
    for (size_t i = 1; i < items.size(); ++i) m_pData[nStartIndex + static_cast<INT_PTR>(i)] = std::move(items[i]);
}

// ---- CList ------------------------------------------------------------------------------------

template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public CObject {
protected:
    struct CNode {
        CNode* pNext;
        CNode* pPrev;
        const void* pOwner;
        rwd::afx::detail::Storage<TYPE> value;
        TYPE& data() { return value.get(); }
    };

public:
    explicit CList(INT_PTR nBlockSize = 10) : m_pool(nBlockSize) {}
    ~CList() override { RemoveAll(); }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    TYPE& GetHead() { return head()->data(); }
    const TYPE& GetHead() const { return head()->data(); }
    TYPE& GetTail() { return tail()->data(); }
    const TYPE& GetTail() const { return tail()->data(); }
    TYPE RemoveHead();
    TYPE RemoveTail();
    POSITION AddHead(ARG_TYPE newElement) { return as_position(insert(nullptr, m_pNodeHead, newElement)); }
    POSITION AddTail(ARG_TYPE newElement) { return as_position(insert(m_pNodeTail, nullptr, newElement)); }
    void AddHead(CList* pNewList);
    void AddTail(CList* pNewList);
    void RemoveAll();

    POSITION GetHeadPosition() const { return as_position(m_pNodeHead); }
    POSITION GetTailPosition() const { return as_position(m_pNodeTail); }
    // The element at rPosition; rPosition moves to the next (previous) one, NULL past the end.
    TYPE& GetNext(POSITION& rPosition) {
        CNode* n = node(rPosition);
        rPosition = as_position(n->pNext);
        return n->data();
    }
    const TYPE& GetNext(POSITION& rPosition) const { return const_cast<CList*>(this)->GetNext(rPosition); }
    TYPE& GetPrev(POSITION& rPosition) {
        CNode* n = node(rPosition);
        rPosition = as_position(n->pPrev);
        return n->data();
    }
    const TYPE& GetPrev(POSITION& rPosition) const { return const_cast<CList*>(this)->GetPrev(rPosition); }
    TYPE& GetAt(POSITION position) { return node(position)->data(); }
    const TYPE& GetAt(POSITION position) const { return node(position)->data(); }
    void SetAt(POSITION pos, ARG_TYPE newElement) { node(pos)->data() = newElement; }
    void RemoveAt(POSITION position) { unlink(node(position)); }
    // NULL: at the head (InsertBefore) or the tail (InsertAfter).
    POSITION InsertBefore(POSITION position, ARG_TYPE newElement);
    POSITION InsertAfter(POSITION position, ARG_TYPE newElement);

    // The first element equal to searchValue after startAfter (from the head when NULL), or NULL.
    POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const;
    // The element at that index from the head, or NULL when there is none.
    POSITION FindIndex(INT_PTR nIndex) const;

protected:
    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    INT_PTR m_nCount = 0;

private:
    static POSITION as_position(const CNode* n) { return reinterpret_cast<POSITION>(const_cast<CNode*>(n)); }
    CNode* node(POSITION pos) const {
        CNode* n = reinterpret_cast<CNode*>(pos);
        if (n == nullptr || pos == BEFORE_START_POSITION || n->pOwner != this) AfxThrowInvalidArgException();
        return n;
    }
    CNode* head() const {
        if (m_pNodeHead == nullptr) AfxThrowInvalidArgException();
        return m_pNodeHead;
    }
    CNode* tail() const {
        if (m_pNodeTail == nullptr) AfxThrowInvalidArgException();
        return m_pNodeTail;
    }
    CNode* insert(CNode* pPrev, CNode* pNext, ARG_TYPE newElement) {
        CNode* n = m_pool.take();
        try {
            ::new (static_cast<void*>(n->value.bytes)) TYPE(newElement);
        } catch (...) {
            m_pool.give(n);
            throw;
        }
        n->pOwner = this;
        n->pPrev = pPrev;
        n->pNext = pNext;
        if (pPrev != nullptr) pPrev->pNext = n; else m_pNodeHead = n;
        if (pNext != nullptr) pNext->pPrev = n; else m_pNodeTail = n;
        ++m_nCount;
        return n;
    }
    void unlink(CNode* n) {
        if (n->pPrev != nullptr) n->pPrev->pNext = n->pNext; else m_pNodeHead = n->pNext;
        if (n->pNext != nullptr) n->pNext->pPrev = n->pPrev; else m_pNodeTail = n->pPrev;
        --m_nCount;
        std::destroy_at(&n->data());
        m_pool.give(n);
    }

    rwd::afx::detail::NodePool<CNode> m_pool;
};

template <class TYPE, class ARG_TYPE>
TYPE CList<TYPE, ARG_TYPE>::RemoveHead() {
    CNode* n = head();
    TYPE value(std::move(n->data()));
    unlink(n);
    return value;
}

template <class TYPE, class ARG_TYPE>
TYPE CList<TYPE, ARG_TYPE>::RemoveTail() {
    CNode* n = tail();
    TYPE value(std::move(n->data()));
    unlink(n);
    return value;
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::AddHead(CList* pNewList) {
    if (pNewList == nullptr) AfxThrowInvalidArgException();
    // From its tail, so that the elements keep their order; counted, since it may be this list.
    CNode* n = pNewList->m_pNodeTail;
    for (INT_PTR left = pNewList->m_nCount; left > 0; --left, n = n->pPrev) insert(nullptr, m_pNodeHead, n->data());
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::AddTail(CList* pNewList) {
    if (pNewList == nullptr) AfxThrowInvalidArgException();
    CNode* n = pNewList->m_pNodeHead;
    for (INT_PTR left = pNewList->m_nCount; left > 0; --left, n = n->pNext) insert(m_pNodeTail, nullptr, n->data());
}

template <class TYPE, class ARG_TYPE>
void CList<TYPE, ARG_TYPE>::RemoveAll() {
    for (CNode* n = m_pNodeHead; n != nullptr; n = n->pNext) std::destroy_at(&n->data());
    m_pNodeHead = m_pNodeTail = nullptr;
    m_nCount = 0;
    m_pool.release();
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::InsertBefore(POSITION position, ARG_TYPE newElement) {
    if (position == nullptr) return AddHead(newElement);
    CNode* n = node(position);
    return as_position(insert(n->pPrev, n, newElement));
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::InsertAfter(POSITION position, ARG_TYPE newElement) {
    if (position == nullptr) return AddTail(newElement);
    CNode* n = node(position);
    return as_position(insert(n, n->pNext, newElement));
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::Find(ARG_TYPE searchValue, POSITION startAfter) const {
    CNode* n = startAfter == nullptr ? m_pNodeHead : node(startAfter)->pNext;
    for (; n != nullptr; n = n->pNext) {
        if (CompareElements<TYPE>(&n->data(), &searchValue)) return as_position(n);
    }
    return nullptr;
}

template <class TYPE, class ARG_TYPE>
POSITION CList<TYPE, ARG_TYPE>::FindIndex(INT_PTR nIndex) const {
    if (nIndex < 0 || nIndex >= m_nCount) return nullptr;
    CNode* n = m_pNodeHead;
    while (nIndex-- > 0) n = n->pNext;
    return as_position(n);
}

// ---- CMap -------------------------------------------------------------------------------------

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
protected:
    struct CAssoc {
        CAssoc* pNext;
        UINT nHashValue;
        const void* pOwner;
        rwd::afx::detail::Storage<KEY> k;
        rwd::afx::detail::Storage<VALUE> v;
        KEY& key() { return k.get(); }
        VALUE& value() { return v.get(); }
    };

public:
    explicit CMap(INT_PTR nBlockSize = 10) : m_pool(nBlockSize) {}
    ~CMap() override { RemoveAll(); }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    BOOL Lookup(ARG_KEY key, VALUE& rValue) const;
    // The value of key, made (value-initialised) when the map has none.
    VALUE& operator[](ARG_KEY key);
    void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }
    BOOL RemoveKey(ARG_KEY key);
    void RemoveAll();

    // NULL for an empty map, else BEFORE_START_POSITION.
    POSITION GetStartPosition() const { return m_nCount == 0 ? nullptr : BEFORE_START_POSITION; }
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const;

    UINT GetHashTableSize() const { return m_nHashTableSize; }
    // Sets the number of buckets; only while the map is empty. bAllocNow: make the table now.
    void InitHashTable(UINT hashSize, BOOL bAllocNow = TRUE);

protected:
    CAssoc** m_pHashTable = nullptr;
    UINT m_nHashTableSize = 17;
    INT_PTR m_nCount = 0;

private:
    CAssoc* find(ARG_KEY key, UINT& nHashValue) const {
        nHashValue = HashKey<ARG_KEY>(key);
        if (m_pHashTable == nullptr) return nullptr;
        for (CAssoc* a = m_pHashTable[nHashValue % m_nHashTableSize]; a != nullptr; a = a->pNext) {
            if (a->nHashValue == nHashValue && CompareElements<KEY>(&a->key(), &key)) return a;
        }
        return nullptr;
    }
    void make_table() {
        try {
            m_pHashTable = new CAssoc*[m_nHashTableSize]();
        } catch (const std::bad_alloc&) {
            AfxThrowMemoryException();
        }
    }
    void destroy(CAssoc* a) {
        std::destroy_at(&a->value());
        std::destroy_at(&a->key());
        m_pool.give(a);
    }
    CAssoc* assoc(POSITION pos) const {
        CAssoc* a = reinterpret_cast<CAssoc*>(pos);
        if (a == nullptr || a->pOwner != this) AfxThrowInvalidArgException();
        return a;
    }

    rwd::afx::detail::NodePool<CAssoc> m_pool;
};

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
BOOL CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::Lookup(ARG_KEY key, VALUE& rValue) const {
    UINT hash;
    CAssoc* a = find(key, hash);
    if (a == nullptr) return FALSE;
    rValue = a->value();
    return TRUE;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
VALUE& CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::operator[](ARG_KEY key) {
    UINT hash;
    if (CAssoc* a = find(key, hash)) return a->value();
    if (m_pHashTable == nullptr) make_table();
    CAssoc* a = m_pool.take();
    try {
        ::new (static_cast<void*>(a->k.bytes)) KEY(key);
    } catch (...) {
        m_pool.give(a);
        throw;
    }
    try {
        ::new (static_cast<void*>(a->v.bytes)) VALUE();
    } catch (...) {
        std::destroy_at(&a->key());
        m_pool.give(a);
        throw;
    }
    a->pOwner = this;
    a->nHashValue = hash;
    CAssoc*& bucket = m_pHashTable[hash % m_nHashTableSize];
    a->pNext = bucket;
    bucket = a;
    ++m_nCount;
    return a->value();
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
BOOL CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::RemoveKey(ARG_KEY key) {
    if (m_pHashTable == nullptr) return FALSE;
    UINT hash = HashKey<ARG_KEY>(key);
    for (CAssoc** link = &m_pHashTable[hash % m_nHashTableSize]; *link != nullptr; link = &(*link)->pNext) {
        CAssoc* a = *link;
        if (a->nHashValue == hash && CompareElements<KEY>(&a->key(), &key)) {
            *link = a->pNext;
            --m_nCount;
            destroy(a);
            return TRUE;
        }
    }
    return FALSE;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::RemoveAll() {
    if (m_pHashTable != nullptr) {
        for (UINT b = 0; b < m_nHashTableSize; ++b) {
            for (CAssoc* a = m_pHashTable[b]; a != nullptr;) {
                CAssoc* next = a->pNext;
                std::destroy_at(&a->value());
                std::destroy_at(&a->key());
                a = next;
            }
        }
        delete[] m_pHashTable;
        m_pHashTable = nullptr;
    }
    m_nCount = 0;
    m_pool.release();
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
    CAssoc* a;
    if (rNextPosition == BEFORE_START_POSITION) {
        a = nullptr;
        for (UINT b = 0; m_pHashTable != nullptr && b < m_nHashTableSize && a == nullptr; ++b) a = m_pHashTable[b];
        if (a == nullptr) AfxThrowInvalidArgException();  // the map is empty
    } else {
        a = assoc(rNextPosition);
    }
    CAssoc* next = a->pNext;
    for (UINT b = a->nHashValue % m_nHashTableSize + 1; next == nullptr && b < m_nHashTableSize; ++b)
        next = m_pHashTable[b];
    rKey = a->key();
    rValue = a->value();
    rNextPosition = reinterpret_cast<POSITION>(next);
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::InitHashTable(UINT hashSize, BOOL bAllocNow) {
    if (hashSize == 0 || m_nCount != 0) AfxThrowInvalidArgException();
    delete[] m_pHashTable;
    m_pHashTable = nullptr;
    m_nHashTableSize = hashSize;
    if (bAllocNow) make_table();
}

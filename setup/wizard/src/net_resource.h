// One network resource (a browse-tree entry or a selected target) and the keyed collection the
// pages keep them in: insertion order, keys compared without case (so "\\nt1" after "\\NT1" is the
// same key and is refused, never a second entry).
#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/types.h"

namespace maintu {

struct clsNetRsrc {
    DWORD dwScope = 0, dwType = 0, dwDisplayType = 0, dwUsage = 0;
    std::string lpLocalname, lpRemotename, lpComment, lpProvider;
    std::string sUNCname, sInstalledDir;
    bool bInstallCI = false, bInstallMI = false;
};

// A character of a key as the keys compare it: tolower of the process's "C" locale (which the
// setup never changes), where only A to Z fold; written out, as it runs for every character of
// every path of the browse tree.
inline char KeyChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool SameKey(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return KeyChar(x) == KeyChar(y); });
}

// The key as SameKey compares it.
inline std::string FoldedKey(const std::string& key) {
    std::string folded(key);
    for (char& c : folded) c = KeyChar(c);
    return folded;
}

template <typename T>
class KeyedCollection {
public:
    // False (and nothing added) when the key is there already.
    bool Add(std::string key, T value) {
        if (!m_index.emplace(FoldedKey(key), m_items.size()).second) return false;
        m_items.emplace_back(std::move(key), std::move(value));
        return true;
    }
    bool Contains(const std::string& key) const { return Find(key) != nullptr; }
    const T* Find(const std::string& key) const {
        const auto it = m_index.find(FoldedKey(key));
        return it == m_index.end() ? nullptr : &m_items[it->second].second;
    }
    T* Find(const std::string& key) {
        return const_cast<T*>(static_cast<const KeyedCollection&>(*this).Find(key));
    }
    bool Remove(const std::string& key) {
        const auto it = m_index.find(FoldedKey(key));
        if (it == m_index.end()) return false;
        const size_t at = it->second;
        m_index.erase(it);
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(at));
        for (auto& [k, i] : m_index)
            if (i > at) --i;
        return true;
    }
    void Clear() {
        m_items.clear();
        m_index.clear();
    }
    // Room for `count` keys in all, made at once (a branch of many adds them one by one).
    void Reserve(size_t count) {
        m_items.reserve(count);
        m_index.reserve(count);
    }
    size_t Count() const { return m_items.size(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::pair<std::string, T>> m_items;   // in insertion order
    std::unordered_map<std::string, size_t> m_index;  // folded key -> place in m_items
};

// Whether a resource of that remote name is in the collection (without case, like its keys).
inline bool IsInCollection(const std::string& remoteName, const KeyedCollection<clsNetRsrc>& collection) {
    for (const auto& [key, r] : collection)
        if (SameKey(r.lpRemotename, remoteName)) return true;
    return false;
}

// The tree image of a display type ("domain", "server", "share", "network", "tree", "ndscontainer");
// none for another type (the page says "ERROR: Invalid display type!!!").
inline std::optional<std::string> NodeImageFor(DWORD displayType) {
    switch (displayType) {
    case 1: case 5: return std::string("domain");
    case 2: return std::string("server");
    case 3: case 9: return std::string("share");
    case 6: return std::string("network");
    case 10: return std::string("tree");
    case 11: return std::string("ndscontainer");
    default: return std::nullopt;
    }
}

}  // namespace maintu

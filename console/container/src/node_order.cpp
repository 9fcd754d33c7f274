// The order of nodes in the tree and the list: by name (numbered names in number order) or by status.
#include <string>

#include "views.h"

namespace {

// Decodes UTF-8 into code points so that names compare by character. The bytes C3 A9 give one
// continuation byte, 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
std::u32string Wide(const CString& text) {
    std::u32string out;
    const auto* s = reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(text));
    for (size_t i = 0; s[i];) {
        char32_t c = s[i];
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more) c &= 0x3F >> more;
        ++i;
        // A sequence cut short ends at the first byte that is not a continuation byte. The
        // terminating zero is such a byte, so the loop cannot run past the text.
        for (; more > 0 && (s[i] & 0xC0) == 0x80; --more, ++i) c = (c << 6) | (s[i] & 0x3F);
        out.push_back(c);
    }
    return out;
}

struct NameKey {
    std::u32string whole, stem;
    unsigned long number = 0;
};

// "Fan 12" gives stem "Fan" and number 12. "Fan 0", "Fan x1" and "Fan12" keep the whole name as
// stem and number 0.
NameKey KeyOf(const CQuorNode* node) {
    NameKey k;
    const QuorText name = node->m_displayName;
    k.whole = Wide(name ? *name : CString());
    k.stem = k.whole;
    const size_t space = k.whole.rfind(U' ');
    if (!k.whole.empty() && k.whole.back() >= U'0' && k.whole.back() <= U'9' && space != std::u32string::npos) {
        unsigned long n = 0;
        bool digits = true;
        for (size_t i = space + 1; i < k.whole.size(); ++i) {
            if (k.whole[i] < U'0' || k.whole[i] > U'9') {
                digits = false;
                break;
            }
            n = n * 10 + static_cast<unsigned long>(k.whole[i] - U'0');
        }
        if (digits && n != 0) {
            k.stem = k.whole.substr(0, space);
            k.number = n;
        }
    }
    return k;
}

bool HealthKind(const CQuorNode* n) { return (n->m_dwFlags.load() & 0x8009) == 0x8008; }

// "Fan 2" sorts before "Fan 10": the stems are equal, so 2 and 10 decide. Stems of different
// length fall back to the whole names.
int ByName(const CQuorNode* a, const CQuorNode* b) {
    const NameKey ka = KeyOf(a), kb = KeyOf(b);
    if (ka.stem.size() == kb.stem.size()) {
        if (const int c = ka.stem.compare(kb.stem)) return c < 0 ? -1 : 1;
        return ka.number < kb.number ? -1 : ka.number > kb.number ? 1 : 0;
    }
    const int c = ka.whole.compare(kb.whole);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// Null nodes go last, and nodes passing HealthKind go first in both orders. Lower status values
// come first, and equal ones fall through to the name.
int QuorCompareNodes(const CQuorNode* a, const CQuorNode* b, bool byStatus) {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    const bool ha = HealthKind(a), hb = HealthKind(b);
    if (ha != hb) return ha ? -1 : 1;
    if (byStatus) {
        const LONG sa = a->m_nStatus.load(), sb = b->m_nStatus.load();
        if (sa != sb) return sa < sb ? -1 : 1;
    }
    return ByName(a, b);
}

// Sort callback: the items' lParams must be node pointers, and a nonzero lParamSort selects the
// order by status.
int CALLBACK QuorCompareItems(LPARAM a, LPARAM b, LPARAM lParamSort) {
    return QuorCompareNodes(reinterpret_cast<const CQuorNode*>(a), reinterpret_cast<const CQuorNode*>(b), lParamSort != 0);
}

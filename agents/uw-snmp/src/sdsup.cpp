// The MIF-to-MIB mapping (sdsup.h).
#include "sdsup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "dmi/status.h"

// Keeps the table of MIB bases, each with the DMI components that serve it, and translates between
// SNMP identifiers and DMI component, group, attribute and keys. nextOidToSupport fills the table
// from the components' mapping groups; the look-ups then find the MIB whose base begins an
// identifier. extractDmiInfo and setInstanceInVarOid are the two directions of the translation,
// over the layout base, group, 1, attribute, component, keys. getNextValue finds where an
// identifier stands in that order and lets Walk ask DMI for the value after it. The table, the
// scan cursor and the cached key definitions share triples_lock.
std::vector<triple> triples;
// Recursive because the look-ups nest: getNextValue holds it through a whole walk, whose answer
// locks it again in find_base and in find_triple. A plain mutex would deadlock there.
std::recursive_mutex triples_lock;

namespace {

// The component id the scan last reached; nextOidToSupport goes on after it, and 0 starts from the
// beginning.
uint32_t g_cursor = 0;
void stderr_sink(const char* text) { std::fputs(text, stderr); }
void (*g_diag)(const char*) = &stderr_sink;

void diag(const std::string& text) { g_diag(text.c_str()); }

// A temporary handle for the mapping's own commands.
struct Temp {
    SLHandle* h = SLCreateHandle(0);
    ~Temp() { SLDestroyHandle(h); }
};

// The length field, not a terminating zero, says where a DMI_STRING ends; null gives an empty
// text.
std::string text_of(const DMI_STRING* s) { return s ? std::string(s->body, s->length) : std::string(); }

bool integer_type(uint32_t t) { return t == MIF_COUNTER || t == MIF_GAUGE || t == MIF_INTEGER; }
bool wide_type(uint32_t t) { return t == MIF_COUNTER64 || t == MIF_INTEGER64; }

// The DMI status of the handle's last command (1 when the command failed without one).
uint32_t status_of(SLHandle* h) { return SLCnfStatus(h) > 1 ? SLCnfStatus(h) : 1; }

// The key definitions (attribute id, type) of a group, kept per component and group: a walk asks
// for them at every step. Forgotten when components come or go.
std::map<std::pair<uint32_t, uint32_t>, std::vector<std::pair<uint32_t, uint32_t>>> g_key_defs;

// A failed listing is not cached, so the next call asks DMI again. An empty list is a valid
// result, cached like the others: the group has no keys.
bool key_definitions(uint32_t comp, uint32_t group, std::vector<std::pair<uint32_t, uint32_t>>& defs) {
    {
        std::lock_guard lock(triples_lock);
        auto it = g_key_defs.find({comp, group});
        if (it != g_key_defs.end()) {
            defs = it->second;
            return true;
        }
    }
    Temp t;
    if (!t.h || SLListGroup(t.h, comp, group) != 0) {
        char b[64];
        std::snprintf(b, sizeof b, "createKeyListFromOid ERROR 0x%x\n", t.h ? SLCnfStatus(t.h) : 0u);
        diag(b);
        return false;
    }
    defs.clear();
    if (SLKeyCount(t.h) > 0) {
        KeyList* k = SLCreateKeyList(t.h);  // more than ten keys: refused
        if (!k) return false;
        for (uint32_t i = 0; i < k->keyCount; ++i) defs.emplace_back(k->keyData[i].iAttributeId, k->keyData[i].iAttributeType);
        SLDeleteKeyList(k);
    }
    std::lock_guard lock(triples_lock);
    g_key_defs[{comp, group}] = defs;
    return true;
}

// A key list of the group's key definitions with values taken from `subids`; null with `why` set.
KeyList* keys_from(uint32_t comp, uint32_t group, const std::vector<uint32_t>& subids, int& why) {
    // Null with why 0 means a group without keys; null with why -1 means that the list could not
    // be built.
    why = 0;
    std::vector<std::pair<uint32_t, uint32_t>> defs;
    if (!key_definitions(comp, group, defs)) {
        why = -1;
        return nullptr;
    }
    if (defs.empty()) return nullptr;
    auto* k = static_cast<KeyList*>(SLCreateString(sizeof(KeyList)));
    if (!k) {
        why = -1;
        return nullptr;
    }
    k->iGroupId = group;
    for (uint32_t i = 0; i < defs.size(); ++i) {
        if (!integer_type(defs[i].second) && !wide_type(defs[i].second)) {
            diag("createKeyData, we do'nt handle string keys\n");
            SLDeleteKeyList(k);
            why = -1;
            return nullptr;
        }
        if (i >= subids.size()) {
            diag("CreateKeyListFromOid, key count mismatch\n");
            SLDeleteKeyList(k);
            why = -1;
            return nullptr;
        }
        // Eight bytes for either width: a 32-bit key uses the first four, a 64-bit key all of
        // them.
        void* v = SLCreateString(8);
        if (!v) {
            SLDeleteKeyList(k);
            why = -1;
            return nullptr;
        }
        std::memcpy(v, &subids[i], 4);  // a 64-bit key: the low word, the high word 0
        k->keyData[i] = {defs[i].first, defs[i].second, v};
        // The count rises as each slot is filled, so when a later round fails, SLDeleteKeyList
        // sees only slots that hold a value.
        k->keyCount = i + 1;
    }
    return k;
}

}  // namespace

void sdsup_set_diagnostics(void (*sink)(const char* text)) { g_diag = sink ? sink : &stderr_sink; }

// The cursor must go back together with the table: left high, it would make the next scan pass
// over the components just forgotten.
void sdsup_reset() {
    std::lock_guard lock(triples_lock);
    g_cursor = 0;
    triples.clear();
    g_key_defs.clear();
}

// Returns 2 for a new MIB, 1 when the component joined a known one, -1 for an empty name, -2 when
// the known MIB has another base, and -7 for a new name without a base.
int addToMibTable(const std::string& mibName, const OID* oid, uint32_t cid) {
    if (mibName.empty()) return -1;
    std::lock_guard lock(triples_lock);
    // The range covers every group of this component and no other component, so definitions cached
    // under the same id earlier cannot outlive it.
    g_key_defs.erase(g_key_defs.lower_bound({cid, 0}), g_key_defs.upper_bound({cid, UINT32_MAX}));
    // The MIB of exactly that name (a name that only begins the same is another MIB).
    for (triple& t : triples) {
        if (t.mibName != mibName) continue;
        if (oid && *oid != t.t_name) return -2;
        // Inserting at the upper bound keeps the list ascending. NextCidInTable and Walk search it
        // by halves and take its front as the lowest id.
        t.cList.insert(std::upper_bound(t.cList.begin(), t.cList.end(), cid), cid);
        return 1;
    }
    if (!oid) return -7;
    // A new MIB goes to the front, so where one base is a prefix of another, find_triple meets the
    // later addition first. The insertion also invalidates pointers into the table.
    triples.insert(triples.begin(), triple{*oid, mibName, {cid}});
    return 2;
}

// The MIB stays in the table even when its last component goes: its base is still recognised, and
// a walk in it ends at once.
void deleteFromMibTable(uint32_t cid) {
    std::lock_guard lock(triples_lock);
    g_key_defs.erase(g_key_defs.lower_bound({cid, 0}), g_key_defs.upper_bound({cid, UINT32_MAX}));
    for (triple& t : triples) {
        auto it = std::find(t.cList.begin(), t.cList.end(), cid);
        if (it != t.cList.end()) {
            t.cList.erase(it);
            return;
        }
    }
}

// Scans on from the cursor until a component brings a new MIB, and returns true for it; callers
// repeat until false. Components that only join a known MIB are added on the way without ending
// the call.
bool nextOidToSupport(const char* program) {
    const bool mibd = program && std::strcmp(program, "dmimibd") == 0;
    Temp t;
    if (!t.h) return false;
    DMI_STRING* cls = NewDmiString(kMifToMibClass);
    if (!cls) return false;
    bool added = false;
    for (int guard = 0; guard < 1 << 16; ++guard) {
        uint32_t cursor;
        {
            std::lock_guard lock(triples_lock);
            cursor = g_cursor;
        }
        if (SLListNextComponent(t.h, cls, cursor) != 0) break;
        const uint32_t cid = SLComponentId(t.h);
        // Ids must rise strictly; a repeated or lower one would send the scan round in circles.
        if (cid <= cursor) break;
        {
            std::lock_guard lock(triples_lock);
            // Stored before the mapping group is examined, so a component that turns out unusable
            // is passed over and not met again by the next call.
            g_cursor = cid;
        }
        uint32_t gid = 0;
        for (uint32_t i = 0; i < SLComponentGroupCount(t.h) && !gid; ++i) {
            const DMI_STRING* c = SLComponentGroupName(t.h, i);
            // Equal lengths first, so that strnicmp compares whole names, without regard to case,
            // and stays within the counted body.
            if (c && c->length == std::strlen(kMifToMibClass) && strnicmp(c->body, kMifToMibClass, c->length) == 0)
                gid = SLComponentGroupId(t.h, i);
        }
        if (!gid) {
            diag(mibd ? "Service Layer problem (1)\n" : "Cannot Get group id\n");
            continue;
        }
        if (SLGetAttribute(t.h, cid, gid, 2, nullptr) != 0 || !SLStringPtr(t.h)) continue;
        // Copied out before the same handle is used for the next command.
        const std::string oid_text = text_of(SLStringPtr(t.h));
        if (SLGetAttribute(t.h, cid, gid, 1, nullptr) != 0 || !SLStringPtr(t.h)) continue;
        const std::string name = text_of(SLStringPtr(t.h));
        const std::optional<OID> base = text2oid(oid_text + ".1");
        if (!base) {  // not an identifier: the component takes no part
            if (mibd) diag("Could not add  MIB entry (-2)\n");
            continue;
        }
        const int r = addToMibTable(name, &*base, cid);
        if (r == 2) {
            added = true;
            break;
        }
        if (r < 0 && mibd) diag("Could not add  MIB entry (" + std::to_string(r) + ")\n");
    }
    SLDeleteString(cls);
    return added;
}

// The result points into triples, so a caller must hold triples_lock from before the call until it
// is done with the pointer.
const triple* find_triple(const OID& oid) {
    std::lock_guard lock(triples_lock);
    for (const triple& t : triples)
        if (oid_is_prefix(t.t_name, oid)) return &t;
    return nullptr;
}

// Returns a copy, which stays usable after the lock is released.
std::optional<OID> find_base(const OID& oid) {
    std::lock_guard lock(triples_lock);
    const triple* t = find_triple(oid);
    return t ? std::optional<OID>(t->t_name) : std::nullopt;
}

bool IsCidValid(const OID& oid, uint32_t cid) {
    std::lock_guard lock(triples_lock);
    const triple* t = find_triple(oid);
    return t && std::find(t->cList.begin(), t->cList.end(), cid) != t->cList.end();
}

// With components 2, 5 and 9, the id 5 gives 9, 0 gives 2, and 9 gives 0, meaning none is left.
uint32_t NextCidInTable(const OID& oid, uint32_t cid) {
    std::lock_guard lock(triples_lock);
    const triple* t = find_triple(oid);
    if (!t) return 0;
    auto it = std::upper_bound(t->cList.begin(), t->cList.end(), cid);
    return it == t->cList.end() ? 0 : *it;
}

// After the base, 3.1.2.7.12 reads as group 3, attribute 2, component 7 and key 12. With rigid
// set, the component must also belong to this MIB's list. The caller owns the key list and frees
// it with SLDeleteKeyList.
int extractDmiInfo(const OID& oid, uint32_t* comp, uint32_t* group, uint32_t* attr, KeyList** keys, bool rigid) {
    if (comp) *comp = 0;
    if (group) *group = 0;
    if (attr) *attr = 0;
    if (keys) *keys = nullptr;
    const std::optional<OID> base = find_base(oid);
    if (!base) return -1;
    const size_t n = base->elements.size();
    const auto& e = oid.elements;
    if (e.size() > n && group) *group = e[n];
    if (e.size() > n + 2 && attr) *attr = e[n + 2];
    // Too short to name an instance, but the group and attribute found so far remain set for the
    // caller.
    if (e.size() < n + 4) return -1;
    if (comp) *comp = e[n + 3];
    if (rigid && !IsCidValid(oid, e[n + 3])) return -1;
    if (e.size() == n + 4) return 0;
    int why = 0;
    KeyList* k = keys_from(e[n + 3], e[n], std::vector<uint32_t>(e.begin() + static_cast<long>(n) + 4, e.end()), why);
    if (why) return -1;
    if (keys) *keys = k;
    else SLDeleteKeyList(k);
    return 0;
}

// The reverse of extractDmiInfo: group 3, attribute 2, component 7 and key 12 become
// base.3.1.2.7.12. The incoming oid serves only to find the base.
int setInstanceInVarOid(OID& oid, uint32_t comp, uint32_t group, uint32_t attr, const KeyList* keys) {
    const std::optional<OID> base = find_base(oid);
    if (!base) return -1;
    std::vector<uint32_t> e = base->elements;
    e.insert(e.end(), {group, 1, attr, comp});
    for (uint32_t i = 0; keys && i < keys->keyCount && i < kSLMaxKeys; ++i) {
        const auto& d = keys->keyData[i];
        uint32_t lo = 0, hi = 0;
        if (integer_type(d.iAttributeType)) {
            // The bits are copied, not converted: a key of -1 becomes 4294967295, and keys_from
            // turns that back into the same four bytes.
            std::memcpy(&lo, d.pAttributeValue, 4);
        } else if (wide_type(d.iAttributeType)) {
            std::memcpy(&lo, d.pAttributeValue, 4);
            std::memcpy(&hi, static_cast<const uint8_t*>(d.pAttributeValue) + 4, 4);
            if (hi) return -1;  // a key past 32 bits has no sub-identifier
        } else {
            return -1;  // string keys have no identifier
        }
        e.push_back(lo);
    }
    // Replaced only once every key has been accepted, so a failure leaves the caller's identifier
    // as it was.
    oid.elements = std::move(e);
    return 0;
}

// Moves the identifier just past its MIB, so that a walk continues with whatever follows: under
// the base 1.3.6.1.5 it becomes 1.3.6.1.6.
void setOutOfRangeOid(OID& oid) {
    const std::optional<OID> base = find_base(oid);
    auto& e = oid.elements;
    if (base) {
        e = base->elements;
    } else if (e.size() >= 4) {
        e.resize(e.size() - 3);
    } else {
        return;
    }
    // The last sub-identifier one up; one that cannot go up carries into the one before it.
    while (!e.empty() && e.back() == UINT32_MAX) e.pop_back();
    // For example, 1.3.4294967295 first loses its last element and then becomes 1.4.
    if (!e.empty()) ++e.back();
}

// Turns a DMI status into an SNMP error status: 2 noSuchName, 3 badValue, 4 readOnly, 5 genErr for
// the rest. get_next_func takes noSuchName as the end of this MIB, not as an error.
int MapErrorCode(uint32_t s) {
    switch (s) {
    case 256:
    case 258:
    case 260:
    case 263:
    case 264:
    case 266:
    case 65544: return 2;
    case 257: return 3;
    case 262: return 4;
    default: return 5;
    }
}

// Returns 0 for a status that only means nothing was found here, so the walk tries the next place;
// another status comes back unchanged and ends the walk. The set differs from MapErrorCode's: 258
// and 263 end the walk although they map to noSuchName.
uint32_t AbnormalError(uint32_t s) {
    switch (s) {
    case 256:
    case 260:
    case 264:
    case 266:
    case 269:
    case 271:
    case 65544: return 0;
    default: return s;
    }
}

// Folds ASCII letters only, whatever the locale. Null sorts before any text, and two nulls are
// equal.
int strnicmp(const char* a, const char* b, size_t n) {
    if (!a || !b) return a == b ? 0 : !a ? -1 : 1;
    for (size_t i = 0; i < n; ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        const int x = lower(static_cast<unsigned char>(a[i])), y = lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}

// ---- the get-next walk ---------------------------------------------------------------------------------

namespace {

// Where a walk enters, from the innermost move to the outermost; run falls through from the entry
// step to the later ones.
enum class Step { Key, Component, Attribute, Group };

// One get-next search. On success oid, the caller's own, has been rewritten and the handle still
// holds the row from which the caller reads the value.
struct Walk {
    OID& oid;
    SLHandle* h;
    OID base;
    std::vector<uint32_t> cids;  // the triple's components

    // Whether the row the handle holds begins with attribute a.
    bool holds(uint32_t a) const { return SLRowAttributeCount(h) > 0 && SLRowAttributeId(h, 0) == a; }

    // The answer: the value the handle's row begins with.
    int answer(uint32_t c, uint32_t g) {
        KeyList* k = SLCreateKeyList(h);
        const bool keyed = SLKeyCount(h) > 0;
        // A keyed row without a key list is a failure; a null list is fine only for a group
        // without keys.
        const int r = keyed && !k ? -1 : setInstanceInVarOid(oid, c, g, SLRowAttributeId(h, 0), k);
        SLDeleteKeyList(k);
        if (r != 0) {  // a row the identifiers cannot name (string keys): the MIB ends here for SNMP
            oid = base;
            setOutOfRangeOid(oid);
            return -1;
        }
        return 0;
    }

    // A failed command: quiet (go on, 0) or the status that ends the walk.
    uint32_t failed() const { return AbnormalError(status_of(h)); }

    // Returns 0 with an answer, -1 past the end of the MIB, or the DMI status that stopped it. The
    // order is that of SNMP tables: all rows of one attribute through all components, then the
    // next attribute, then the next group.
    int run(Step step, uint32_t g, uint32_t a, uint32_t c, KeyList* k) {
        // Attributes and groups are taken from the lowest component; 0, for a MIB without
        // components, skips both steps.
        const uint32_t c1 = cids.empty() ? 0 : cids.front();
        const uint32_t from = a ? a - 1 : 0;  // rows from attribute a on
        if (step == Step::Key) {
            int r;
            bool keyless = false;
            if (k) {
                r = SLGetNextRow(h, c, g, from, k);
            } else if (SLListGroup(h, c, g) == 0 && SLKeyCount(h) == 0) {
                // A group without keys has one row per component, and the identifier already named
                // it, so the search moves to the next component.
                keyless = true;
                r = 0;
            } else {
                r = SLGetFirstRow(h, c, g, from, nullptr);
            }
            if (!keyless) {
                // A row may begin with a later attribute when this one is missing: asked for 3, it
                // may begin with 5. Answering with that would skip attribute 3 of the remaining
                // components.
                if (r == 0 && holds(a)) return answer(c, g);
                if (r != 0)
                    if (uint32_t s = failed()) return static_cast<int>(s);
            }
            step = Step::Component;
        }
        if (step == Step::Component) {
            // The upper bound works whether or not c is still listed, and c = 0 starts with the
            // first component.
            for (auto it = std::upper_bound(cids.begin(), cids.end(), c); it != cids.end(); ++it) {
                if (SLGetFirstRow(h, *it, g, from, nullptr) == 0) {
                    if (holds(a)) return answer(*it, g);
                } else if (uint32_t s = failed()) {
                    return static_cast<int>(s);
                }
            }
            step = Step::Attribute;
        }
        if (step == Step::Attribute && c1) {
            // Passing a itself instead of from asks for what comes after it: with components 2 and
            // 5, the last row of attribute 2 in component 5 is followed by attribute 3 in
            // component 2.
            if (SLGetFirstRow(h, c1, g, a, nullptr) == 0 && SLRowAttributeCount(h) > 0) return answer(c1, g);
            // The status is tested first because a command may succeed with an empty row; failed()
            // would turn that into status 1 and end the walk.
            if (SLCnfStatus(h) > 1)
                if (uint32_t s = failed()) return static_cast<int>(s);
        }
        // The next groups of the first component, each from its first row's first attribute.
        for (uint32_t at = g; c1 && SLListNextGroup(h, c1, at) == 0;) {
            const uint32_t next = SLGroupId(h);
            // A group id that does not move on would repeat the loop forever.
            if (next == 0 || next == at) break;
            at = next;
            if (SLGetFirstRow(h, c1, next, 0, nullptr) == 0) {
                if (SLRowAttributeCount(h) > 0) return answer(c1, next);
            } else if (uint32_t s = failed()) {
                return static_cast<int>(s);
            }
        }
        if (c1 && SLCnfStatus(h) > 1)
            if (uint32_t s = failed()) return static_cast<int>(s);
        oid = base;
        setOutOfRangeOid(oid);
        return -1;
    }
};

}  // namespace

int getNextValue(OID& oid, SLHandle* h) {
    if (!h) return DMIERR_NO_RESPONSE_BUFFER;
    // Held for the whole walk, DMI commands included, because t points into the table.
    std::lock_guard lock(triples_lock);
    const triple* t = find_triple(oid);
    bool before = false;
    if (!t) {
        // Before a MIB: its first value. The nearest MIB after the identifier.
        for (const triple& x : triples)
            if (oid_cmp(x.t_name, oid) > 0 && (!t || oid_cmp(x.t_name, t->t_name) < 0)) t = &x;
        if (!t) return -1;
        before = true;
        // Needed because answer finds the base again from oid, which so far lies outside every
        // MIB.
        oid = t->t_name;  // the answer is written under this MIB's base
    }
    Walk w{oid, h, t->t_name, t->cList};
    const size_t n = t->t_name.elements.size();
    const std::vector<uint32_t> e = before ? std::vector<uint32_t>(t->t_name.elements) : oid.elements;
    // At the base itself or before it, the first group of the lowest component comes next.
    if (e.size() <= n) return w.run(Step::Group, 0, 0, 0, nullptr);
    const uint32_t g = e[n];
    // Only the group is named, so the whole group is still ahead: attribute 0 leads to its first
    // attribute.
    if (e.size() == n + 1 || e[n + 1] == 0) return w.run(Step::Attribute, g, 0, 0, nullptr);
    // The arc after the group is always 1 in this layout, so a higher one lies past the group's
    // last value.
    if (e[n + 1] > 1) return w.run(Step::Group, g, 0, 0, nullptr);
    if (e.size() == n + 2) return w.run(Step::Attribute, g, 0, 0, nullptr);
    const uint32_t a = e[n + 2];
    if (e.size() == n + 3) return w.run(Step::Component, g, a, 0, nullptr);
    const uint32_t c = e[n + 3];
    // The component has gone or never belonged here; its keys mean nothing, and the next higher
    // component takes over.
    if (std::find(t->cList.begin(), t->cList.end(), c) == t->cList.end())
        return w.run(Step::Component, g, a, c, nullptr);
    // Stays null when the identifier ends at the component; run then tells a group without keys
    // from one whose first row is still to come.
    KeyList* k = nullptr;
    if (e.size() > n + 4) {
        int why = 0;
        k = keys_from(c, g, std::vector<uint32_t>(e.begin() + static_cast<long>(n) + 4, e.end()), why);
    }
    const int r = w.run(Step::Key, g, a, c, k);
    SLDeleteKeyList(k);
    return r;
}

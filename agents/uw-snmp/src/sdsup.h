// The MIF-to-MIB mapping both subagents share: the table of MIB subtrees built from the components'
// mapping groups (class "ORVIK|MIFTOMIB|1.0"), the translation between object identifiers and DMI
// addresses, the get-next walk and the DMI-to-SNMP error mapping.
//
// Identifier of a DMI value (base = a triple's t_name, n sub-identifiers):
//   base . group . 1 . attribute . component . key1 . key2 ...   (integer keys only)
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sl.h"
#include "smux/snmp.h"

inline constexpr const char* kMifToMibClass = "ORVIK|MIFTOMIB|1.0";

// One MIB: its base identifier (attribute 2's text + ".1"), its name, its components (ascending; an
// id may appear twice).
struct triple {
    OID t_name;
    std::string mibName;
    std::vector<uint32_t> cList;
};

// The table, newest MIB first, and its lock (held for every insertion, removal and walk).
extern std::vector<triple> triples;
extern std::recursive_mutex triples_lock;

// Diagnostics of the mapping: the program's standard error by default (the subagents send them to
// their log after daemonising).
void sdsup_set_diagnostics(void (*sink)(const char* text));

// Adds the next component (after the persistent cursor) with a mapping group; true when a new MIB
// was made. `program` chooses the diagnostics' wording: "dmimibd" or "dmialertd".
bool nextOidToSupport(const char* program);
// Resets the cursor (tests, and a subagent that rebuilds its table).
void sdsup_reset();

// 2 a new triple, 1 the component joined the MIB of that exact name, -1 an empty name, -2 the name is
// known with another identifier, -7 an unknown name and no identifier.
int addToMibTable(const std::string& mibName, const OID* oid, uint32_t componentId);
// Removes the first entry of that id from the first triple that holds it.
void deleteFromMibTable(uint32_t componentId);

// The triple whose base is a prefix of the identifier in whole sub-identifiers (the first in table
// order), or null. The table lock must be held while the pointer is used.
const triple* find_triple(const OID& oid);
std::optional<OID> find_base(const OID& oid);
bool IsCidValid(const OID& oid, uint32_t componentId);
// The next larger component id of the matching triple, 0 at the end.
uint32_t NextCidInTable(const OID& oid, uint32_t componentId);

// The DMI address of an identifier; 0 or -1. keyList is made (a pool KeyList) when key
// sub-identifiers follow the component; the caller deletes it. rigid: the component must be in the
// triple.
int extractDmiInfo(const OID& oid, uint32_t* componentId, uint32_t* groupId, uint32_t* attributeId,
                   KeyList** keyList, bool rigid);
// Writes group, attribute, component and integer keys after the matching base; -1 when no triple
// matches or a key is not an integer.
int setInstanceInVarOid(OID& oid, uint32_t componentId, uint32_t groupId, uint32_t attributeId, const KeyList* keys);
// Makes the identifier lie just past its MIB: the base's last sub-identifier plus one (with no
// matching base, the sub-identifier four from the end), cut after it.
void setOutOfRangeOid(OID& oid);

// The next value after `oid` in the MIB it lies in (or, before every MIB, in the first one after it).
// 0: `oid` is the next value's identifier and `h` holds its row (SLRowAttributePtr(h, 0) is the value);
// -1: the end of that MIB (`oid` is then just past it); a DMI status > 0: the walk failed.
int getNextValue(OID& oid, SLHandle* h);

// DMI status -> SNMP error status: noSuchName 2, badValue 3, readOnly 4, genErr 5.
int MapErrorCode(uint32_t dmiStatus);
// 0 for the statuses that end a get-next walk quietly, else the status.
uint32_t AbnormalError(uint32_t dmiStatus);
// Case-insensitive comparison of at most n characters; null sorts first, a shorter string first.
int strnicmp(const char* a, const char* b, size_t n);

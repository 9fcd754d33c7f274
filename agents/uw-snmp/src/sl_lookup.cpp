// The lookup module of the wrapper library (dmialertd only): names to ids and back, counted strings,
// MIF installation and the installed MIF's version.
#include <cstdlib>
#include <cstring>
#include <string>

#include "sl.h"

namespace {

constexpr uint32_t kLookupHandle = 2048;

// A temporary handle for one lookup.
struct Temp {
    SLHandle* h = SLCreateHandle(kLookupHandle);
    ~Temp() { SLDestroyHandle(h); }
};

std::string text(const DMI_STRING* s) { return s ? std::string(s->body, s->length) : std::string(); }

// Walks a list with its "next" command from id 0; the id of the first entry whose text `field` gives
// equals `name` exactly, 0 when none.
template <class Next, class Id, class Field>
uint32_t find(const char* name, Next next, Id id, Field field) {
    if (!name) return 0;
    Temp t;
    if (!t.h) return 0;
    uint32_t at = 0;
    for (int guard = 0; guard < 1 << 20 && next(t.h, at) == 0; ++guard) {
        const uint32_t found = id(t.h);
        if (found == 0 || found == at) break;  // no progress: the provider's list ended
        if (IsExactMatch(field(t.h), name)) return found;
        at = found;
    }
    return 0;
}

char* name_of(const DMI_STRING* s) { return s ? NewCString(s) : nullptr; }

}  // namespace

uint32_t SLMapComponentNameToId(const char* name) {
    return find(
        name, [](SLHandle* h, uint32_t at) { return SLListNextComponent(h, nullptr, at); }, SLComponentId,
        SLComponentName);
}

uint32_t SLMapGroupNameToId(uint32_t comp, const char* name) {
    return find(
        name, [comp](SLHandle* h, uint32_t at) { return SLListNextGroup(h, comp, at); }, SLGroupId, SLGroupName);
}

uint32_t SLMapClassNameToId(uint32_t comp, const char* classString) {
    return find(
        classString, [comp](SLHandle* h, uint32_t at) { return SLListNextGroup(h, comp, at); }, SLGroupId,
        SLGroupClassName);
}

uint32_t SLMapAttributeNameToId(uint32_t comp, uint32_t group, const char* name) {
    return find(
        name, [comp, group](SLHandle* h, uint32_t at) { return SLListNextAttribute(h, comp, group, at); },
        SLAttributeId, SLAttributeName);
}

char* SLMapComponentIdToName(uint32_t comp) {
    Temp t;
    return t.h && SLListComponent(t.h, nullptr, comp) == 0 ? name_of(SLComponentName(t.h)) : nullptr;
}

char* SLMapGroupIdToName(uint32_t comp, uint32_t group) {
    Temp t;
    return t.h && SLListGroup(t.h, comp, group) == 0 ? name_of(SLGroupName(t.h)) : nullptr;
}

char* SLMapAttributeIdToName(uint32_t comp, uint32_t group, uint32_t attr) {
    Temp t;
    return t.h && SLListAttribute(t.h, comp, group, attr) == 0 ? name_of(SLAttributeName(t.h)) : nullptr;
}

int SLInstallMIF(SLHandle* h, const char* fileName) {
    if (!h || !fileName) return 1;
    // The MIF folder is a setting; without it, or with a path longer than the original's 256-byte
    // buffer holds, nothing is installed.
    const char* dir = std::getenv("UXDMIPATH");
    if (!dir || !*dir) return 1;
    const std::string path = std::string(dir) + "/" + fileName;
    if (path.size() >= 256) return 1;
    return SLCiInstallData(h, 0, path.c_str());
}

int SLGetInstalledMIFVersion(SLHandle* h, const char* componentName, float* version) {
    if (!h || !componentName || !version) return 1;
    const uint32_t comp = SLMapComponentNameToId(componentName);
    if (!comp) return 1;
    const uint32_t group = SLMapClassNameToId(comp, "DMTF|ComponentID|001");
    if (!group) return 1;
    const uint32_t attr = SLMapAttributeNameToId(comp, group, "Version");
    if (!attr || SLGetAttribute(h, comp, group, attr, nullptr) != 0) return 1;
    const DMI_STRING* s = SLStringPtr(h);
    if (!s) return 1;
    const std::string t = text(s);
    char* end = nullptr;
    const float v = std::strtof(t.c_str(), &end);
    if (end == t.c_str()) return 1;
    *version = v;
    return 0;
}

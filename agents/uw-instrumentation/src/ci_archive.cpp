/*
 * Keeps attribute values of the daemon in a table of a separate DMI component and finds them again
 * by owner key, value key and name. Open must succeed first: it registers, finds or installs the
 * component, and normally caches its rows. Read then answers from that cache, while Write goes to
 * the provider row by row at m_nextRow and leaves the cache as it is. Open sets m_nextRow back to
 * 1, so rows are identified by the order of the writes. A component in the old format stays until
 * PurgeData has dealt with its values and deletes it.
 */
#include "ci_archive.h"

#include <cstdlib>
#include <cstring>

#include "ci_attribute.h"
#include "ci_component.h"
#include "dmi/ci.h"
#include "dmi/status.h"
#include "dmi/util.h"

namespace {

using rwd::dmi::Owned;

constexpr DmiId kIndexAttribute = 10;
constexpr DmiId kNameAttribute = 7;

// The value column a value key selects: bits 28-31 (current format) or 27-30 (old format).
uint32_t selector(int32_t valueKey, bool oldFormat) {
    // The value key 0x20000001 gives 2 in the current format; in the old format 0x10000001 gives
    // the same 2.
    return (static_cast<uint32_t>(valueKey) >> (oldFormat ? 27 : 28)) & 0xF;
}

const DmiAttributeData* attribute(const DmiAttributeValues* row, DmiId id) {
    for (DmiUnsigned i = 0; row && i < row->size; ++i)
        if (row->list[i].id == id) return &row->list[i];
    return nullptr;
}

// A missing or non-integer attribute reads as 0. PurgeData uses this to recognise an old row that
// was never filled.
int32_t integer_of(const DmiAttributeValues* row, DmiId id) {
    const DmiAttributeData* a = attribute(row, id);
    return a && a->data.type == MIF_INTEGER ? a->data.value.integer : 0;
}

// The stored name's bytes without the zero that its size counts.
std::string_view name_of(const DmiAttributeValues* row) {
    const DmiAttributeData* a = attribute(row, kNameAttribute);
    if (!a || a->data.type != MIF_OCTETSTRING || !a->data.value.octetstring) return {};
    const DmiOctetString* s = a->data.value.octetstring;
    if (s->size == 0) return {};
    // The view points into the row and is valid only as long as the row is.
    return {reinterpret_cast<const char*>(s->body), s->size - 1};
}

// "2.81" -> 281: the decimal text times 100, truncated; -1 when it is no number.
int version_hundredths(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    int whole = 0, digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        // Stops long digit strings before the multiplications here and at the end can overflow.
        if (whole > 100000) return -1;
        whole = whole * 10 + (text[i] - '0');
    }
    int fraction = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        // Two places are taken in every case: "2.8" gives 280 because the missing digit counts as
        // 0, and "2.815" gives 281.
        for (int k = 0; k < 2; ++k) {
            fraction *= 10;
            if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                fraction += text[i++] - '0';
                ++digits;
            }
        }
    } else {
        fraction = 0;
    }
    // Digits on both sides of the point count, so ".5" gives 50 while a lone "." gives -1.
    return digits ? whole * 100 + fraction : -1;
}

}  // namespace

std::string daemon_mif_path(const char* file) {
    const char* dir = std::getenv("UXDMIPATH");
    if (!dir) return std::string("./") + file;
    // A relative or empty directory gives an empty path, which install_mif_file refuses without
    // calling the provider.
    if (dir[0] != '/') return {};
    return std::string(dir) + "/" + file;
}

bool install_mif_file(DmiHandle handle, std::string path, DmiId* compId) {
    *compId = 0;
    if (path.empty()) return false;
    // The daemon works in the machine's "/": a name relative to it is handed to the provider as the
    // machine path it stands for.
    if (path.rfind("./", 0) == 0) path.erase(0, 1);
    Owned<DmiFileDataList> files(DmiNewFileDataList(1, nullptr, nullptr));
    if (!files) return false;
    files->list[0].fileType = DMI_MIF_FILE_NAME;
    files->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(path.size()), path.data(), nullptr, nullptr);
    DmiStringList* errors = nullptr;
    const DmiErrorStatus st = ::DmiAddComponent(handle, files.get(), compId, &errors);
    Owned<DmiStringList> e(errors);
    // Clears whatever id the failed call may have left, because Open takes a non-zero m_compId for
    // a known component.
    if (st) *compId = 0;
    return st == DMIERR_NO_ERROR;
}

CIMIFArchive& CIMIFArchive::archive() {
    static CIMIFArchive* a = new CIMIFArchive;  // lives as long as the process: rows may store at exit
    return *a;
}

// The cache owns its rows. Pointers that Read handed out, and views from name_of, end here.
void CIMIFArchive::FreeRows(RowCache& cache) {
    for (DmiAttributeValues* r : cache) DmiFreeAttributeValues(r, nullptr);
    cache.clear();
}

// After this the next Open starts from nothing: it registers, searches the component list and
// loads the rows again.
void CIMIFArchive::Reset() {
    Close();
    FreeRows(m_rows);
    FreeRows(m_oldRows);
    m_connection = 0;
    m_compId = m_oldCompId = m_archGrpId = m_oldGrpId = 0;
    m_existing = false;
    m_action = 0;
    m_nextRow = 1;
}

// The component ids and cached rows stay, so the next Open registers again but does not search for
// a component it already knows.
void CIMIFArchive::Close() {
    if (m_dhHandle) ::DmiUnregister(m_dhHandle);
    m_dhHandle = 0;
}

int CIMIFArchive::CheckNewArchiveMIFVersion(DmiId compId) {
    if (!m_dhHandle) return 0;
    DmiDataUnion* v = nullptr;
    if (::DmiGetAttribute(m_dhHandle, compId, 1, 3, nullptr, &v) != DMIERR_NO_ERROR) return 0;
    Owned<DmiDataUnion> value(v);
    if (!v || v->type != MIF_DISPLAYSTRING || !v->value.string) return 0;
    // "2.81" gives 281 and passes, "2.80" gives 280 and counts as the old format. A version that
    // cannot be read also gives 0.
    return version_hundredths(rwd::dmi::text_of(v->value.string)) > 280 ? 1 : 0;
}

bool CIMIFArchive::FindTableGroup(DmiId compId, DmiId& groupId) {
    groupId = 0;
    DmiClassNameList* list = nullptr;
    if (::DmiListClassNames(m_dhHandle, 0, compId, &list) != DMIERR_NO_ERROR) return false;
    Owned<DmiClassNameList> l(list);
    const size_t prefix = std::strlen(kArchiveClassPrefix);
    for (DmiUnsigned i = 0; list && i < list->size; ++i) {
        const std::string_view cls = rwd::dmi::text_of(list->list[i].className);
        // Only the start of the class name is compared, and the first group that matches is taken.
        if (cls.compare(0, prefix, kArchiveClassPrefix) == 0 && cls.size() >= prefix) {
            groupId = list->list[i].id;
            return true;
        }
    }
    return false;
}

void CIMIFArchive::LoadRows(DmiId compId, DmiId groupId, DmiUnsigned attributes, RowCache& cache) {
    FreeRows(cache);
    // Rows are fetched by index from 1 until one fails or the cache is full, so a gap ends the
    // loading. The cache entry at position i is therefore table row i + 1, which PurgeData depends
    // on.
    for (int32_t index = 1; cache.size() < kCacheRows; ++index) {
        Owned<DmiMultiRowRequest> request(DmiNewMultiRowRequest(1, nullptr, nullptr));
        if (!request) return;
        DmiRowRequest& r = request->list[0];
        r.compId = compId;
        r.groupId = groupId;
        r.requestMode = DMI_UNIQUE;
        r.keyList = DmiNewAttributeValues(1, nullptr, nullptr);
        r.ids = DmiNewAttributeIds(attributes, nullptr, nullptr);
        if (!r.keyList || !r.ids) return;
        r.keyList->list[0].id = kIndexAttribute;
        r.keyList->list[0].data.type = MIF_INTEGER;
        r.keyList->list[0].data.value.integer = index;
        // Asks for attributes 1 up to the given count: 6 for the old format, 7 for the current
        // one, where 7 is the name.
        for (DmiUnsigned a = 0; a < attributes; ++a) r.ids->list[a] = a + 1;
        DmiMultiRowData* reply = nullptr;
        const DmiErrorStatus st = ::DmiGetMultiple(m_dhHandle, request.get(), &reply);
        Owned<DmiMultiRowData> rows(reply);
        if (st != DMIERR_NO_ERROR || !reply || reply->size == 0 || !reply->list[0].values) return;
        // The reply is freed at the end of this pass, so the cache needs a copy of its own.
        DmiAttributeValues* copy = DmiDupAttributeValues(reply->list[0].values, nullptr, nullptr);
        if (!copy) return;
        cache.push_back(copy);
    }
}

int CIMIFArchive::Open() {
    // Done before any early return, so a store that follows Open starts again at the first row
    // even if the handle was still usable.
    m_nextRow = 1;
    DmiErrorStatus st = 0;
    const uint64_t connection = rwd::dmi::ci::local_connection(&st);
    if (!connection) return 0;
    if (connection != m_connection) {
        // A new connection to the provider: the old handle meant nothing to it.
        m_dhHandle = 0;
        m_connection = connection;
    }
    // Known and still registered: usable as it is (the row cache is not reloaded).
    if (m_compId && m_dhHandle && m_archGrpId) return 1;
    if (!m_dhHandle) {
        if (::DmiRegister(&m_dhHandle) != DMIERR_NO_ERROR) {
            m_dhHandle = 0;
            return 0;
        }
        (void)DmiGetDefaultMemDsc();
    }
    if (!m_compId) {
        DmiComponentList* list = nullptr;
        if (::DmiListComponents(m_dhHandle, DMI_FIRST, 0, 0, 0, 1, &list) != DMIERR_NO_ERROR) {
            Close();
            return 0;
        }
        Owned<DmiComponentList> l(list);
        for (DmiUnsigned i = 0; list && i < list->size; ++i) {
            if (rwd::dmi::text_of(list->list[i].name) != kArchiveComponentName) continue;
            const DmiId id = list->list[i].id;
            // Both formats carry the same component name, and only the version tells them apart.
            // The first component of each kind is used.
            if (CheckNewArchiveMIFVersion(id)) {
                if (!m_compId) m_compId = id;
            } else if (!m_oldCompId) {
                m_oldCompId = id;
            }
        }
        // An old-format component: its rows are read now. It is deleted only once its values were
        // carried over into the new one (PurgeData), so a failed install or migration loses nothing.
        if (m_oldCompId) {
            if (!FindTableGroup(m_oldCompId, m_oldGrpId)) {
                m_oldCompId = 0;
                Close();
                return 0;
            }
            LoadRows(m_oldCompId, m_oldGrpId, 6, m_oldRows);
        }
        // Recorded before the installation below, so it tells whether a current component was
        // already there.
        m_existing = m_compId != 0;
        if (!m_compId && !install_mif_file(m_dhHandle, daemon_mif_path("bbinstdprst.mif"), &m_compId)) {
            Close();
            return 0;
        }
    }
    // Also run for a component known from an earlier Open. On failure the group id stays 0, which
    // makes Read and Write do nothing.
    if (!FindTableGroup(m_compId, m_archGrpId)) {
        m_archGrpId = 0;
        Close();
        return 0;
    }
    // While an old component is replaced the new one holds nothing worth loading yet.
    if (!m_action && !m_oldCompId) LoadRows(m_compId, m_archGrpId, 7, m_rows);
    return 1;
}

int CIMIFArchive::Read(int32_t ownerKey, int32_t valueKey, std::string_view name, int flags,
                       DmiAttributeData*& value) {
    value = nullptr;
    if (!m_archGrpId || !m_dhHandle) return 0;
    // Bit 31 does not take part in the choice: the System Control settings were always stored under
    // keys with it set (their values in the integer column), and are read back from there.
    const uint32_t column = selector(valueKey, false) & 0x7;
    // The columns 0 to 3 are attributes 3 to 6: integer, 64-bit integer, string and date. The key
    // 0x80000005 gives 8, which the mask turns into 0, hence attribute 3.
    if (column > 3) return 0;
    for (DmiAttributeValues* row : m_rows) {
        // Only the keys named in flags are compared; with no flag set, the first cached row
        // matches.
        if ((flags & MATCH_OWNER) && integer_of(row, 1) != ownerKey) continue;
        if ((flags & MATCH_VALUE) && integer_of(row, 2) != valueKey) continue;
        if ((flags & MATCH_NAME) && name_of(row) != name) continue;
        // The first matching row decides: if it lacks the column, the search ends without trying
        // later rows.
        for (DmiUnsigned i = 0; i < row->size; ++i)
            if (row->list[i].id == 3 + column) {
                // Points into the cache, so the caller must not free it or keep it past the next
                // reload.
                value = &row->list[i];
                return 1;
            }
        return 0;
    }
    return 0;
}

// Sets one attribute of the row whose index is m_nextRow, so that number must not move until all
// attributes of the row are written.
DmiErrorStatus CIMIFArchive::SetValue(DmiId attributeId, const DmiDataUnion& value) {
    Owned<DmiAttributeValues> keys(DmiNewAttributeValues(1, nullptr, nullptr));
    if (!keys) return DMIERR_OUT_OF_MEMORY;
    keys->list[0].id = kIndexAttribute;
    keys->list[0].data.type = MIF_INTEGER;
    keys->list[0].data.value.integer = m_nextRow;
    return ::DmiSetAttribute(m_dhHandle, m_compId, m_archGrpId, attributeId, DMI_SET, keys.get(), &value);
}

int CIMIFArchive::Write(int32_t ownerKey, int32_t valueKey, std::string_view name, DmiAttributeData* value,
                        int freeValue) {
    // Takes over the value before the first return, so a value given away is freed on every path.
    Owned<DmiAttributeData> owned(freeValue ? value : nullptr);
    if (!value || !m_archGrpId || !m_dhHandle) return 0;
    // The column of the value's type, and the value as that column's type.
    DmiDataUnion column{};
    DmiId columnId = 0;
    Owned<DmiString> text;
    // The column follows the value's type here, but Read takes it from the value key. The key's
    // selector must therefore be 0 for integers, 1 for 64-bit integers, 2 for strings and 3 for
    // dates, or the value is not found again.
    switch (value->data.type) {
    case MIF_COUNTER: case MIF_GAUGE: case MIF_INTEGER:
        columnId = 3;
        column.type = MIF_INTEGER;
        column.value.integer = value->data.value.integer;
        break;
    case MIF_COUNTER64: case MIF_INTEGER64:
        columnId = 4;
        column.type = MIF_INTEGER64;
        column.value.integer64 = value->data.value.integer64;
        break;
    case MIF_OCTETSTRING: case MIF_DISPLAYSTRING: {
        columnId = 5;
        std::string bytes;
        if (value->data.type == MIF_DISPLAYSTRING) {
            bytes = std::string(rwd::dmi::text_of(value->data.value.string));
        } else if (const DmiOctetString* o = value->data.value.octetstring) {
            bytes.assign(reinterpret_cast<const char*>(o->body), o->size);
            // The column holds display strings, so the bytes end at the first zero: "ab", a zero
            // and "c" is stored as "ab".
            bytes.resize(std::strlen(bytes.c_str()));
        }
        text.reset(DmiNewString(bytes.c_str(), nullptr, nullptr));
        if (!text) return 0;
        column.type = MIF_DISPLAYSTRING;
        // Only borrowed: text is declared outside the switch so that the string lives until
        // SetValue has used it.
        column.value.string = text.get();
        break;
    }
    case MIF_DATE:
        if (!value->data.value.date) return 0;
        columnId = 6;
        column = value->data;
        break;
    default: return 0;
    }
    DmiDataUnion owner{};
    owner.type = MIF_INTEGER;
    owner.value.integer = ownerKey;
    DmiDataUnion key{};
    key.type = MIF_INTEGER;
    key.value.integer = valueKey;
    // The name with a terminating zero that its size counts.
    std::string stored(name);
    // A name of 13 bytes is stored with size 14, and name_of takes the extra byte off again, so
    // Read compares equal names.
    Owned<DmiOctetString> nameBytes(
        DmiNewOctetString(static_cast<DmiUnsigned>(stored.size() + 1), stored.c_str(), nullptr, nullptr));
    if (!nameBytes) return 0;
    DmiDataUnion nameValue{};
    nameValue.type = MIF_OCTETSTRING;
    nameValue.value.octetstring = nameBytes.get();
    // The keys and the name go first and the value last; the first error skips the remaining
    // attributes.
    DmiErrorStatus st = SetValue(1, owner);
    if (!st) st = SetValue(2, key);
    if (!st) st = SetValue(kNameAttribute, nameValue);
    if (!st) st = SetValue(columnId, column);
    // Advances after an error too, so one failed value does not shift the rows of those that
    // follow.
    ++m_nextRow;
    return static_cast<int>(st);
}

int CIMIFArchive::PurgeData() {
    if (!m_dhHandle || !m_compId) return 0;
    if (!FindTableGroup(m_compId, m_archGrpId)) return 0;
    // Loaded here because Open skips this while an old component is being replaced, and Write does
    // not update the cache.
    LoadRows(m_compId, m_archGrpId, 7, m_rows);
    if (!m_oldCompId) return 0;
    bool carried = false;
    // Old and new rows are paired by position alone, so nothing is carried over unless both tables
    // have the same number of rows.
    if (!m_oldRows.empty() && m_oldRows.size() == m_rows.size()) {
        size_t i = 0;
        m_nextRow = 1;
        // Leading string rows of the new table have no counterpart in the old one.
        while (i + 1 < m_rows.size() && selector(integer_of(m_rows[i], 2), false) == 2) {
            // Both counters move together, since cache position i is table row i + 1.
            ++i;
            ++m_nextRow;
        }
        // With three leading string rows skipped, old row 1 goes into new row 4, old row 2 into
        // new row 5, and so on.
        for (size_t k = 0; i < m_rows.size() && k < m_oldRows.size(); ++i, ++k) {
            const DmiAttributeValues* now = m_rows[i];
            const DmiAttributeValues* old = m_oldRows[k];
            const int32_t key = integer_of(now, 2);
            const uint32_t sel = selector(key, false);
            const DmiAttributeData* value = attribute(old, 3 + selector(integer_of(old, 2), true));
            // An old row that never held a value has nothing to carry over.
            const bool empty = integer_of(old, 1) == 0 && integer_of(old, 2) == 0;
            // The selectors must agree, because otherwise a value would land in a column that Read
            // does not look at for this key.
            if (empty || sel != selector(integer_of(old, 2), true) || !value) {
                ++m_nextRow;  // the new row stays as it is
                continue;
            }
            // The new row keeps its own keys and name and takes only the old value. Write moves
            // m_nextRow itself, and the final 0 leaves the value with m_oldRows, which still owns
            // it.
            Write(integer_of(now, 1), key, name_of(now), const_cast<DmiAttributeData*>(value), 0);
        }
        carried = true;
    }
    FreeRows(m_oldRows);
    // The values were carried (or could not be paired): the old component goes now.
    ::DmiDeleteComponent(m_dhHandle, m_oldCompId);
    m_oldCompId = m_oldGrpId = 0;
    // A result of 1 means that the tables were paired, even if some rows were left as they were.
    return carried ? 1 : 0;
}

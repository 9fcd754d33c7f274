// The persistent data of the daemon: values a manager set (thresholds and the like) kept as key/value
// rows in a second DMI component, "Orvik Corporation, BBINSTD Persistant Data", that the provider
// stores. CIMIFArchive reads and writes that component's table; the group rows take part through
// OPER_PERSISTDATA, reading their values back in load mode and writing them in store mode.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dmi/types.h"

// What a row sees of the archive.
class CIArchive {
public:
    // Flags of Read: which conditions a stored row must meet (every group passes all three).
    enum { MATCH_OWNER = 1, MATCH_VALUE = 2, MATCH_NAME = 4, MATCH_ALL = 7 };

    // 1 and a pointer into the archive's cache to the stored value (the column that bits 28-31 of the
    // value key select), or 0 when no row matches or the selector is above 3. `name` is the owner's
    // name as bytes, without a terminating zero.
    virtual int Read(int32_t ownerKey, int32_t valueKey, std::string_view name, int flags,
                     DmiAttributeData*& value) = 0;
    // Writes the value into the next row of the table (the row index then advances); the DMI status
    // of the writes (the first that failed), or 0 and nothing written for a type no column holds.
    // With freeValue 1 the record is freed afterwards.
    virtual int Write(int32_t ownerKey, int32_t valueKey, std::string_view name, DmiAttributeData* value,
                      int freeValue) = 0;
    virtual int IsStoring() = 0;

protected:
    ~CIArchive() = default;
};

inline constexpr char kArchiveComponentName[] = "Orvik Corporation, BBINSTD Persistant Data";
inline constexpr char kArchiveClassPrefix[] = "Orvik|Baseboard Persistent Data|";

class CIMIFArchive final : public CIArchive {
public:
    static constexpr size_t kCacheRows = 500;

    // The process's archive.
    static CIMIFArchive& archive();

    void SetActionFlag(int storing) { m_action = storing ? 1 : 0; }
    // 1 when the archive can be used. The first open finds (or installs) the component, and in load
    // mode loads the row cache; later opens only start the row index at 1 again, unless the
    // management handle was lost (a failed open, or a new connection to the provider), in which case
    // the component is looked up again.
    int Open();
    int Read(int32_t ownerKey, int32_t valueKey, std::string_view name, int flags,
             DmiAttributeData*& value) override;
    int Write(int32_t ownerKey, int32_t valueKey, std::string_view name, DmiAttributeData* value,
              int freeValue) override;
    int IsStoring() override { return m_action; }
    // After the first store pass: carries the values of an old-format component over into the new
    // one (rows paired by position), then deletes the old component. 1 when values were carried.
    int PurgeData();
    // 1 when the component's version (group 1, attribute 3, a decimal text) is above 2.80.
    int CheckNewArchiveMIFVersion(DmiId compId);
    // Withdraws the management registration (the component id is kept).
    void Close();
    // Whether the first store pass must run: the archive was new, or an old one is being replaced.
    bool NeedsStore() const { return !m_existing || m_oldCompId != 0; }

    // Forgets everything (a new process; tests).
    void Reset();
    DmiId componentId() const { return m_compId; }
    DmiId oldComponentId() const { return m_oldCompId; }
    size_t cachedRows() const { return m_rows.size(); }

private:
    using RowCache = std::vector<DmiAttributeValues*>;
    bool FindTableGroup(DmiId compId, DmiId& groupId);
    void LoadRows(DmiId compId, DmiId groupId, DmiUnsigned attributes, RowCache& cache);
    DmiErrorStatus SetValue(DmiId attributeId, const DmiDataUnion& value);
    static void FreeRows(RowCache& cache);

    int m_nextRow = 1;
    bool m_existing = false;
    int m_action = 0;
    DmiHandle m_dhHandle = 0;
    DmiId m_compId = 0;
    DmiId m_oldCompId = 0;
    DmiId m_archGrpId = 0;
    DmiId m_oldGrpId = 0;
    uint64_t m_connection = 0;  // the connection to the provider the handle belongs to (local_connection)
    RowCache m_rows, m_oldRows;
};

// The path of a MIF of the daemon: "$UXDMIPATH/<file>", or "./<file>" when UXDMIPATH is unset; empty
// when UXDMIPATH is relative (the administrator names the MIF folder by an absolute path).
std::string daemon_mif_path(const char* file);
// Installs the MIF at `path` (file type 2). True with the new component's id.
bool install_mif_file(DmiHandle handle, std::string path, DmiId* compId);

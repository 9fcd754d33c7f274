// The journal of accepted sets: a set that changes a persisted value is appended here, and made
// durable, before the manager hears that it was accepted. The persistent-data timer still stores in
// batches a while after the last change; what it stored is folded out of the journal. At start the
// journal's sets are applied again after the stored values are loaded and before the component
// registers, so a daemon killed within the timer's countdown loses no acknowledged set.
//
// The file: /var/opt/bbinstd/sets.journal of the machine (under its file-system root; folder 0700,
// file 0600). Records, appended with one write each and synchronised (fdatasync) before the set
// answers: "RWJ1", the body's length (u32, little-endian), the body (group id, attribute id, the
// keys and the value in the DMI binary codec), the body's length again. A record that is not whole
// (the daemon died during its write) ends the replay and is cut off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dmi/types.h"
#include "dmi/util.h"

class CISetJournal {
public:
    struct Entry {
        DmiId group = 0;
        DmiId attribute = 0;
        rwd::dmi::Owned<DmiAttributeValues> keys;  // null for a scalar group
        rwd::dmi::Owned<DmiAttributeData> value;
    };

    // The journal of the current machine; none (every call does nothing) when the process runs on
    // no site.
    static CISetJournal& journal();
    explicit CISetJournal(std::filesystem::path file) : m_file(std::move(file)) {}
    ~CISetJournal();

    // Appends one accepted set and makes it durable; false (with one log line) when it could not.
    bool Append(DmiId group, DmiId attribute, const DmiAttributeValues* keys, const DmiAttributeData* value);
    // The whole records in order; a torn last record is cut off the file.
    std::vector<Entry> Read();
    // What a store that begins now holds: the records so far.
    uint64_t Mark();
    // Drops the records up to `mark` (stored), keeping those appended since.
    void Fold(uint64_t mark);
    const std::filesystem::path& file() const { return m_file; }

private:
    bool open_locked();

    std::filesystem::path m_file;
    std::mutex m_lock;
    int m_fd = -1;
    uint64_t m_size = 0;  // bytes of whole records
};

/*
 * Keeps accepted sets in an append-only file until the regular store has taken them over. Append
 * encodes a set, writes it between two copies of its length and synchronises it before reporting
 * success; Read decodes the records for replay. A store calls Mark before it begins and Fold with
 * that mark once it has succeeded, which removes the records it covers. One lock guards the
 * descriptor and m_size, the end of the last whole record, where the next append goes.
 */
#include "ci_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/syslog.h"
#include "dmi/codec.h"
#include "site/site.h"

namespace {

constexpr char kMagic[4] = {'R', 'W', 'J', '1'};
constexpr size_t kMaxBody = 1u << 20;

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t get_u32(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(p[i])) << (8 * i);
    return v;
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string read_file(int fd) {
    std::string all;
    char buf[65536];
    off_t at = 0;
    for (;;) {
        // Reading by offset leaves the file position alone, so the next append still lands at the
        // end.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return all;
}

// The length of the whole records at the start of `all`.
size_t whole_records(const std::string& all) {
    size_t at = 0;
    // 12 bytes frame a record: the magic and two lengths of 4 each. A body of 20 bytes makes a
    // record of 32.
    while (all.size() - at >= 12) {
        if (std::memcmp(all.data() + at, kMagic, 4) != 0) break;
        const uint32_t len = get_u32(all.data() + at + 4);
        // The size is checked before the closing length is read, in 64 bits so that the sum cannot
        // wrap.
        if (len > kMaxBody || all.size() - at - 8 < uint64_t{len} + 4) break;
        if (get_u32(all.data() + at + 8 + len) != len) break;
        at += 12 + len;
    }
    return at;
}

}  // namespace

CISetJournal& CISetJournal::journal() {
    static CISetJournal* j = [] {
        std::filesystem::path file;
        try {
            // If the site cannot be determined the path stays empty, which turns the journal off.
            file = rwd::site::current_machine().fs() / "var" / "opt" / "bbinstd" / "sets.journal";
        } catch (const std::exception&) {
        }
        return new CISetJournal(file);  // lives as long as the process: components store at exit
    }();
    return *j;
}

CISetJournal::~CISetJournal() {
    if (m_fd >= 0) ::close(m_fd);
}

// The caller holds m_lock. The file is opened and trimmed at first use; later calls return at
// once.
bool CISetJournal::open_locked() {
    if (m_fd >= 0) return true;
    if (m_file.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(m_file.parent_path(), ec);
    ::chmod(m_file.parent_path().c_str(), 0700);
    m_fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) return false;
    ::fchmod(m_fd, 0600);
    // Whole records only: a record torn by a crash is cut off, so that appends follow the last
    // whole one.
    m_size = whole_records(read_file(m_fd));
    if (::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0 || ::lseek(m_fd, static_cast<off_t>(m_size), SEEK_SET) < 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

bool CISetJournal::Append(DmiId group, DmiId attribute, const DmiAttributeValues* keys, const DmiAttributeData* value) {
    std::vector<uint8_t> body;
    rwd::dmi::codec::Writer w(body);
    w.u32(group);
    w.u32(attribute);
    rwd::dmi::codec::write(w, keys);
    rwd::dmi::codec::write(w, value);
    std::lock_guard g(m_lock);
    if (m_file.empty()) return true;  // no site: nothing to keep
    if (!w.ok() || body.size() > kMaxBody || !open_locked()) {
        uw::syslog(LOG_ERR, "The set of group %u attribute %u could not be journalled \n", group, attribute);
        return false;
    }
    std::string record(kMagic, 4);
    put_u32(record, static_cast<uint32_t>(body.size()));
    record.append(reinterpret_cast<const char*>(body.data()), body.size());
    put_u32(record, static_cast<uint32_t>(body.size()));
    // m_size still marks the old end here and moves on only after the sync, so a failed append can
    // be cut back to it.
    if (!write_all(m_fd, record) || ::fdatasync(m_fd) != 0) {
        // Whatever part of the record was written is cut off again.
        if (::ftruncate(m_fd, static_cast<off_t>(m_size)) == 0) ::lseek(m_fd, static_cast<off_t>(m_size), SEEK_SET);
        uw::syslog(LOG_ERR, "The set of group %u attribute %u could not be journalled \n", group, attribute);
        return false;
    }
    m_size += record.size();
    return true;
}

std::vector<CISetJournal::Entry> CISetJournal::Read() {
    std::vector<Entry> entries;
    std::lock_guard g(m_lock);
    if (!open_locked()) return entries;
    const std::string all = read_file(m_fd);
    size_t at = 0;
    while (at + 12 <= m_size) {
        const uint32_t len = get_u32(all.data() + at + 4);
        rwd::dmi::codec::Reader r(reinterpret_cast<const uint8_t*>(all.data() + at + 8), len);
        Entry e;
        DmiAttributeValues* keys = nullptr;
        DmiAttributeData* value = nullptr;
        r.u32(e.group);
        r.u32(e.attribute);
        rwd::dmi::codec::read(r, &keys, nullptr);
        // Entry takes ownership before the decoding result is checked, so a partly read record is
        // freed as well.
        e.keys.reset(keys);
        rwd::dmi::codec::read(r, &value, nullptr);
        e.value.reset(value);
        // A record that does not decode completely, or has no value, is skipped while those after
        // it are still returned.
        if (r.ok() && r.at_end() && e.value) entries.push_back(std::move(e));
        at += 12 + len;
    }
    return entries;
}

uint64_t CISetJournal::Mark() {
    std::lock_guard g(m_lock);
    return m_size;
}

// A mark is a byte offset: with mark 64 and m_size 96 the last 32 bytes are kept and m_size
// becomes 32. Offsets shift with that, so a mark taken before one fold must not be used for
// another.
void CISetJournal::Fold(uint64_t mark) {
    std::lock_guard g(m_lock);
    if (mark == 0 || !open_locked() || mark > m_size) return;
    // The records appended since the mark go to a new file that replaces the journal at once.
    const std::string all = read_file(m_fd);
    const std::string rest = all.substr(static_cast<size_t>(mark), static_cast<size_t>(m_size - mark));
    const std::filesystem::path next = m_file.string() + ".new";
    const int fd = ::open(next.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The new file is synchronised before the rename, so the journal's name leads to either the
    // old records or the complete remainder. After a failure the old journal stays in use.
    if (!write_all(fd, rest) || ::fdatasync(fd) != 0 || ::rename(next.c_str(), m_file.c_str()) != 0) {
        ::close(fd);
        ::unlink(next.c_str());
        return;
    }
    ::close(m_fd);
    // The descriptor follows its file through the rename, so appends go on without reopening.
    m_fd = fd;
    m_size = rest.size();
    ::lseek(m_fd, static_cast<off_t>(m_size), SEEK_SET);
}

// The site and machine the process runs on, read once and read again only when the environment names
// another site or the site's settings file has been replaced or changed.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <sys/stat.h>

#include "site/site.h"

namespace rwd::site {

namespace {

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct Cache {
    std::mutex mutex;
    std::filesystem::path dir;
    FileStamp stamp;
    std::shared_ptr<const Site> site;
    std::atomic<bool> kept{false};  // set once by keep_current_site; `site` is not written after
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

std::shared_ptr<const Site> current_site() {
    Cache& c = cache();
    if (c.kept.load(std::memory_order_acquire)) return c.site;
    const std::filesystem::path dir = Site::current_dir();
    const std::filesystem::path conf = dir / "site.conf";
    struct stat st {};
    if (::stat(conf.c_str(), &st) != 0)
        throw SiteError("no site in " + dir.string() + " (it has no site.conf; set RWD_SITE or run 'rwdsite init')");
    const FileStamp stamp{st.st_dev, st.st_ino, st.st_size,
                          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    std::lock_guard lock(c.mutex);
    if (c.kept.load(std::memory_order_relaxed) || (c.site && c.dir == dir && c.stamp == stamp)) return c.site;
    // The stamp was taken before reading: should the file change in between, the next call sees a
    // different stamp and reads again.
    auto site = std::make_shared<const Site>(Site::open(dir));
    c.dir = dir;
    c.stamp = stamp;
    c.site = site;
    return site;
}

void keep_current_site() {
    std::shared_ptr<const Site> site = current_site();
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (c.kept.load(std::memory_order_relaxed)) return;
    c.site = std::move(site);
    c.kept.store(true, std::memory_order_release);
}

Machine current_machine() { return current_machine_of(*current_site()); }

Machine current_machine_of(const Site& site) {
    const char* named = std::getenv("RWD_MACHINE");
    if (named && *named) {
        if (const Machine* m = site.find(named)) return *m;
        throw SiteError("RWD_MACHINE names '" + std::string(named) + "', which is not a machine of site " +
                        site.dir().string());
    }
    if (site.local_machine().empty()) throw SiteError("site " + site.dir().string() + " has no machines");
    const Machine* m = site.find(site.local_machine());
    if (!m) throw SiteError("site " + site.dir().string() + " lists no local machine");
    return *m;
}

}  // namespace rwd::site

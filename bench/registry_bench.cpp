// The registry's read paths against a bare prepared SQLite point query on the same database, in one
// run: a value read on an open key (aim: within 1.2 times the bare query), on an open key of the merged
// HKEY_CLASSES_ROOT view, and open, read, close (aim: within 3 times). Prints the ratios after the figures.
#include <benchmark/benchmark.h>

#include "median_reporter.h"
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "registry/admin.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace {

constexpr char kKeyPath[] = "SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine\\1.0\\Remoting\\Tcp/ip";
constexpr char kValue[] = "Rpc Transport";
constexpr char kValueUpper[] = "RPC TRANSPORT";
constexpr char kClassPath[] = "CLSID\\{6A1C0001-32B0-4C1E-9A11-525744435401}\\InprocServer32";

struct Env {
    rwd::site::testing::TempSite site{[] {
        rwd::site::MachineSpec m;
        m.name = "BENCH";
        m.kind = rwd::site::Kind::WinNT;
        return m;
    }()};
    HKEY key = nullptr;
    HKEY class_key = nullptr;  // a class's InprocServer32 through HKEY_CLASSES_ROOT, as activation reads it
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    sqlite3_int64 key_id = 0;

    Env() {
        const char text[] = "ncacn_ip_tcp";
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0 ||
            RegSetValueEx(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text) != 0) {
            std::fprintf(stderr, "registry_bench: cannot prepare the registry\n");
            std::exit(1);
        }
        // Some neighbours, so that the tables are not trivially small.
        for (int i = 0; i < 200; ++i) {
            std::string name = "Value " + std::to_string(i);
            RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
        }
        const char module[] = "C:\\WINNT\\system32\\bench.dll";
        HKEY machine_class = nullptr;
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\") + kClassPath).c_str(), 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &machine_class, nullptr) != 0 ||
            RegSetValueEx(machine_class, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(module), sizeof module) != 0 ||
            RegOpenKeyEx(HKEY_CLASSES_ROOT, kClassPath, 0, KEY_QUERY_VALUE, &class_key) != 0) {
            std::fprintf(stderr, "registry_bench: cannot prepare the class key\n");
            std::exit(1);
        }
        RegCloseKey(machine_class);
        // The bare connection: the same file, the same settings.
        std::string file = rwd::registry::registry_file(site.machine("BENCH")).string();
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db, 30000);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE upath = ?1", -1, &find, nullptr);
        std::string upath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVIK\\PYX TOOLKIT\\PYXDMIENGINE\\1.0\\REMOTING\\TCP/IP";
        sqlite3_bind_text(find, 1, upath.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(find) == SQLITE_ROW) key_id = sqlite3_column_int64(find, 0);
        sqlite3_finalize(find);
        if (!key_id || sqlite3_prepare_v3(db, "SELECT type, data FROM vals WHERE key = ?1 AND uname = ?2", -1,
                                          SQLITE_PREPARE_PERSISTENT, &query, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "registry_bench: cannot prepare the bare query\n");
            std::exit(1);
        }
    }
};

Env& env() {
    static Env* e = new Env;
    return *e;
}

void BM_BareSqlitePointQuery(benchmark::State& state) {
    Env& e = env();
    BYTE buf[64];
    for (auto _ : state) {
        sqlite3_bind_int64(e.query, 1, e.key_id);
        sqlite3_bind_text(e.query, 2, kValueUpper, sizeof kValueUpper - 1, SQLITE_STATIC);
        if (sqlite3_step(e.query) != SQLITE_ROW) state.SkipWithError("no row");
        int n = sqlite3_column_bytes(e.query, 1);
        std::memcpy(buf, sqlite3_column_blob(e.query, 1), static_cast<size_t>(n) < sizeof buf ? n : sizeof buf);
        sqlite3_reset(e.query);
        benchmark::DoNotOptimize(buf);
    }
}

void BM_ReadOnOpenKey(benchmark::State& state) {
    Env& e = env();
    BYTE buf[64];
    for (auto _ : state) {
        DWORD size = sizeof buf, type = 0;
        if (RegQueryValueEx(e.key, kValue, nullptr, &type, buf, &size) != ERROR_SUCCESS) state.SkipWithError("read");
        benchmark::DoNotOptimize(buf);
    }
}

// The merged view of HKEY_CLASSES_ROOT: the user's part and the machine's, the value from the machine's.
void BM_ReadOnOpenClassKey(benchmark::State& state) {
    Env& e = env();
    BYTE buf[64];
    for (auto _ : state) {
        DWORD size = sizeof buf, type = 0;
        if (RegQueryValueEx(e.class_key, "", nullptr, &type, buf, &size) != ERROR_SUCCESS) state.SkipWithError("read");
        benchmark::DoNotOptimize(buf);
    }
}

void BM_OpenReadClose(benchmark::State& state) {
    env();
    BYTE buf[64];
    for (auto _ : state) {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, &k) != ERROR_SUCCESS) state.SkipWithError("open");
        DWORD size = sizeof buf, type = 0;
        if (RegQueryValueEx(k, kValue, nullptr, &type, buf, &size) != ERROR_SUCCESS) state.SkipWithError("read");
        RegCloseKey(k);
        benchmark::DoNotOptimize(buf);
    }
}

// Several repetitions each, compared by their medians, so that a warm-up or a busy moment of the host
// does not decide a ratio.
BENCHMARK(BM_BareSqlitePointQuery)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadOnOpenKey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadOnOpenClassKey)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenReadClose)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each benchmark's median time per iteration for the ratios.

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, false)) return 1;
    if (ns.count("BM_BareSqlitePointQuery") && ns["BM_BareSqlitePointQuery"] > 0) {
        double bare = ns["BM_BareSqlitePointQuery"];
        std::fflush(stdout);
        if (ns.count("BM_ReadOnOpenKey"))
            std::printf("\nread on an open key / bare query:  %.2f (aim: at most 1.2)\n", ns["BM_ReadOnOpenKey"] / bare);
        if (ns.count("BM_ReadOnOpenClassKey"))
            std::printf("read on an open class key / bare query: %.2f (both parts of HKEY_CLASSES_ROOT)\n",
                        ns["BM_ReadOnOpenClassKey"] / bare);
        if (ns.count("BM_OpenReadClose"))
            std::printf("open, read, close / bare query:     %.2f (aim: at most 3)\n", ns["BM_OpenReadClose"] / bare);
    }
    benchmark::Shutdown();
    delete &env();
    return 0;
}

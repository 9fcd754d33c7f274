// Several processes on one machine's registry at once: concurrent writers lose nothing, and a read
// sees what another process committed before it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "registry/admin.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "test_util.h"

namespace {

using rwd::registry::test::machine;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

constexpr int kProcesses = 6;
constexpr int kValuesEach = 40;

// Runs body in a forked child and returns its exit status (the child's registry calls go through a
// connection of its own).
int in_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

int write_values(int process, int start_fd) {
    char go;
    if (read(start_fd, &go, 1) != 0) return 10;  // released together when the parent closes the pipe
    int failures = 0;
    for (int v = 0; v < kValuesEach; ++v) {
        // Each value through a fresh open, as the system's writers do.
        HKEY k = nullptr;
        std::string sub = "SOFTWARE\\Shared\\Proc" + std::to_string(process);
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &k, nullptr) != ERROR_SUCCESS) {
            ++failures;
            continue;
        }
        DWORD data = static_cast<DWORD>(process * 1000 + v);
        std::string name = "p" + std::to_string(process) + "v" + std::to_string(v);
        if (RegSetValueEx(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&data), 4) != ERROR_SUCCESS) ++failures;
        HKEY child = nullptr;
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, (sub + "\\Item" + std::to_string(v)).c_str(), 0, nullptr,
                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child, nullptr) != ERROR_SUCCESS) {
            ++failures;
        } else {
            RegCloseKey(child);
        }
        RegCloseKey(k);
    }
    return failures ? 1 : 0;
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
    TempSite site{machine("LOCAL", Kind::WinNT)};
    // The parent has its connection open before the children start.
    HKEY shared = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shared,
                             nullptr),
              ERROR_SUCCESS);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(start[1]);
            _exit(write_values(p, start[0]));
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed, status " << status;
    }

    DWORD subkeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKey(shared, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, static_cast<DWORD>(kProcesses));
    EXPECT_EQ(values, static_cast<DWORD>(kProcesses * kValuesEach));
    for (int p = 0; p < kProcesses; ++p) {
        for (int v = 0; v < kValuesEach; ++v) {
            std::string name = "p" + std::to_string(p) + "v" + std::to_string(v);
            DWORD data = 0, size = 4;
            ASSERT_EQ(RegQueryValueEx(shared, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(data, static_cast<DWORD>(p * 1000 + v));
        }
        HKEY proc = nullptr;
        ASSERT_EQ(RegOpenKeyEx(shared, ("Proc" + std::to_string(p)).c_str(), 0, KEY_READ, &proc), ERROR_SUCCESS);
        DWORD items = 0;
        RegQueryInfoKey(proc, nullptr, nullptr, nullptr, &items, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr);
        EXPECT_EQ(items, static_cast<DWORD>(kValuesEach));
        RegCloseKey(proc);
    }
    RegCloseKey(shared);
}

TEST(RegistryProcesses, ReadSeesAnotherProcesssCommit) {
    TempSite site{machine("LOCAL", Kind::WinNT)};
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Seen", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    DWORD data = 0, size = 4;
    ASSERT_EQ(RegQueryValueEx(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size), ERROR_FILE_NOT_FOUND);
    for (DWORD round = 1; round <= 3; ++round) {
        ASSERT_EQ(in_child([round] {
                      HKEY w = nullptr;
                      if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Seen", 0, KEY_SET_VALUE, &w) != ERROR_SUCCESS)
                          return 1;
                      DWORD d = round;
                      return RegSetValueEx(w, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4) == ERROR_SUCCESS ? 0 : 2;
                  }),
                  0);
        // The same handle and the same prepared statements as before the child wrote.
        size = 4;
        ASSERT_EQ(RegQueryValueEx(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size), ERROR_SUCCESS);
        EXPECT_EQ(data, round);
    }
    // And a key the other process deleted is gone for this one's open handle.
    ASSERT_EQ(in_child([] { return RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Seen") == ERROR_SUCCESS ? 0 : 1; }), 0);
    size = 4;
    EXPECT_EQ(RegQueryValueEx(k, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size), ERROR_KEY_DELETED);
    RegCloseKey(k);
}

// The merged classes view reads each value with one statement over both parts: what another process
// commits to either part, or removes from the user's, is what the next read of an open view key gives.
TEST(RegistryProcesses, ClassesViewReadSeesAnotherProcesssCommit) {
    TempSite site{machine("LOCAL", Kind::WinNT)};
    constexpr char kSub[] = "CLSID\\{5EE1A0B1-0000-4000-8000-000000000045}\\InprocServer32";
    HKEY machine_part = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\Classes\\") + kSub).c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &machine_part, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(machine_part);
    HKEY view = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, kSub, 0, KEY_QUERY_VALUE, &view), ERROR_SUCCESS);
    auto read = [&](std::string* text) {
        char buf[64] = {};
        DWORD size = sizeof buf, type = 0;
        const LONG rc = RegQueryValueEx(view, "", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        *text = rc == ERROR_SUCCESS ? std::string(buf) : std::string();
        return rc;
    };
    auto set_in_child = [&](HKEY root, const std::string& key, const char* text) {
        return in_child([&] {
            HKEY w = nullptr;
            if (RegCreateKeyEx(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &w, nullptr) != ERROR_SUCCESS)
                return 1;
            const LONG rc = text ? RegSetValueEx(w, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), std::strlen(text) + 1)
                                 : RegDeleteValue(w, "");
            RegCloseKey(w);
            return rc == ERROR_SUCCESS ? 0 : 2;
        });
    };
    const std::string machine_key = std::string("SOFTWARE\\Classes\\") + kSub;
    const std::string user_key = std::string("Software\\Classes\\") + kSub;
    struct Step {
        HKEY root;
        const std::string* key;
        const char* text;  // null: the value is deleted
        LONG rc;
        const char* seen;
    };
    const Step steps[] = {
        {HKEY_LOCAL_MACHINE, &machine_key, "machine.so", ERROR_SUCCESS, "machine.so"},
        {HKEY_CURRENT_USER, &user_key, "user.so", ERROR_SUCCESS, "user.so"},        // the user's part wins
        {HKEY_LOCAL_MACHINE, &machine_key, "machine2.so", ERROR_SUCCESS, "user.so"},
        {HKEY_CURRENT_USER, &user_key, nullptr, ERROR_SUCCESS, "machine2.so"},      // the machine's again
        {HKEY_LOCAL_MACHINE, &machine_key, nullptr, ERROR_FILE_NOT_FOUND, ""},
    };
    std::string text;
    EXPECT_EQ(read(&text), ERROR_FILE_NOT_FOUND);
    for (const Step& s : steps) {
        ASSERT_EQ(set_in_child(s.root, *s.key, s.text), 0) << *s.key;
        EXPECT_EQ(read(&text), s.rc) << *s.key;
        EXPECT_EQ(text, s.seen) << *s.key;
    }
    // Both parts deleted by the other process: the open view key is gone.
    ASSERT_EQ(in_child([&] {
                  const bool user = RegDeleteKey(HKEY_CURRENT_USER, user_key.c_str()) == ERROR_SUCCESS;
                  return user && RegDeleteKey(HKEY_LOCAL_MACHINE, machine_key.c_str()) == ERROR_SUCCESS ? 0 : 1;
              }),
              0);
    EXPECT_EQ(read(&text), ERROR_KEY_DELETED);
    RegCloseKey(view);
}

// The registry's change mark: a read leaves it as it is, every write changes it, whoever makes it
// (this process or another), and a write that fails and is rolled back changes it too (the mark only
// promises that nothing changed while it stays the same).
TEST(RegistryProcesses, ChangeMarkMovesWithEveryWrite) {
    TempSite site{machine("LOCAL", Kind::WinNT)};
    auto set = [](const char* name) {
        HKEY k = nullptr;
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Marked", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS)
            return false;
        DWORD d = 1;
        const bool ok = RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&d), 4) == ERROR_SUCCESS;
        RegCloseKey(k);
        return ok;
    };
    auto read = [] {
        HKEY k = nullptr;
        DWORD d = 0, size = 4;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Marked", 0, KEY_READ, &k) == ERROR_SUCCESS) {
            RegQueryValueEx(k, "a", nullptr, nullptr, reinterpret_cast<BYTE*>(&d), &size);
            RegCloseKey(k);
        }
        return true;
    };
    struct Step {
        const char* what;
        std::function<bool()> act;
        bool moves;
    };
    const Step steps[] = {
        {"a write here", [&] { return set("a"); }, true},
        {"reads", read, false},
        {"a write in another process", [&] { return in_child([&] { return set("b") ? 0 : 1; }) == 0; }, true},
        {"reads again", read, false},
        {"a key deleted in another process",
         [] { return in_child([] { return RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Marked") == ERROR_SUCCESS ? 0 : 1; }) == 0; },
         true},
        {"a delete that finds nothing (rolled back)",
         [] { return RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Marked") == ERROR_FILE_NOT_FOUND; }, true},
        {"a read of what is gone", read, false},
    };
    rwd::registry::ChangeMark before;
    ASSERT_TRUE(rwd::registry::change_mark(&before));
    for (const Step& s : steps) {
        ASSERT_TRUE(s.act()) << s.what;
        rwd::registry::ChangeMark after;
        ASSERT_TRUE(rwd::registry::change_mark(&after)) << s.what;
        EXPECT_EQ(after == before, !s.moves) << s.what;
        EXPECT_EQ(after.store, before.store) << s.what;
        before = after;
    }
    // Another machine's registry has marks of its own.
    TempSite other{machine("OTHER", Kind::WinNT)};
    rwd::registry::ChangeMark elsewhere;
    ASSERT_TRUE(rwd::registry::change_mark(&elsewhere));
    EXPECT_NE(elsewhere.store, before.store);
}

}  // namespace

// The file modes of a machine's stores (the registry, the DMI provider's database): owner-only, like
// the provider's local socket.
#pragma once

#include <filesystem>

namespace rwd::base {

// Before an SQLite store `db` is opened: its folder gets at most 0700, the file (made empty with 0600
// when it does not exist yet, so that SQLite's side files, which copy its mode, are owner-only from
// the start) and its side files (-wal, -shm, -journal) at most 0600. Modes are only ever tightened,
// never loosened. False (errno set) when the folder or the file cannot be made or changed.
bool tighten_store(const std::filesystem::path& db);

}  // namespace rwd::base

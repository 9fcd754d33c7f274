// What a path on a target names, as seen from this machine: the machine that owns it, its UNC form,
// the share and drive it goes through, and the rest below them.
#pragma once

#include <string>

#include "base/types.h"

namespace rwd::setup {

struct RemotePath {
    std::string machine;  // empty: a path of this machine
    std::string unc;      // "\\M\S" for a mapped drive, else the path itself
    std::string share;    // the component after the server
    std::string drive;    // "S:" for a drive path, else empty
    std::string rest;     // below the share or drive, from its backslash
};

// 0 with `out` filled, else the platform code (ERROR_NOT_CONNECTED for a letter that is neither a
// drive nor connected, ERROR_CONNECTION_UNAVAIL for a remembered connection whose share is gone,
// ERROR_BAD_PATHNAME for anything else).
DWORD analyse_path(const std::string& path, RemotePath& out);

// The folder as its owning machine names it: a path of this machine unchanged; "<L>$" -> "L:"; a
// share of the machine's registry -> its "Path=" folder; 512 otherwise.
DWORD local_path_of(const std::string& path, std::string& out);

}  // namespace rwd::setup

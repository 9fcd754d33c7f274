// Answers read from the registry, kept while nothing was written to it: each kept with the registry's
// change mark (registry/admin.h) and the user the process acts as ($RWD_USER: rights, and the classes
// HKEY_CLASSES_ROOT merges, are the user's). A kept answer is given again without reading while the
// mark and the user are those of its read; by any process, a write moves the mark.
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "registry/admin.h"

namespace rwd::registry {

template <class T>
class KeptReads {
public:
    // What `read` (bool(T*)) gives for `key`. A read that fails, or raises, or meets a write keeps
    // nothing; without a mark (a write under way) the answer is read and not kept.
    template <class Read>
    bool get(std::string key, T* out, Read&& read) {
        ChangeMark before;
        if (!change_mark(&before)) return read(out);
        key += '\0';
        if (const char* user = std::getenv("RWD_USER")) key += user;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = kept_.find(key);
            if (it != kept_.end() && it->second.first == before) {
                *out = it->second.second;
                return true;
            }
        }
        if (!read(out)) return false;
        ChangeMark after;
        if (change_mark(&after) && after == before) {
            std::lock_guard<std::mutex> g(lock_);
            kept_[std::move(key)] = {before, *out};
        }
        return true;
    }

private:
    std::mutex lock_;
    std::unordered_map<std::string, std::pair<ChangeMark, T>> kept_;
};

}  // namespace rwd::registry

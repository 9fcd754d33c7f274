// The file search of the reader: one plain name in a folder, or every file of an extension in a
// folder and the folders below it, depth first. The state is process-wide: one search at a time.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/uw_files.h"
#include "reader.h"

namespace rwd::target_uw {

namespace {

struct Entry {
    std::string name;
    bool folder = false;
    bool file = false;
};

// One open folder of the search: its entries in name order, the files of the extension handed out
// first, then its sub-folders searched in turn.
struct Frame {
    std::string dir;
    std::vector<Entry> entries;
    size_t next_file = 0;
    size_t next_folder = 0;
};

struct Search {
    std::vector<Frame> stack;  // dirStack: at most ten folders
    std::string extension;     // upper-cased, with its "."
} g_search;

bool ends_with_no_case(const std::string& name, const std::string& upper_ext) {
    if (name.size() < upper_ext.size()) return false;
    std::string tail = name.substr(name.size() - upper_ext.size());
    myToUpper(tail);
    return tail == upper_ext;
}

// Lists a folder for the search; false when it cannot be opened.
bool open_frame(const std::string& dir, const char* stat_form) {
    DIR* d = uw::opendir(dir.c_str());
    if (!d) return false;
    Frame f;
    f.dir = dir;
    std::vector<std::pair<std::string, unsigned char>> found;
    while (struct dirent* e = uw::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") found.emplace_back(n, e->d_type);
    }
    uw::closedir(d);
    // Name order, so that a search finds the same files in the same order on every machine.
    std::sort(found.begin(), found.end());
    for (const auto& [n, type] : found) {
        // Plain files and folders as the folder lists them; links (and entries of a file system that
        // does not say) are looked at by the machine's rules.
        if (type == DT_REG || type == DT_DIR) {
            f.entries.push_back({n, type == DT_DIR, type == DT_REG});
            continue;
        }
        const std::string full = dir + "/" + n;
        struct stat st;
        if (uw::stat(full.c_str(), &st) != 0) {
            std::printf(stat_form, dir.c_str(), n.c_str(), g_search.extension.c_str());
            std::printf(" %s\n", std::strerror(errno));
            continue;
        }
        f.entries.push_back({n, S_ISDIR(st.st_mode), S_ISREG(st.st_mode)});
    }
    g_search.stack.push_back(std::move(f));
    return true;
}

// The next match of the open search, depth first.
bool advance(std::string& out, size_t size) {
    while (!g_search.stack.empty()) {
        Frame& f = g_search.stack.back();
        if (f.next_file < f.entries.size()) {
            const Entry& e = f.entries[f.next_file++];
            if (!e.file || !ends_with_no_case(e.name, g_search.extension)) continue;
            const std::string full = f.dir + "/" + e.name;
            if (full.size() >= size) {
                std::printf("Error: FileInfo: %s is longer than %zu characters: passed over\n", full.c_str(), size - 1);
                continue;
            }
            out = full;
            return true;
        }
        if (f.next_folder < f.entries.size()) {
            const Entry& e = f.entries[f.next_folder++];
            if (!e.folder) continue;
            const std::string full = f.dir + "/" + e.name;
            if (g_search.stack.size() >= kMaxSearchDepth) {
                std::printf("Error: FileInfo: %s is more than %zu levels deep: not searched\n", full.c_str(),
                            kMaxSearchDepth - 1);
                continue;
            }
            open_frame(full, "Stat err:% s/%s/%s\n");
            continue;
        }
        g_search.stack.pop_back();
    }
    return false;
}

}  // namespace

bool findFile(const std::string& pattern, std::string& out, size_t size, bool nested) {
    out.clear();
    if (!nested) g_search.stack.clear();
    std::string path = pattern;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string name = name_of(path);
    const std::string folder = folder_of(path);
    if (name.size() >= kMaxSearchName) {
        std::printf("Error: FileInfo: the name %s is longer than %zu characters: not searched\n", name.c_str(),
                    kMaxSearchName - 1);
        return false;
    }
    if (name.empty() || name == "." || name == "..") {
        struct stat st;
        if (uw::stat(path.c_str(), &st) != 0 || path.size() >= size) return false;
        out = path;
        return true;
    }
    if (name.size() >= 2 && name[0] == '*' && name[1] == '.') {
        g_search.extension = name.substr(1);
        myToUpper(g_search.extension);
        if (!open_frame(folder, "Stat Err: %s/%s/%s :")) return false;
        return advance(out, size);
    }
    // A plain name: its entry in the folder, without case (the exact spelling first), given back as
    // found, so that the name opens on the machine's exact-case file system.
    if (uw::lexists(path.c_str())) {
        if (path.size() >= size) {
            std::printf("Error: FileInfo: %s is longer than %zu characters: passed over\n", path.c_str(), size - 1);
            return false;
        }
        out = path;
        return true;
    }
    DIR* d = uw::opendir(folder.c_str());
    if (!d) return false;
    std::string found;
    std::vector<std::string> candidates;
    while (struct dirent* e = uw::readdir(d)) {
        const std::string n = e->d_name;
        if (n == name) {
            found = n;
            break;
        }
        if (equal_no_case(n, name)) candidates.push_back(n);
    }
    uw::closedir(d);
    if (found.empty() && !candidates.empty()) found = *std::min_element(candidates.begin(), candidates.end());
    if (found.empty()) return false;
    const std::string result = path.substr(0, path.size() - name.size()) + found;
    if (result.size() >= size) {
        std::printf("Error: FileInfo: %s is longer than %zu characters: passed over\n", result.c_str(), size - 1);
        return false;
    }
    out = result;
    return true;
}

bool findAndOpenFile(const std::string& pattern, std::string& out, size_t size, int* fd) {
    // A plain name that opens as written is what findFile finds first (its exact spelling, given
    // back as written): the open alone tells so.
    const std::string name = name_of(pattern);
    const bool plain = !pattern.empty() && pattern.back() != '/' && pattern.size() < size && !name.empty() &&
                       name != "." && name != ".." && name.size() < kMaxSearchName && name.rfind("*.", 0) != 0;
    if (plain) {
        *fd = uw::open(pattern.c_str(), O_RDONLY);
        if (*fd >= 0) {
            g_search.stack.clear();  // as a call that is not nested
            out = pattern;
            return true;
        }
    }
    *fd = -1;
    if (!findFile(pattern, out, size)) return false;
    *fd = uw::open(out.c_str(), O_RDONLY);
    return true;
}

bool findNextFile(std::string& out, size_t size) {
    out.clear();
    return advance(out, size);
}

}  // namespace rwd::target_uw

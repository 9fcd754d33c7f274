// Top-level surfaces (made on demand, kept between paints, freed when the window is hidden),
// snapshots to pixels and PNG files, and the snapshot socket for rwdsnap.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "gdi_internal.h"
#include "ui/snapshot.h"

using namespace rwd::ui::detail;

namespace rwd::ui::detail {

// Call it with the GDI lock held, as the map is read and changed here. A change of size puts a new
// object in the map, so a Surface pointer or iterator taken before the call may no longer be the
// window's; the shared_ptr keeps an old one alive for whoever still holds it.
std::shared_ptr<Surface> surface_for_locked(Gdi& g, HWND top, int width, int height) {
    auto it = g.surfaces.find(top);
    if (it != g.surfaces.end() && it->second->width == width && it->second->height == height) return it->second;
    auto s = std::make_shared<Surface>();
    s->top = top;
    s->width = width;
    s->height = height;
    s->s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s->s);
    // What no window paints (a class without a brush that draws nothing) shows the window colour.
    set_source(cr, kSysColors[COLOR_WINDOW]);
    cairo_paint(cr);
    if (it != g.surfaces.end()) {
        // A new size keeps what overlaps until the window repaints.
        cairo_set_source_surface(cr, it->second->s, 0, 0);
        // Outside the old image the source is transparent, so the window colour stays there: going
        // from 100x50 to 120x40 keeps 100x40 pixels and leaves the 20 new columns in the window
        // colour.
        cairo_paint(cr);
        s->painted = it->second->painted;
    }
    cairo_destroy(cr);
    // The whole new surface counts as dirty, the part copied from the old one included.
    s->dirty = RECT{0, 0, width, height};
    g.surfaces[top] = s;
    return s;
}

void drop_surface(HWND top) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    g.surfaces.erase(top);
}

// Brings the surface of a visible top-level window up to its current size, draws the non-client
// area and copies PART of it (in surface coordinates, null for all) to OUT. The system lock and
// the GDI lock are taken one after the other, never nested, so the window may change between the
// steps.
bool copy_surface(HWND top, const RECT* part, Pixels* out) {
    SIZE size{};
    {
        System& s = sys();
        std::lock_guard<std::mutex> l(s.lock);
        Window* w = find_locked(top);
        if (!w || w->parent != &s.desktop || !visible_locked(w)) return false;
        size = SIZE{w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    }
    if (size.cx <= 0 || size.cy <= 0) return false;
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        surface_for_locked(g, top, size.cx, size.cy);
    }
    // Runs with neither lock held by this function, and after the surface has its right size, so
    // that the frame lands on the surface copied below.
    draw_nonclient(top);
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    // Looked up again, because another thread can drop or replace the surface while the lock is
    // free. The sizes below come from this surface, not from the window rectangle read at the
    // start.
    auto it = g.surfaces.find(top);
    if (it == g.surfaces.end()) return false;
    Surface& s = *it->second;
    if (!out) return true;  // only made ready (surface and non-client area)
    RECT r{0, 0, s.width, s.height};
    if (part) {
        RECT full = r;
        // The part is cut to the surface, so the result can be smaller than asked for: columns 90
        // to 130 of a surface 100 wide give 10 columns. Nothing in common is a failure.
        if (!IntersectRect(&r, part, &full)) return false;
    }
    // Cairo requires a flush before its pixels are read directly, or pending drawing could be
    // missed.
    cairo_surface_flush(s.s);
    out->width = r.right - r.left;
    out->height = r.bottom - r.top;
    out->argb.resize(static_cast<size_t>(out->width) * out->height);
    const unsigned char* data = cairo_image_surface_get_data(s.s);
    const int stride = cairo_image_surface_get_stride(s.s);
    for (int y = 0; y < out->height; ++y) {
        // The stride is in bytes and may include padding, so it is applied before the cast; r.left
        // then counts whole pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y + r.top) * stride) + r.left;
        // The top byte of an RGB24 pixel is undefined in cairo; masking it leaves 0x00RRGGBB,
        // which makes copies comparable.
        for (int x = 0; x < out->width; ++x) out->argb[static_cast<size_t>(y) * out->width + x] = row[x] & 0xFFFFFF;
    }
    return true;
}

}  // namespace rwd::ui::detail

namespace {

// The window's top-level window and its window rectangle in the top-level window's coordinates.
bool locate(HWND hwnd, HWND* top, RECT* part) {
    System& s = sys();
    std::lock_guard<std::mutex> l(s.lock);
    Window* w = find_locked(hwnd);
    if (!w || w == &s.desktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    Window* root = root_locked(w);
    // A window counts as hidden when any of its ancestors is, even if its own style says visible.
    if (!visible_locked(w)) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    *top = root->hwnd;
    POINT ro{root->rect.left, root->rect.top};
    RECT r = w->rect;
    if (w != root) {
        // A child's rectangle is relative to its parent's client area. With the top-level window
        // at (100,100) and its client area at (104,124), a direct child at (10,10) moves by (4,24)
        // and lands at (14,34) on the surface.
        const POINT o = client_origin_locked(w->parent);
        OffsetRect(&r, o.x - ro.x, o.y - ro.y);
    } else {
        OffsetRect(&r, -ro.x, -ro.y);
    }
    *part = r;
    return true;
}

// A temporary file of this writer's own beside PATH, renamed over it once whole: writers of one name
// at once (tests of several processes or checkouts side by side) never share the temporary file, so
// none renames or truncates another's half-written one.
std::string own_part_file(const std::string& path) {
    // The process id separates processes and the atomic counter separates threads and calls within
    // one, giving names such as out.png.812.0.part. The file is in the target's folder, so the
    // rename stays within one file system.
    static std::atomic<unsigned> serial{0};
    return path + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".part";
}

// The pixel vector must hold width times height entries, since the rows are copied without a
// check. snapshot_write tests this for pixels from outside; the other callers pass what was sized
// here.
bool write_png(const rwd::ui::SnapshotPixels& p, const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.height; ++y)
        std::memcpy(data + static_cast<ptrdiff_t>(y) * stride, p.pixels.data() + static_cast<size_t>(y) * p.width,
                    static_cast<size_t>(p.width) * 4);
    // Tells cairo that the pixels were changed behind its back; it pairs with the flush before the
    // direct access.
    cairo_surface_mark_dirty(s);
    const std::string tmp = own_part_file(path);
    const bool ok = cairo_surface_write_to_png(s, tmp.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    // The target is touched only by the rename, so a failure in either step leaves an older file
    // at PATH as it was and removes the temporary one.
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return true;
}

// ---- The snapshot socket ----

void serve(int listener) {
    // Clients are served one at a time on this thread: one request line, one answer, then the
    // connection closes.
    for (;;) {
        const int c = accept(listener, nullptr, nullptr);
        if (c < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::string line;
        char buf[512];
        pollfd pfd{c, POLLIN, 0};
        // Reading ends at a newline, at 4096 bytes or more, when the client closes, or after 5
        // seconds of silence, so that a mute client cannot hold up the others forever. Without a
        // newline the request gets the error answer.
        while (line.find('\n') == std::string::npos && line.size() < 4096) {
            if (poll(&pfd, 1, 5000) <= 0) break;
            const ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        std::string answer;
        const size_t nl = line.find('\n');
        if (nl != std::string::npos && line.compare(0, 5, "snap ") == 0) {
            // The text between "snap " (5 bytes) and the newline: in "snap /tmp/x" the newline is
            // at 11, so 6 bytes are taken. Spaces inside the folder name are kept.
            const std::string dir = line.substr(5, nl - 5);
            std::string why;
            const int n = rwd::ui::snapshot_all(dir, &why);
            answer = n >= 0 ? "ok " + std::to_string(n) + "\n" : "error " + why + "\n";
        } else if (nl != std::string::npos && (line.compare(0, nl, "dump") == 0 || line.compare(0, nl, "dump /screen") == 0)) {
            std::string text;
            // Only the two exact lines get here, so a length above 4 means "dump /screen". The
            // condition is evaluated first, so the text is filled before its size goes into the
            // answer; the size tells the reader how many bytes follow the first line.
            answer = rwd::ui::dump_process_windows(nl > 4, 10000, &text)
                         ? "ok " + std::to_string(text.size()) + "\n" + text
                         : std::string("error a thread of the process did not take the request within 10 s\n");
        } else {
            answer = "error expected: snap DIR, dump or dump /screen\n";
        }
        // One send may take only part of a long dump, so it goes on from what was accepted.
        // MSG_NOSIGNAL turns a client that has gone into an error return instead of a SIGPIPE,
        // which by default ends the process.
        for (size_t done = 0; done < answer.size();) {
            const ssize_t n = ::send(c, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(c);
    }
}

}  // namespace

namespace rwd::ui::detail {

// Whether another process listens at `path` (a parent that started this one with its environment).
bool served_elsewhere(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit in sun_path with its terminator; the caller checks the length before it
    // calls.
    std::strcpy(addr.sun_path, path);
    // Connecting is the test: a socket file left by a process that has ended still exists but
    // refuses the connection.
    const bool live = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return live;
}

// Starts the snapshot socket once when RWD_UI_SNAPSHOT_SOCKET names one. A socket that another live
// process serves there is left to it (a program started by another inherits its environment): this
// process listens at PATH.PID beside it, where rwdsnap looks when PATH answers for another process.
void start_snapshot_socket() {
    // The initialiser of a static local runs once even when several threads arrive together. Its
    // result is kept, so a failed start is not tried again.
    static const bool started = [] {
        const char* named = std::getenv("RWD_UI_SNAPSHOT_SOCKET");
        if (!named || !*named) return false;
        sockaddr_un addr{};
        std::string own = named;
        // The length is tested first because served_elsewhere copies the path unchecked, and again
        // below because the suffix may make it too long. With /tmp/s taken, process 812 listens at
        // /tmp/s.812.
        if (own.size() < sizeof addr.sun_path && served_elsewhere(named)) own += "." + std::to_string(getpid());
        if (own.size() >= sizeof addr.sun_path) {
            std::fprintf(stderr, "rwd ui: RWD_UI_SNAPSHOT_SOCKET is too long a path\n");
            return false;
        }
        const char* path = own.c_str();
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path);
        // bind fails on a path that exists, so a leftover file is removed. A name where a live
        // listener answered has already been given the process id suffix.
        unlink(path);
        // The mask makes the socket file 0600 from the moment bind creates it, with no time open
        // to other users. It belongs to the whole process, so it is put back at once.
        const mode_t old = umask(0177);
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        umask(old);
        if (!bound || chmod(path, 0600) != 0 || listen(fd, 4) != 0) {
            // Printed before close, which could overwrite the errno of the call that failed.
            std::fprintf(stderr, "rwd ui: the snapshot socket %s cannot be made: %s\n", path, std::strerror(errno));
            close(fd);
            return false;
        }
        std::thread(serve, fd).detach();
        return true;
    }();
    (void)started;
}

}  // namespace rwd::ui::detail

namespace rwd::ui {

SnapshotPixels snapshot_pixels(HWND hwnd) {
    SnapshotPixels out;
    HWND top;
    RECT part;
    if (!locate(hwnd, &top, &part)) return out;
    Pixels p;
    if (!copy_surface(top, &part, &p)) {
        // The locks were free since locate, so the window can have been hidden or closed in
        // between. The empty result means failure, with the reason in the last error.
        SetLastError(ERROR_NOT_READY);
        return out;
    }
    out.width = p.width;
    out.height = p.height;
    out.pixels = std::move(p.argb);
    return out;
}

bool snapshot_write(const SnapshotPixels& pixels, const std::string& png_path) {
    // The product is formed in size_t so that large sizes do not overflow an int. A vector of
    // another length would make write_png read past its end or drop pixels.
    if (pixels.empty() || pixels.pixels.size() != static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return write_png(pixels, png_path);
}

bool snapshot(HWND hwnd, const std::string& png_path) {
    HWND top;
    RECT part;
    if (!locate(hwnd, &top, &part)) return false;
    if (top == hwnd) {
        // A top-level window: its surface written as it is (no copy).
        if (!copy_surface(top, &part, nullptr)) {
            SetLastError(ERROR_NOT_READY);
            return false;
        }
        const std::string tmp = own_part_file(png_path);
        bool ok;
        {
            // The lock is held through the whole PNG write, so no drawing done under it changes
            // the image halfway and the surface cannot leave the map.
            Gdi& g = gdi();
            std::lock_guard<std::mutex> l(g.lock);
            auto it = g.surfaces.find(top);
            ok = it != g.surfaces.end();
            if (ok) {
                cairo_surface_flush(it->second->s);
                ok = cairo_surface_write_to_png(it->second->s, tmp.c_str()) == CAIRO_STATUS_SUCCESS;
            }
        }
        if (!ok || std::rename(tmp.c_str(), png_path.c_str()) != 0) {
            std::remove(tmp.c_str());
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        return true;
    }
    // A child window is copied first, so its file is encoded without holding the GDI lock.
    SnapshotPixels p = snapshot_pixels(hwnd);
    if (p.empty()) return false;
    return write_png(p, png_path);
}

SnapshotPixels snapshot_screen_pixels(const RECT& area) {
    SnapshotPixels out;
    if (area.right <= area.left || area.bottom <= area.top) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return out;
    }
    // The visible top-level windows, bottom of the z-order first.
    std::vector<std::pair<HWND, RECT>> tops;
    {
        System& s = sys();
        std::lock_guard<std::mutex> l(s.lock);
        // The first child is the topmost, so the reverse order paints higher windows later and
        // lets them cover lower ones.
        for (auto it = s.desktop.children.rbegin(); it != s.desktop.children.rend(); ++it) {
            const Window* w = *it;
            if (w->state == Window::State::alive && (w->style & WS_VISIBLE)) tops.emplace_back(w->hwnd, w->rect);
        }
    }
    out.width = area.right - area.left;
    out.height = area.bottom - area.top;
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0x008080);  // the classic desktop colour
    for (const auto& [h, r] : tops) {
        Pixels p;
        // A window that has gone since the list was made is left out, and the rest are still
        // drawn.
        if (!copy_surface(h, nullptr, &p)) continue;
        for (int y = 0; y < p.height; ++y) {
            // From surface row to screen row to row of the area: with the window at 50 and the
            // area from 60, row 0 gives -10 and is skipped, and row 10 gives 0. Columns work
            // alike, so windows partly outside the area are cut.
            const int sy = r.top + y - area.top;
            if (sy < 0 || sy >= out.height) continue;
            for (int x = 0; x < p.width; ++x) {
                const int sx = r.left + x - area.left;
                if (sx >= 0 && sx < out.width)
                    out.pixels[static_cast<size_t>(sy) * out.width + sx] = p.argb[static_cast<size_t>(y) * p.width + x];
            }
        }
    }
    return out;
}

bool snapshot_screen(const RECT& area, const std::string& png_path) {
    const SnapshotPixels p = snapshot_screen_pixels(area);
    return !p.empty() && write_png(p, png_path);
}

// Returns how many files were written, or -1 with a reason when DIR is not a folder. A window that
// cannot be written is passed over, so the count may be below the number of windows.
int snapshot_all(const std::string& dir, std::string* why) {
    std::vector<HWND> tops;
    {
        // Only handles are gathered under the lock, because snapshot takes the same non-recursive
        // mutex again for each one.
        System& s = sys();
        std::lock_guard<std::mutex> l(s.lock);
        for (Window* w : s.desktop.children) {
            if (w->state == Window::State::alive && (w->style & WS_VISIBLE)) tops.push_back(w->hwnd);
        }
    }
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why) *why = "no folder " + dir;
        return -1;
    }
    int n = 0;
    for (HWND h : tops) {
        char name[64];
        std::snprintf(name, sizeof name, "/window-%zx.png", static_cast<size_t>(reinterpret_cast<uintptr_t>(h)));
        if (snapshot(h, dir + name)) ++n;
    }
    return n;
}

}  // namespace rwd::ui

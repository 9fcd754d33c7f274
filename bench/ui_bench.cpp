// Costs of the window system's queues: a PostMessage / GetMessage round trip on one thread, posts
// from one thread taken by another, and SendMessage across threads (a round trip each). And the
// drawing, each measured beside cairo doing the same directly in the same run: 1,000 strings through
// TextOut / DrawText (records and raster, and records switched off), a dialog-sized window of 30
// children painted from InvalidateRect to the last EndPaint, a snapshot as PNG, the memory of
// visible top-level surfaces, and a 640 x 480 window's full repaint. The report list: 10,000
// inserts and a paint against a vector and GDI drawing, a repaint at 1k / 10k / 100k items, and
// LVM_SORTITEMS against std::sort and std::stable_sort with the same comparator. The tree: inserts,
// expansion, repaints at 1k / 10k / 100k items, and the repaint of 1,000 items with status images.
#include <benchmark/benchmark.h>
#include <cairo/cairo-ft.h>
#include <cairo/cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/sync.h"
#include "median_reporter.h"
#include "sheet_bench_pages.h"

#include <cstdlib>

#include "base/resource.h"
#include "ui/ui.h"

namespace {

// Answers WM_USER itself, with wParam + 1, so that the queue benchmarks measure delivery and
// hardly any handling.
LRESULT CALLBACK quiet_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER) return static_cast<LRESULT>(wp) + 1;
    return DefWindowProc(h, m, wp, lp);
}

// The window is created without WS_VISIBLE, so no paint messages mix with the posted ones in the
// queue benchmarks. It belongs to the calling thread, whose queue receives its messages and which
// has to destroy it.
HWND make_window() {
    WNDCLASS wc{};
    // The class is registered by the first call only; later calls find it and go straight to the
    // window.
    if (!GetClassInfo(nullptr, "BenchWindow", &wc)) {
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = quiet_proc;
        wc.lpszClassName = "BenchWindow";
        RegisterClass(&wc);
    }
    return CreateWindowEx(0, "BenchWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Post, then take and dispatch, on one thread.
void BM_PostGetDispatchOneThread(benchmark::State& state) {
    HWND w = make_window();
    MSG m;
    for (auto _ : state) {
        // One message is posted for each one taken, so GetMessage does not have to wait.
        PostMessage(w, WM_USER, 1, 0);
        GetMessage(&m, nullptr, 0, 0);
        DispatchMessage(&m);
    }
    state.SetItemsProcessed(state.iterations());
    DestroyWindow(w);
}
BENCHMARK(BM_PostGetDispatchOneThread);

// Batches of 1000 posts, then 1000 retrievals.
void BM_PostBatchThenDrainOneThread(benchmark::State& state) {
    HWND w = make_window();
    MSG m;
    for (auto _ : state) {
        // The queue holds 1,000 messages at its fullest before the first is taken, which shows
        // whether the cost of a message depends on the length of the queue.
        for (int i = 0; i < 1000; ++i) PostMessage(w, WM_USER, i, 0);
        for (int i = 0; i < 1000; ++i) {
            GetMessage(&m, nullptr, 0, 0);
            DispatchMessage(&m);
        }
    }
    // One iteration handles 1,000 messages; counting them makes the rate comparable with that of
    // the single round trip.
    state.SetItemsProcessed(state.iterations() * 1000);
    DestroyWindow(w);
}
BENCHMARK(BM_PostBatchThenDrainOneThread);

// One thread posts, another gets and dispatches; the poster waits for the last one.
void BM_PostAcrossThreads(benchmark::State& state) {
    // Tells the poster two things at once: that the receiver's window exists and which one it is.
    // The poster yields until it is no longer null.
    std::atomic<HWND> target{nullptr};
    std::atomic<long> received{0};
    std::thread receiver([&] {
        // Made inside the receiver because messages to a window go to the queue of the thread that
        // created it.
        HWND w = make_window();
        target = w;
        MSG m;
        // WM_QUIT makes GetMessage return 0, which is how the main thread ends this loop.
        while (GetMessage(&m, nullptr, 0, 0) > 0) {
            DispatchMessage(&m);
            // Relaxed order is enough: the number only tells how many messages were handled, and
            // no other data is passed along with it.
            received.fetch_add(1, std::memory_order_relaxed);
        }
        DestroyWindow(w);
    });
    while (!target) std::this_thread::yield();
    long sent = 0;
    for (auto _ : state) {
        while (!PostMessage(target, WM_USER, 0, 0)) std::this_thread::yield();  // queue full: let it drain
        // Counted after the post succeeded, so retries on a full queue are not counted and the
        // wait for received to reach sent can end.
        ++sent;
    }
    while (received.load(std::memory_order_relaxed) < sent) std::this_thread::yield();
    state.SetItemsProcessed(sent);
    // Sent to the thread and not to the window, and only after the queue is drained. The receiver
    // then destroys its own window, which no other thread may do.
    PostThreadMessage(GetWindowThreadProcessId(target, nullptr), WM_QUIT, 0, 0);
    receiver.join();
}
// The receiver's work is on another thread, so the CPU time of the benchmark's thread would leave
// part of it out; real time covers both.
BENCHMARK(BM_PostAcrossThreads)->UseRealTime();

// SendMessage to a window of another thread that pumps: two thread switches per call.
void BM_SendAcrossThreads(benchmark::State& state) {
    // The same handshake as in BM_PostAcrossThreads: the window must exist before the first
    // SendMessage.
    std::atomic<HWND> target{nullptr};
    std::thread receiver([&] {
        HWND w = make_window();
        target = w;
        MSG m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        DestroyWindow(w);
    });
    while (!target) std::this_thread::yield();
    // SendMessage returns only after quiet_proc has run on the other thread, here with 1 + 1 = 2.
    // No counting or draining is needed, because nothing is left in flight.
    for (auto _ : state) benchmark::DoNotOptimize(SendMessage(target, WM_USER, 1, 0));
    state.SetItemsProcessed(state.iterations());
    PostThreadMessage(GetWindowThreadProcessId(target, nullptr), WM_QUIT, 0, 0);
    receiver.join();
}
BENCHMARK(BM_SendAcrossThreads)->UseRealTime();

// ---- Drawing ----

const std::vector<std::string>& strings() {
    // Built on the first call and then reused, so the GDI and the cairo side draw the same 1,000
    // texts, from "Sensor 0 reading OK" on.
    static const std::vector<std::string> s = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 1000; ++i) v.push_back("Sensor " + std::to_string(i) + " reading OK");
        return v;
    }();
    return s;
}

// Leaves everything to DefWindowProc, including the erase with the class brush.
LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProc(h, m, wp, lp); }

// The procedure is fixed by the first call for a class name; a later call with the same name and
// another procedure would still get the first one. Each procedure therefore needs a name of its
// own, as page_proc has "BenchPage".
HWND shown_window(int w, int h, WNDPROC proc = plain_proc, const char* cls = "BenchPlain") {
    WNDCLASS wc{};
    if (!GetClassInfo(nullptr, cls, &wc)) {
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = proc;
        // A class brush may be given as a system colour number plus one; the addition keeps colour
        // 0 apart from "no brush".
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
        wc.lpszClassName = cls;
        RegisterClass(&wc);
    }
    HWND win = CreateWindowEx(0, cls, "Bench", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
    // The queue is emptied before returning, so the messages of creation and the first paint are
    // over before a caller starts its timer.
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    return win;
}

// One font for all callers, kept for the life of the process. The height of -11 asks for 11 pixels
// of character height, the size DirectCairo sets for its font.
HFONT dialog_font() {
    static HFONT f = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    return f;
}

// cairo with the same font file and options, drawing directly on a surface of the same size.
struct DirectCairo {
    cairo_surface_t* s = nullptr;
    cairo_t* cr = nullptr;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    cairo_font_face_t* ff = nullptr;
    DirectCairo(int w, int h) {
        // RGB24 takes four bytes per pixel, the same as the window surfaces counted at the end of
        // main.
        s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cr = cairo_create(s);
        FT_Init_FreeType(&lib);
        // The face is opened from a file, so that cairo draws with a known font and not with
        // whatever the system would pick by name.
        FT_New_Face(lib, RWD_UI_FONT_DIR_DEFAULT "/LiberationSans-Regular.ttf", 0, &face);
        ff = cairo_ft_font_face_create_for_ft_face(face, 0);
        cairo_set_font_face(cr, ff);
        cairo_set_font_size(cr, 11);
        cairo_font_options_t* o = cairo_font_options_create();
        // Metrics hinting rounds the glyph advances to whole pixels, and grey antialiasing avoids
        // subpixel rendering; both change what a text costs and where it ends.
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_set_font_options(cr, o);
        cairo_font_options_destroy(o);
    }
    // Taken down against the order of building: the context before its surface, and cairo's font
    // face before the FreeType face and library beneath it.
    ~DirectCairo() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        cairo_font_face_destroy(ff);
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
};

// The baseline of the four text benchmarks on GDI. Context, font and surface are made once,
// outside the loop.
void BM_CairoShowText1000(benchmark::State& state) {
    DirectCairo c(640, 480);
    for (auto _ : state) {
        cairo_set_source_rgb(c.cr, 0, 0, 0);
        int i = 0;
        for (const std::string& t : strings()) {
            cairo_move_to(c.cr, 4, 10 + (i++ % 36) * 13);
            cairo_show_text(c.cr, t.c_str());
        }
    }
    cairo_surface_flush(c.s);
}
BENCHMARK(BM_CairoShowText1000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The common body of the four GDI text benchmarks. Getting the DC, selecting the font and giving
// both back count as part of each pass of 1,000 texts.
void gdi_text(benchmark::State& state, bool draw_text, bool records) {
    HWND w = shown_window(640, 480);
    // A switch for the whole process and not for this window, which is why it is turned on again
    // at the end whatever the argument was.
    rwd::ui::set_recording(records);
    for (auto _ : state) {
        HDC dc = GetDC(w);
        HGDIOBJ old = SelectObject(dc, dialog_font());
        SetBkMode(dc, TRANSPARENT);
        int i = 0;
        for (const std::string& t : strings()) {
            // The top of the line, where the cairo version gives the baseline: GDI places text by
            // its upper edge by default, so no 10 is added here.
            const int y = (i++ % 36) * 13;
            if (draw_text) {
                RECT r{4, y, 640, y + 13};
                DrawText(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_SINGLELINE);
            } else {
                TextOut(dc, 4, y, t.c_str(), static_cast<int>(t.size()));
            }
        }
        // The old font goes back before the DC is released, so the shared font is not left
        // selected in it.
        SelectObject(dc, old);
        ReleaseDC(w, dc);
        // Takes the records of this pass away, so that they do not pile up from one iteration to
        // the next. It is inside the timed loop and counts with the drawing.
        rwd::ui::take_draw_records(nullptr);
    }
    rwd::ui::set_recording(true);
    DestroyWindow(w);
}

// The four combinations of call and recording. The pairs that differ only in the last argument
// show what keeping records costs.
void BM_GdiTextOut1000(benchmark::State& state) { gdi_text(state, false, true); }
void BM_GdiDrawText1000(benchmark::State& state) { gdi_text(state, true, true); }
void BM_GdiTextOut1000NoRecords(benchmark::State& state) { gdi_text(state, false, false); }
void BM_GdiDrawText1000NoRecords(benchmark::State& state) { gdi_text(state, true, false); }
BENCHMARK(BM_GdiTextOut1000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdiDrawText1000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdiTextOut1000NoRecords)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdiDrawText1000NoRecords)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// A child that fills, draws an edge and a text.
LRESULT CALLBACK cell_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
        // BF_ADJUST shrinks r to the area inside the edge, so the text below is centred and
        // clipped within the border.
        DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        HGDIOBJ old = SelectObject(dc, dialog_font());
        SetBkMode(dc, TRANSPARENT);
        DrawText(dc, "Upper critical:", -1, &r, DT_SINGLELINE | DT_VCENTER);
        SelectObject(dc, old);
        EndPaint(h, &ps);
        return 0;
    }
    // Claims the background as erased: WM_PAINT fills the whole client area anyway, and a default
    // erase would paint it twice.
    if (m == WM_ERASEBKGND) return 1;
    return DefWindowProc(h, m, wp, lp);
}

// Three columns and ten rows, used by both dialog benchmarks so that they draw the same layout.
// The last cell, i = 29, has column 2 and row 9 and spans 264,267 to 384,291, inside the 400 x 300
// window.
RECT cell_rect(int i) {
    const int col = i % 3, row = i / 3;
    return RECT{8 + col * 128, 6 + row * 29, 8 + col * 128 + 120, 6 + row * 29 + 24};
}

void BM_DialogPaint30Children(benchmark::State& state) {
    HWND top = shown_window(400, 300);
    WNDCLASS wc{};
    wc.lpfnWndProc = cell_proc;
    wc.lpszClassName = "BenchCell";
    // When the function runs again for a repetition the class is already there and this call
    // changes nothing; the first registration has the same contents.
    RegisterClass(&wc);
    for (int i = 0; i < 30; ++i) {
        const RECT r = cell_rect(i);
        CreateWindowEx(0, "BenchCell", "", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top, top,
                       nullptr, nullptr, nullptr);
    }
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    for (auto _ : state) {
        // With a null window InvalidateRect marks all windows, so the top window and its 30
        // children are painted again. The loop after it runs until no paint message is left.
        InvalidateRect(nullptr, nullptr, TRUE);
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        rwd::ui::take_draw_records(nullptr);
    }
    DestroyWindow(top);
}
BENCHMARK(BM_DialogPaint30Children)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The baseline of BM_DialogPaint30Children: the same background, cells, edges and text, drawn
// straight onto a surface without windows or messages.
void BM_CairoDialog30(benchmark::State& state) {
    DirectCairo c(400, 300);
    // Applies to the rectangles only; the text follows the antialiasing set in the font options.
    cairo_set_antialias(c.cr, CAIRO_ANTIALIAS_NONE);
    auto fill = [&](double x, double y, double w, double h, double v) {
        cairo_set_source_rgb(c.cr, v, v, v);
        cairo_rectangle(c.cr, x, y, w, h);
        cairo_fill(c.cr);
    };
    for (auto _ : state) {
        fill(0, 0, 400, 300, 0.75);
        for (int i = 0; i < 30; ++i) {
            const RECT r = cell_rect(i);
            const double x = r.left, y = r.top, w = r.right - r.left, h = r.bottom - r.top;
            fill(x, y, w, h, 1);
            // A sunken edge by hand, two pixels deep. Here the outer ring: grey at the top and
            // left, white at the bottom and right; the next statement draws the inner ring in
            // black and light grey.
            fill(x, y, w, 1, 0.5), fill(x, y, 1, h, 0.5), fill(x, y + h - 1, w, 1, 1), fill(x + w - 1, y, 1, h, 1);
            fill(x + 1, y + 1, w - 2, 1, 0), fill(x + 1, y + 1, 1, h - 2, 0), fill(x + 1, y + h - 2, w - 2, 1, 0.75),
                fill(x + w - 2, y + 1, 1, h - 2, 0.75);
            cairo_save(c.cr);
            // The text is clipped to the inside of the two-pixel edge. Clips only ever shrink, so
            // without the save and restore around it the next cell would have nothing left to draw
            // in.
            cairo_rectangle(c.cr, x + 2, y + 2, w - 4, h - 4);
            cairo_clip(c.cr);
            cairo_set_source_rgb(c.cr, 0, 0, 0);
            // cairo wants the baseline: 2 for the edge, 5 of space and 10 down to the baseline, 17
            // pixels below the top of the cell.
            cairo_move_to(c.cr, x + 2, y + 2 + 5 + 10);
            cairo_show_text(c.cr, "Upper critical:");
            cairo_restore(c.cr);
        }
    }
}
BENCHMARK(BM_CairoDialog30)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// A 640 x 480 window's full repaint: erase, 30 lines of text, a few edges.
LRESULT CALLBACK page_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // Only painting is handled here. The erase is left to DefWindowProc and the class brush, so a
    // repaint includes filling the whole background.
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        HGDIOBJ old = SelectObject(dc, dialog_font());
        SetBkMode(dc, TRANSPARENT);
        for (int i = 0; i < 30; ++i) {
            RECT r{10, 10 + i * 15, 300, 24 + i * 15};
            DrawEdge(dc, &r, EDGE_ETCHED, BF_BOTTOM);
            DrawText(dc, strings()[static_cast<size_t>(i)].c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
        }
        SelectObject(dc, old);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProc(h, m, wp, lp);
}

void BM_FullRepaint640(benchmark::State& state) {
    HWND w = shown_window(640, 480, page_proc, "BenchPage");
    MSG m;
    for (auto _ : state) {
        // TRUE asks for the erase as well; without it the background fill would drop out of the
        // figure.
        InvalidateRect(w, nullptr, TRUE);
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        rwd::ui::take_draw_records(nullptr);
    }
    DestroyWindow(w);
}
BENCHMARK(BM_FullRepaint640)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// The process number in the name keeps two runs at the same time from writing the same file.
std::string png_path(const char* name) { return "/tmp/rwd_ui_bench_" + std::to_string(getpid()) + "_" + name + ".png"; }

void BM_Snapshot640(benchmark::State& state) {
    HWND w = shown_window(640, 480, page_proc, "BenchPage");
    const std::string path = png_path("snapshot");
    // Each iteration writes the same path again, so only one file has to be removed afterwards.
    for (auto _ : state) rwd::ui::snapshot(w, path);
    std::remove(path.c_str());
    DestroyWindow(w);
}
BENCHMARK(BM_Snapshot640)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The baseline of BM_Snapshot640. It encodes the pixels of the same page, because the time to
// write a PNG depends on what is in the picture.
void BM_CairoWritePng640(benchmark::State& state) {
    HWND w = shown_window(640, 480, page_proc, "BenchPage");
    const rwd::ui::SnapshotPixels p = rwd::ui::snapshot_pixels(w);
    // The pixels were taken as a value, so the window is no longer needed from here on.
    DestroyWindow(w);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 640, 480);
    // cairo asks for a flush before its pixels are changed from outside and for mark_dirty
    // afterwards. The copy goes row by row because cairo chooses the stride itself, while the
    // source rows are 640 pixels apart.
    cairo_surface_flush(s);
    for (int y = 0; y < 480; ++y)
        std::memcpy(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s), p.pixels.data() + y * 640, 640 * 4);
    cairo_surface_mark_dirty(s);
    const std::string path = png_path("cairo");
    for (auto _ : state) cairo_surface_write_to_png(s, path.c_str());
    std::remove(path.c_str());
    cairo_surface_destroy(s);
}
BENCHMARK(BM_CairoWritePng640)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The second number of statm is the resident size in pages. With pages of 4,096 bytes each one
// counts 4 KiB.
long rss_kib() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A dialog of 40 controls (check boxes and push buttons in a grid), from its template or window by
// window with the same rectangles, made, painted and destroyed.
rwd::base::DialogData forty_controls() {
    rwd::base::DialogData d;
    d.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    d.cx = 400;
    d.cy = 200;
    d.point_size = 8;
    d.font_face = "MS Sans Serif";
    for (int i = 0; i < 40; ++i) {
        rwd::base::DialogControlData c;
        // Push buttons for even numbers and check boxes for odd ones, 20 of each.
        c.style = WS_VISIBLE | WS_TABSTOP | (i % 2 ? BS_AUTOCHECKBOX : BS_PUSHBUTTON);
        // Five columns and eight rows in dialog units. The last control, i = 39, lies at 317,173
        // and ends at 387,187, inside the 400 x 200 dialog.
        c.x = static_cast<SHORT>(5 + (i % 5) * 78);
        c.y = static_cast<SHORT>(5 + (i / 5) * 24);
        c.cx = 70;
        c.cy = 14;
        c.id = static_cast<WORD>(100 + i);
        c.window_class = "Button";
        c.text.text = "Item " + std::to_string(i);
        d.controls.push_back(c);
    }
    return d;
}

// TRUE for WM_INITDIALOG lets the dialog set the first focus itself; FALSE for the rest leaves it
// to the default handling.
INT_PTR CALLBACK bench_dlgproc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

// Empties the queue of the whole thread and not only of the given window, so anything else that is
// pending gets dispatched too.
void paint_all(HWND top) {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    (void)top;
}

void BM_DialogFromTemplate40(benchmark::State& state) {
    setenv("RWD_UI_DISPLAY", "none", 1);
    // The template is turned into bytes once, before the loop. The figure covers reading it,
    // making the windows, painting and destroying them.
    const std::vector<BYTE> bytes = rwd::ui::dialog_template_bytes(forty_controls());
    for (auto _ : state) {
        HWND dlg = CreateDialogIndirectParam(nullptr, bytes.data(), nullptr, bench_dlgproc, 0);
        paint_all(dlg);
        DestroyWindow(dlg);
    }
}
BENCHMARK(BM_DialogFromTemplate40);

void BM_FortyWindowsByHand(benchmark::State& state) {
    setenv("RWD_UI_DISPLAY", "none", 1);
    const rwd::base::DialogData d = forty_controls();
    for (auto _ : state) {
        // Made without WS_VISIBLE and shown only when its children exist, so it is painted once,
        // complete.
        HWND top = CreateWindowEx(0, WC_DIALOG, "", WS_POPUP | WS_CAPTION, 0, 0, 600, 330, nullptr, nullptr, nullptr,
                                  nullptr);
        HFONT font = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
        for (const rwd::base::DialogControlData& c : d.controls) {
            // Dialog units turned into pixels by 3/2 across and 13/8 down: a control of 70 x 14
            // becomes 105 x 22, and the last one at 317,173 comes to 475,281.
            HWND h = CreateWindowEx(0, "Button", c.text.text.c_str(), c.style | WS_CHILD, c.x * 3 / 2, c.y * 13 / 8,
                                    c.cx * 3 / 2, c.cy * 13 / 8, top, reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)),
                                    nullptr, nullptr);
            // FALSE asks for no redraw, since nothing is on the screen yet.
            SendMessage(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
        ShowWindow(top, SW_SHOWNORMAL);
        paint_all(top);
        DestroyWindow(top);
        // The font is deleted after the windows that use it are gone.
        DeleteObject(font);
    }
}
BENCHMARK(BM_FortyWindowsByHand);

// Key messages to a focused edit in a dialog: through IsDialogMessage (the WM_GETDLGCODE round trip)
// against plain TranslateMessage + DispatchMessage of the same keys to the same edit.
rwd::base::DialogData one_edit() {
    rwd::base::DialogData d;
    d.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    d.cx = 200;
    d.cy = 60;
    d.point_size = 8;
    d.font_face = "MS Sans Serif";
    rwd::base::DialogControlData c;
    c.style = WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
    c.x = 5;
    c.y = 5;
    c.cx = 150;
    c.cy = 12;
    // The number keys_to_edit passes to GetDlgItem to find the edit.
    c.id = 100;
    c.window_class = "Edit";
    d.controls.push_back(c);
    return d;
}

// The common body of both key benchmarks. The two differ only in whether a message is offered to
// IsDialogMessage first, so their ratio is the price of the dialog's keyboard handling.
void keys_to_edit(benchmark::State& state, bool through_dialog) {
    setenv("RWD_UI_DISPLAY", "none", 1);
    const std::vector<BYTE> bytes = rwd::ui::dialog_template_bytes(one_edit());
    HWND dlg = CreateDialogIndirectParam(nullptr, bytes.data(), nullptr, bench_dlgproc, 0);
    HWND edit = GetDlgItem(dlg, 100);
    // IsDialogMessage works on the control with the focus, so the edit gets it before the first
    // key.
    SetFocus(edit);
    paint_all(dlg);
    int typed = 0;
    for (auto _ : state) {
        // Made by hand and passed on directly; it does not go through the queue. Its translation
        // posts a WM_CHAR, which the loop below picks up together with the paint it causes.
        MSG key{edit, WM_KEYDOWN, 'A', 1, 0, {0, 0}};
        if (through_dialog) IsDialogMessage(dlg, &key);
        else {
            TranslateMessage(&key);
            DispatchMessage(&key);
        }
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            // TRUE means the dialog has translated and dispatched the message already; handling it
            // again would type the character twice.
            if (through_dialog && IsDialogMessage(dlg, &m)) continue;
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        // The text is emptied after 200 keys, untimed, so the edit does not grow and the cost of a
        // key does not depend on how many iterations the library chooses.
        if (++typed == 200) {
            state.PauseTiming();
            SetWindowText(edit, "");
            // Carries out the repaint caused by the emptying while the timer is still paused.
            paint_all(dlg);
            typed = 0;
            state.ResumeTiming();
        }
    }
    DestroyWindow(dlg);
}
void BM_DialogKeysToEdit(benchmark::State& state) { keys_to_edit(state, true); }
void BM_PlainKeysToEdit(benchmark::State& state) { keys_to_edit(state, false); }
BENCHMARK(BM_DialogKeysToEdit)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainKeysToEdit)->Repetitions(5)->ReportAggregatesOnly(true);

// TranslateAccelerator missing a 20-entry table (the cost every key pays in a frame's loop).
void BM_TranslateAcceleratorMiss20(benchmark::State& state) {
    setenv("RWD_UI_DISPLAY", "none", 1);
    std::vector<ACCEL> table;
    // Ctrl with F1 to F20, giving commands 100 to 119. The key tested below is a plain 'A', which
    // matches no entry.
    for (int i = 0; i < 20; ++i) table.push_back(ACCEL{FVIRTKEY | FCONTROL, static_cast<WORD>(VK_F1 + i), static_cast<WORD>(100 + i)});
    HACCEL acc = CreateAcceleratorTable(table.data(), static_cast<int>(table.size()));
    HWND w = CreateWindowEx(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MSG key{w, WM_KEYDOWN, 'A', 1, 0, {0, 0}};
    // The message is reused unchanged: with no match nothing is sent and the call returns 0.
    for (auto _ : state) benchmark::DoNotOptimize(TranslateAccelerator(w, acc, &key));
    DestroyWindow(w);
    DestroyAcceleratorTable(acc);
}
BENCHMARK(BM_TranslateAcceleratorMiss20)->Repetitions(5)->ReportAggregatesOnly(true);


// ---- Common controls: the report list ----

// A visible top-level window with a report list of three columns (a page of about 20 rows).
HWND report_list(HWND* top) {
    *top = make_window();
    // make_window gives a hidden 10 x 10 window; it gets its real size and is shown only here, so
    // that the list has something to paint on.
    SetWindowPos(*top, nullptr, 0, 0, 400, 400, SWP_NOZORDER);
    ShowWindow(*top, SW_SHOWNORMAL);
    HWND lv = CreateWindowEx(0, WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 400, 400, *top, nullptr,
                             nullptr, nullptr);
    const char* names[] = {"Name", "Address", "Status"};
    for (int c = 0; c < 3; ++c) {
        LVCOLUMN col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        // LVCOLUMN is used for reading text back as well and so has a non-const pointer; an insert
        // only reads it.
        col.pszText = const_cast<char*>(names[c]);
        col.cx = 120;
        SendMessage(lv, LVM_INSERTCOLUMN, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    // The first paint is done here and so does not fall into a caller's timing.
    UpdateWindow(*top);
    // The list goes with its parent, so callers destroy only top.
    return lv;
}

// Made before the timing starts, so that building the strings is not counted as list work.
std::vector<std::string> row_texts(int n) {
    std::vector<std::string> t;
    t.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) t.push_back("server-" + std::to_string(i));
    return t;
}

void insert_rows(HWND lv, const std::vector<std::string>& texts) {
    LVITEM it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    for (size_t i = 0; i < texts.size(); ++i) {
        // Each row goes in behind the last one, so nothing already in the list has to be moved.
        it.iItem = static_cast<int>(i);
        it.pszText = const_cast<char*>(texts[i].c_str());
        // Scrambles the sort keys without repeating one: 7919 has no common factor with 10,000, so
        // rows 0, 1, 2, 3 get 0, 7919, 5838, 3757 and each number below 10,000 occurs once. The
        // result is the same in each run, so the sorts are comparable.
        it.lParam = static_cast<LPARAM>((i * 7919) % texts.size());
        SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    }
}

void BM_ListInsert10kAndPaint(benchmark::State& state) {
    const std::vector<std::string> texts = row_texts(10000);
    for (auto _ : state) {
        state.PauseTiming();
        // An empty list for each iteration; making and destroying it is not counted.
        HWND top;
        HWND lv = report_list(&top);
        state.ResumeTiming();
        insert_rows(lv, texts);
        InvalidateRect(lv, nullptr, TRUE);
        // Paints at once by calling the window procedure, without a message loop, so the paint
        // falls inside the timed part.
        UpdateWindow(lv);
        state.PauseTiming();
        DestroyWindow(top);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListInsert10kAndPaint)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The same texts kept in a vector and the visible rows' texts drawn straight through GDI.
void BM_VectorInsert10kAndDraw(benchmark::State& state) {
    const std::vector<std::string> texts = row_texts(10000);
    HWND top;
    HWND lv = report_list(&top);
    // LVM_GETCOUNTPERPAGE counts whole rows only; the extra one stands for the row cut off at the
    // lower edge.
    const int rows = static_cast<int>(SendMessage(lv, LVM_GETCOUNTPERPAGE, 0, 0)) + 1;
    for (auto _ : state) {
        std::vector<std::string> kept;
        // Growing the vector without a reserve is part of the measured cost, as the list does not
        // know the number of rows in advance either.
        for (const std::string& t : texts) kept.push_back(t);
        HDC dc = GetDC(lv);
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        RECT all{0, 0, 400, 400};
        FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
        for (int r = 0; r < rows; ++r) {
            // Rows of 18 pixels below a strip of 20 left free at the top, and texts 6 pixels in
            // from both sides of a 120-pixel column.
            RECT cell{6, 20 + r * 18, 114, 38 + r * 18};
            DrawText(dc, kept[static_cast<size_t>(r)].c_str(), -1, &cell, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        }
        SelectObject(dc, old);
        ReleaseDC(lv, dc);
        benchmark::DoNotOptimize(kept.data());
    }
    DestroyWindow(top);
}
BENCHMARK(BM_VectorInsert10kAndDraw)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// What an insert costs at the least: 10,000 messages to the list that do nothing (LVM_GETITEMCOUNT),
// and as many notifications to its parent (a code nobody answers), the two trips each insert makes.
void BM_ListMessagesOnly10k(benchmark::State& state) {
    HWND top;
    HWND lv = report_list(&top);
    NMHDR h{};
    h.hwndFrom = lv;
    // Goes to the parent's quiet_proc, which hands it to DefWindowProc; the trip is made but no
    // work is done on arrival.
    h.code = LVN_FIRST - 99;
    for (auto _ : state) {
        // The results are added up and handed to DoNotOptimize so that the calls have a use.
        LRESULT sum = 0;
        for (int i = 0; i < 10000; ++i) {
            sum += SendMessage(lv, LVM_GETITEMCOUNT, 0, 0);
            sum += SendMessage(top, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&h));
        }
        benchmark::DoNotOptimize(sum);
    }
    DestroyWindow(top);
}
BENCHMARK(BM_ListMessagesOnly10k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// One full repaint scrolled to the middle, at 1k, 10k and 100k items: must stay flat.
void BM_ListRepaint(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    HWND top;
    HWND lv = report_list(&top);
    insert_rows(lv, row_texts(n));
    // Starts from the top for each size, then brings row n/2 into view: row 500 of 1,000 and row
    // 50,000 of 100,000.
    SendMessage(lv, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
    SendMessage(lv, LVM_ENSUREVISIBLE, static_cast<WPARAM>(n / 2), FALSE);
    UpdateWindow(lv);
    for (auto _ : state) {
        // Only the rows in view need drawing, so a cost that grows with n would point to work done
        // on rows that are not seen.
        InvalidateRect(lv, nullptr, TRUE);
        UpdateWindow(lv);
    }
    DestroyWindow(top);
}
BENCHMARK(BM_ListRepaint)->Arg(1000)->Arg(10000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// Compares instead of subtracting, because the difference of two LPARAM values may not fit into an
// int. The list, the tree and the std sorts all use it, which makes their ratios a matter of the
// sorting alone.
int CALLBACK by_data(LPARAM a, LPARAM b, LPARAM) { return a < b ? -1 : a > b ? 1 : 0; }

void BM_ListSortItems10k(benchmark::State& state) {
    const std::vector<std::string> texts = row_texts(10000);
    HWND top;
    HWND lv = report_list(&top);
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting leaves the rows in order, so each iteration needs the scrambled list back,
        // untimed; otherwise all but the first would sort sorted data.
        SendMessage(lv, LVM_DELETEALLITEMS, 0, 0);
        insert_rows(lv, texts);
        state.ResumeTiming();
        // wParam is the value passed on as the comparator's third argument, which by_data ignores.
        SendMessage(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(by_data));
    }
    DestroyWindow(top);
}
BENCHMARK(BM_ListSortItems10k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// One body for both algorithms, chosen at compile time, so that the two differ in nothing else.
template <bool Stable>
void sort_keys(benchmark::State& state) {
    std::vector<LPARAM> keys(10000);
    // The same formula as in insert_rows, so the keys come in the same order as the list's.
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<LPARAM>((i * 7919) % keys.size());
    for (auto _ : state) {
        // The copy is inside the timed part; it is needed because the sort changes its input.
        std::vector<LPARAM> k = keys;
        // Turns the three-way result into the yes-or-no order the standard sorts expect; equal
        // keys give false.
        auto less = [](LPARAM a, LPARAM b) { return by_data(a, b, 0) < 0; };
        if (Stable) std::stable_sort(k.begin(), k.end(), less);
        else std::sort(k.begin(), k.end(), less);
        benchmark::DoNotOptimize(k.data());
    }
}
void BM_StdStableSort10k(benchmark::State& state) { sort_keys<true>(state); }
void BM_StdSort10k(benchmark::State& state) { sort_keys<false>(state); }
BENCHMARK(BM_StdStableSort10k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSort10k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// ---- Common controls: the tree ----

HWND tree_window(HWND* top) {
    *top = make_window();
    SetWindowPos(*top, nullptr, 0, 0, 400, 400, SWP_NOZORDER);
    ShowWindow(*top, SW_SHOWNORMAL);
    // With lines, buttons and lines at the root, so a repaint includes those parts as well as the
    // texts.
    HWND tv = CreateWindowEx(0, WC_TREEVIEW, "", WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT,
                             0, 0, 400, 400, *top, nullptr, nullptr, nullptr);
    UpdateWindow(*top);
    return tv;
}

HTREEITEM tree_add(HWND tv, HTREEITEM parent, const char* text, LPARAM data) {
    TVINSERTSTRUCT is{};
    is.hParent = parent;
    // TVI_LAST puts the item behind its last sibling, so a parent with many children shows whether
    // finding the end costs time.
    is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT | TVIF_PARAM;
    is.item.pszText = const_cast<char*>(text);
    is.item.lParam = data;
    // The returned handle is what the callers use as the parent of further items or to expand or
    // delete this one.
    return reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&is)));
}

// 100 parents of 100 children each, at the end of their parent.
std::vector<HTREEITEM> tree_100x100(HWND tv, const std::vector<std::string>& texts) {
    // 100 parents and 10,000 children make 10,100 nodes. The texts are indexed up to 99, so at
    // least 100 are needed. The parents are left collapsed.
    std::vector<HTREEITEM> parents;
    for (int p = 0; p < 100; ++p) {
        HTREEITEM h = tree_add(tv, TVI_ROOT, texts[static_cast<size_t>(p)].c_str(), p);
        parents.push_back(h);
        for (int c = 0; c < 100; ++c) tree_add(tv, h, texts[static_cast<size_t>(c)].c_str(), p * 100 + c);
    }
    return parents;
}

void BM_TreeInsert10k(benchmark::State& state) {
    const std::vector<std::string> texts = row_texts(100);
    for (auto _ : state) {
        state.PauseTiming();
        HWND top;
        HWND tv = tree_window(&top);
        state.ResumeTiming();
        // The size of the returned vector gives the result a use; making that vector of 100
        // handles is included in the time.
        benchmark::DoNotOptimize(tree_100x100(tv, texts).size());
        state.PauseTiming();
        DestroyWindow(top);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TreeInsert10k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// Every parent expanded then collapsed again, with one paint after each pass.
void BM_TreeExpandCollapseAll(benchmark::State& state) {
    HWND top;
    HWND tv = tree_window(&top);
    const std::vector<HTREEITEM> parents = tree_100x100(tv, row_texts(100));
    for (auto _ : state) {
        // Each pass ends with one UpdateWindow, so 100 expansions share a single paint. The tree
        // is collapsed again at the end, which is how the next iteration must find it.
        for (HTREEITEM p : parents) SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(p));
        UpdateWindow(tv);
        for (HTREEITEM p : parents) SendMessage(tv, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(p));
        UpdateWindow(tv);
    }
    DestroyWindow(top);
}
BENCHMARK(BM_TreeExpandCollapseAll)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// One parent of n children expanded and painted, then collapsed: should grow linearly with n.
void BM_TreeExpandOneParent(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    HWND top;
    HWND tv = tree_window(&top);
    HTREEITEM root = tree_add(tv, TVI_ROOT, "root", 0);
    for (int i = 0; i < n; ++i) tree_add(tv, root, "child", i);
    for (auto _ : state) {
        SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
        UpdateWindow(tv);
        // The collapse only restores the starting state, since expanding an open parent again
        // would cost next to nothing; it and its paint are left out of the time.
        state.PauseTiming();
        SendMessage(tv, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(root));
        UpdateWindow(tv);
        state.ResumeTiming();
    }
    DestroyWindow(top);
}
BENCHMARK(BM_TreeExpandOneParent)->Arg(1000)->Arg(10000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// A full repaint of a parent's n children, scrolled to the middle: must stay flat.
void BM_TreeRepaint(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    HWND top;
    HWND tv = tree_window(&top);
    HTREEITEM root = tree_add(tv, TVI_ROOT, "root", 0);
    for (int i = 0; i < n; ++i) tree_add(tv, root, "child", i);
    SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    // The thumb position travels in 16 bits, and the cap keeps it below 32,768, where a signed
    // reading would turn negative: 1,000 children give 500 and 10,000 give 5,000, while 100,000
    // give 30,000 instead of 50,000.
    SendMessage(tv, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(std::min(n / 2, 30000))), 0);
    UpdateWindow(tv);
    for (auto _ : state) {
        InvalidateRect(tv, nullptr, TRUE);
        UpdateWindow(tv);
    }
    DestroyWindow(top);
}
BENCHMARK(BM_TreeRepaint)->Arg(1000)->Arg(10000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// A tree of 1,000 items as the console shows its servers: 100 expanded folders of 9 leaves, lines,
// buttons and a masked 16 x 16 status image per row (drawn transparently); a full repaint.
HIMAGELIST status_images() {
    HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 0);
    BITMAPINFO bi{};
    // Four images of 16 x 16 side by side. The negative height makes the rows run from the top
    // down, so y = 0 is the top one, and 32-bit pixels leave no padding at the end of a row.
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 64, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP strip = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    auto* px = static_cast<uint32_t*>(bits);
    const uint32_t colours[4] = {0x00A000, 0xE0C000, 0xD00000, 0x808080};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            // Distance from the centre of the image the pixel belongs to; a square sum up to 36 is
            // a disc of radius 6. At x = 20, y = 8 the offsets are -4 and 0, and 16 is inside, so
            // the second colour is used; at a corner 128 is outside.
            const int cx = x % 16 - 8, cy = y - 8;
            px[y * 64 + x] = cx * cx + cy * cy <= 36 ? colours[x / 16] : 0xFF00FF;  // a disc on the key colour
        }
    // The mask colour must equal the one painted around the discs, 0xFF00FF above. Red and blue
    // are the same in it, so the different byte orders of RGB() and of the pixels do not matter.
    ImageList_AddMasked(il, strip, RGB(255, 0, 255));
    // The image list keeps its own copy of the pictures, so the strip can go.
    DeleteObject(strip);
    return il;
}

void BM_TreePaint1000(benchmark::State& state) {
    HWND top;
    HWND tv = tree_window(&top);
    HIMAGELIST il = status_images();
    SendMessage(tv, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(il));
    const std::vector<std::string> texts = row_texts(100);
    for (int f = 0; f < 100; ++f) {
        HTREEITEM folder = tree_add(tv, TVI_ROOT, texts[static_cast<size_t>(f)].c_str(), f);
        // 100 folders and 900 leaves make the 1,000 items. The number stored with a leaf is f * 10
        // + l.
        for (int l = 0; l < 9; ++l) tree_add(tv, folder, texts[static_cast<size_t>(l)].c_str(), f * 10 + l);
        // Expanded only after its leaves are in, since a folder without children has nothing to
        // expand.
        SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
    }
    UpdateWindow(tv);
    for (auto _ : state) {
        InvalidateRect(tv, nullptr, TRUE);
        UpdateWindow(tv);
        rwd::ui::take_draw_records(nullptr);
    }
    DestroyWindow(top);
    // A tree view does not destroy the image list it was given, so this is left to the bench,
    // after the window is gone.
    ImageList_Destroy(il);
}
BENCHMARK(BM_TreePaint1000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// One change in a big shown tree (100 x 100, every parent expanded: 10,100 rows), each followed by
// a read of the rows (TVGN_LASTVISIBLE, as a paint or a key would read them): the middle parent
// collapsed and expanded again, or one child added to it and deleted again. Only the rows the
// change touches should cost.
void BM_TreeOneChangeOfMany(benchmark::State& state) {
    HWND top;
    HWND tv = tree_window(&top);
    const std::vector<HTREEITEM> parents = tree_100x100(tv, row_texts(100));
    for (HTREEITEM p : parents) SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(p));
    // With 50 expanded parents above and 49 below, a change here has thousands of rows on either
    // side, so work that touches the rows after it would show.
    HTREEITEM middle = parents[50];
    SendMessage(tv, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(middle));
    UpdateWindow(tv);
    // Argument 0 measures collapse and expand, argument 1 insert and delete. Both undo their
    // change within the iteration, so the tree is the same at the start of each one.
    const bool toggle = state.range(0) == 0;
    for (auto _ : state) {
        if (toggle) {
            SendMessage(tv, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(middle));
            benchmark::DoNotOptimize(SendMessage(tv, TVM_GETNEXTITEM, TVGN_LASTVISIBLE, 0));
            SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(middle));
        } else {
            HTREEITEM h = tree_add(tv, middle, "new child", 0);
            benchmark::DoNotOptimize(SendMessage(tv, TVM_GETNEXTITEM, TVGN_LASTVISIBLE, 0));
            SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(h));
        }
        // Reads the rows after the second half of the change; the first half has its own read
        // above. Without these reads a tree that puts its row count off until it is asked would
        // look free of cost.
        benchmark::DoNotOptimize(SendMessage(tv, TVM_GETNEXTITEM, TVGN_LASTVISIBLE, 0));
    }
    DestroyWindow(top);
}
BENCHMARK(BM_TreeOneChangeOfMany)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_TreeSortChildrenCB10k(benchmark::State& state) {
    HWND top;
    HWND tv = tree_window(&top);
    for (auto _ : state) {
        state.PauseTiming();
        // Deleting TVI_ROOT removes all items. The sorted order must not be carried into the next
        // iteration, so the scrambled one is built again while the timer is paused.
        SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
        for (int i = 0; i < 10000; ++i) tree_add(tv, TVI_ROOT, "item", static_cast<LPARAM>((i * 7919) % 10000));
        state.ResumeTiming();
        // Parent, comparator and the value for the comparator's third argument. Only the direct
        // children of the parent are sorted, here all 10,000 items.
        TVSORTCB cb{TVI_ROOT, by_data, 0};
        SendMessage(tv, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&cb));
    }
    DestroyWindow(top);
}
BENCHMARK(BM_TreeSortChildrenCB10k)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
// A child property sheet of 8 pages of 12 controls each inside a plain window, made and destroyed:
// lazily (only the start page is made) against every page visited once at creation. Argument 0: the
// parent is hidden, so nothing is painted (the cost of making windows); 1: the parent is shown and
// the sheet painted too.
INT_PTR CALLBACK sheet_page_proc(HWND h, UINT m, WPARAM, LPARAM) {
    // The sheet talks to its pages through WM_NOTIFY and reads the answer from DWLP_MSGRESULT.
    // Zero there lets a page be left or entered, which the eager variant needs to get through all
    // eight.
    if (m == WM_NOTIFY) {
        SetWindowLongPtr(h, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    return m == WM_INITDIALOG;
}

// The common body of both sheet benchmarks: an iteration makes the pages and the sheet, paints
// what can be seen and destroys the sheet again. The parent stays for the whole run.
void child_sheet(benchmark::State& state, bool eager) {
    setenv("RWD_UI_DISPLAY", "none", 1);
    std::vector<std::vector<BYTE>> templates;
    // The page structures point into these bytes, so the templates are made before the loop and
    // outlive the sheets.
    for (int i = 0; i < 8; ++i) templates.push_back(sheet_page_template(i));
    rwd::ui::set_recording(false);  // pixels only: nobody reads the records here
    const DWORD shown = state.range(0) ? WS_VISIBLE : 0;
    HWND parent = CreateWindowEx(0, WC_DIALOG, "", WS_POPUP | shown, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
    for (auto _ : state) {
        // New page handles for each sheet, because the sheet takes them over and frees them when
        // it is destroyed.
        std::vector<HPROPSHEETPAGE> pages;
        for (const auto& t : templates) {
            PROPSHEETPAGE psp{};
            psp.dwSize = sizeof psp;
            psp.dwFlags = PSP_DLGINDIRECT;
            psp.pResource = t.data();
            psp.pfnDlgProc = sheet_page_proc;
            pages.push_back(CreatePropertySheetPage(&psp));
        }
        PROPSHEETHEADER h{};
        h.dwSize = sizeof h;
        // PSH_MODELESS makes PropertySheet return the window at once instead of running its own
        // loop; the callback is only called with PSH_USECALLBACK set.
        h.dwFlags = PSH_MODELESS | PSH_USECALLBACK | PSH_HASHELP;
        h.hwndParent = parent;
        h.nPages = 8;
        h.phpage = pages.data();
        h.pfnCallback = [](HWND, UINT msg, LPARAM lp) -> int {
            // Before the sheet window is made its template is passed in and can still be changed.
            // Here the style becomes that of a child, so the sheet sits inside the parent instead
            // of being a window of its own.
            if (msg == PSCB_PRECREATE) reinterpret_cast<rwd::base::DialogData*>(lp)->style = WS_CHILD | WS_VISIBLE | WS_DLGFRAME;
            return 0;
        };
        HWND sheet = reinterpret_cast<HWND>(PropertySheet(&h));
        if (eager) {
            // Page 0 is made with the sheet, so visiting 1 to 7 makes the rest. Going back to 0
            // leaves both variants with the same page in front when they are painted.
            for (int i = 1; i < 8; ++i) SendMessage(sheet, PSM_SETCURSEL, i, 0);
            SendMessage(sheet, PSM_SETCURSEL, 0, 0);
        }
        paint_all(parent);
        DestroyWindow(sheet);
    }
    DestroyWindow(parent);
    // Recording applies to the whole process, so it is turned on again for the benchmarks that
    // follow.
    rwd::ui::set_recording(true);
}
void BM_ChildSheet8PagesLazy(benchmark::State& state) { child_sheet(state, false); }
void BM_ChildSheet8PagesEager(benchmark::State& state) { child_sheet(state, true); }
// The argument becomes part of the name, "BM_ChildSheet8PagesLazy/0" and "/1", and main looks the
// figures up by those names.
BENCHMARK(BM_ChildSheet8PagesLazy)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChildSheet8PagesEager)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

// The median CPU time of each benchmark (the drawing runs on one thread; on a shared machine under load
// the CPU time is the steadier measure of the two sides of a ratio).
class CpuMedianReporter : public benchmark::ConsoleReporter {
public:
    // From benchmark name, with its arguments after a slash, to the median CPU time in
    // nanoseconds, whatever unit the benchmark prints in.
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        // Medians exist only for benchmarks run with repetitions; one without them leaves no entry
        // here. The time comes in the benchmark's own unit and is turned back: 2.5 ms is 2.5 * 1e9
        // / 1e3 = 2,500,000 ns.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                ns[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] = r.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
        // The base class still prints the usual table; the medians are only picked up on the way.
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here, before a long run with the wrong settings.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CpuMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::map<std::string, double> ns = reporter.ns;
    std::fflush(stdout);
    // Prints nothing unless both benchmarks ran and the divisor is above zero, so a filtered run
    // shows just the ratios it has figures for.
    auto ratio = [&](const char* what, const char* a, const char* b, const char* aim) {
        if (ns.count(a) && ns.count(b) && ns[b] > 0) std::printf("%-58s %5.2f x  (%s)\n", what, ns[a] / ns[b], aim);
    };
    std::printf("\n");
    std::printf("Ratios of median CPU times, measured side by side in this run:\n");
    // Both calls are set against the same cairo figure, so their two lines can be compared with
    // each other as well.
    ratio("TextOut of 1,000 strings / cairo_show_text:", "BM_GdiTextOut1000", "BM_CairoShowText1000", "aim <= 1.3");
    ratio("DrawText(DT_SINGLELINE) of 1,000 strings / cairo:", "BM_GdiDrawText1000", "BM_CairoShowText1000", "aim <= 1.3");
    ratio("  the same with records off, TextOut:", "BM_GdiTextOut1000NoRecords", "BM_CairoShowText1000", "information");
    ratio("  the same with records off, DrawText:", "BM_GdiDrawText1000NoRecords", "BM_CairoShowText1000", "information");
    ratio("400 x 300 window, 30 children painted / cairo directly:", "BM_DialogPaint30Children", "BM_CairoDialog30", "aim <= 2");
    ratio("snapshot of 640 x 480 / cairo_surface_write_to_png:", "BM_Snapshot640", "BM_CairoWritePng640", "aim <= 1.1");
    ratio("IsDialogMessage + dispatch / Translate + Dispatch, a key:", "BM_DialogKeysToEdit", "BM_PlainKeysToEdit", "aim <= 3");
    // A single figure has no ratio to guard it, so its presence is tested here; plain ns[...]
    // would add the name and print 0.
    if (ns.count("BM_TranslateAcceleratorMiss20"))
        std::printf("%-58s %5.0f ns (report)\n", "TranslateAccelerator missing a 20-entry table:", ns["BM_TranslateAcceleratorMiss20"]);

    ratio("report list: 10,000 inserts + a paint / vector + GDI drawing:", "BM_ListInsert10kAndPaint",
          "BM_VectorInsert10kAndDraw", "aim <= 2");
    ratio("  10,000 trips to the list and to its parent alone / vector:", "BM_ListMessagesOnly10k",
          "BM_VectorInsert10kAndDraw", "information");
    // The same benchmark at two sizes: a flat repaint gives about 1, while work on each item would
    // bring it towards 100.
    ratio("report list repaint scrolled to the middle, 100k / 1k items:", "BM_ListRepaint/100000", "BM_ListRepaint/1000",
          "aim <= 1.5");
    ratio("  10k / 1k items:", "BM_ListRepaint/10000", "BM_ListRepaint/1000", "information");
    ratio("LVM_SORTITEMS of 10,000 / std::sort, same comparator:", "BM_ListSortItems10k", "BM_StdSort10k", "aim <= 2");
    ratio("  std::stable_sort / std::sort:", "BM_StdStableSort10k", "BM_StdSort10k", "information");
    // The map holds nanoseconds, so 1e6 turns them into milliseconds; the microsecond lines below
    // divide by 1e3.
    if (ns.count("BM_TreeInsert10k"))
        std::printf("%-58s %5.2f ms (report)\n", "tree: 10,000 nodes inserted (100 x 100, TVI_LAST):", ns["BM_TreeInsert10k"] / 1e6);
    if (ns.count("BM_TreeExpandCollapseAll"))
        std::printf("%-58s %5.2f ms (report)\n", "tree: the 100 parents expanded, painted, collapsed, painted:",
                    ns["BM_TreeExpandCollapseAll"] / 1e6);
    // Ten times the children, so a ratio of 10 is linear growth and more than that is worse than
    // linear.
    ratio("tree: expand one parent + paint, 10k / 1k children:", "BM_TreeExpandOneParent/10000", "BM_TreeExpandOneParent/1000",
          "aim: linear or better, <= 10");
    ratio("  100k / 10k children:", "BM_TreeExpandOneParent/100000", "BM_TreeExpandOneParent/10000", "aim <= 10");
    ratio("tree repaint scrolled to the middle, 100k / 1k children:", "BM_TreeRepaint/100000", "BM_TreeRepaint/1000",
          "aim: flat, <= 1.5");
    // Both arguments share one printed line, so both must have run.
    if (ns.count("BM_TreeOneChangeOfMany/0") && ns.count("BM_TreeOneChangeOfMany/1"))
        std::printf("%-58s %5.1f / %5.1f us (report)\n", "tree of 10,100 rows: one parent toggled / one child added",
                    ns["BM_TreeOneChangeOfMany/0"] / 1e3, ns["BM_TreeOneChangeOfMany/1"] / 1e3);
    if (ns.count("BM_TreePaint1000"))
        std::printf("%-58s %5.1f us (report)\n", "tree of 1,000 items with lines and status images, a repaint:",
                    ns["BM_TreePaint1000"] / 1e3);
    ratio("TVM_SORTCHILDRENCB of 10,000 / std::sort, same comparator:", "BM_TreeSortChildrenCB10k", "BM_StdSort10k", "aim <= 2");
    ratio("child sheet of 8 pages made, lazy / every page at creation:", "BM_ChildSheet8PagesLazy/0",
          "BM_ChildSheet8PagesEager/0", "aim <= 0.4");
    ratio("  the same made and painted:", "BM_ChildSheet8PagesLazy/1", "BM_ChildSheet8PagesEager/1", "information");
    if (ns.count("BM_FullRepaint640"))
        std::printf("%-58s %5.2f ms (sanity: well under 16 ms)\n", "a 640 x 480 window's full repaint:", ns["BM_FullRepaint640"] / 1e6);
    // Memory: RSS growth for 100 visible, painted 640 x 480 windows against the surfaces' own bytes.
    const long before = rss_kib();
    std::vector<HWND> windows;
    // The 100 windows are kept open together, so their surfaces are all in memory when the second
    // reading is taken. shown_window has also painted each one by then, so its pages have been
    // touched and count as resident.
    for (int i = 0; i < 100; ++i) windows.push_back(shown_window(640, 480, page_proc, "BenchPage"));
    const long after = rss_kib();
    // own is 640 * 480 pixels of 4 bytes, 1,200 KiB. Growth of 1,440 KiB a window would therefore
    // give 1.2, the limit of the aim.
    const double per = (after - before) / 100.0, own = 640.0 * 480 * 4 / 1024;
    std::printf("%-58s %5.2f x  (%.0f KiB a window against %.0f KiB; aim <= 1.2)\n",
                "RSS growth per visible 640 x 480 window / its surface:", per / own, per, own);
    // Destroyed only after the second reading; closing them earlier would hide the growth being
    // measured.
    for (HWND w : windows) DestroyWindow(w);
    benchmark::Shutdown();
    return 0;
}

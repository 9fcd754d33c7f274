// Apartments: counted initialisation per thread, the change of model, the apartment window, and
// activation refused on a thread without an apartment.
#include "com/activation.h"
#include "base/sync.h"
#include "ui/window.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The titles of the calling thread's top-level windows, as a pumping wait finds them.
std::vector<std::string> thread_window_titles() {
    std::vector<std::string> titles;
    // A lambda without captures is needed to serve as the callback, so the vector travels through
    // the LPARAM.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM lp) -> BOOL {
            char buf[64];
            int n = GetWindowText(w, buf, sizeof buf);
            // A window without a title still adds an empty entry, so an empty vector really means
            // that no window was found.
            reinterpret_cast<std::vector<std::string>*>(lp)->emplace_back(buf, n > 0 ? n : 0);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&titles));
    return titles;
}

// Runs f on a fresh thread (each case needs a thread whose apartment state is new).
template <class F>
void on_new_thread(F f) {
    // Joining at once keeps the cases sequential and lets f finish before the caller goes on.
    std::thread t(f);
    t.join();
}

TEST(Apartment, CountedInitialisationAndItsWindow) {
    on_new_thread([] {
        EXPECT_TRUE(thread_window_titles().empty());
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        // S_FALSE is a success that counts, so two calls to CoUninitialize are needed below before
        // the window goes.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);  // not counted
        EXPECT_EQ(thread_window_titles(), std::vector<std::string>{"OleMainThreadWndName"});
        HWND w = rwd::com::apartment_window();
        // Fatal, because the window checks that follow mean nothing without a valid handle.
        ASSERT_TRUE(IsWindow(w));
        EXPECT_EQ(GetParent(w), nullptr);  // top-level, owned by nobody
        EXPECT_FALSE(IsWindowVisible(w));
        CoUninitialize();
        EXPECT_TRUE(IsWindow(w)) << "one initialisation is still outstanding";
        CoUninitialize();
        EXPECT_FALSE(IsWindow(w));
        EXPECT_TRUE(thread_window_titles().empty());
        EXPECT_EQ(rwd::com::current_apartment(), 0u);
        CoUninitialize();  // one too many: nothing happens
        EXPECT_EQ(CoInitialize(nullptr), S_OK) << "a new apartment after the last uninitialise";
        CoUninitialize();
    });
}

TEST(Apartment, MultithreadedHasNoWindowAndRefusesOle) {
    on_new_thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The 0x100 bit keeps this value non-zero, while 0 is what a thread without an apartment
        // reports.
        EXPECT_EQ(rwd::com::current_apartment(), DWORD(COINIT_MULTITHREADED | 0x100));
        EXPECT_TRUE(thread_window_titles().empty());
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        // Two calls match the two successful initialisations; the refused CoInitialize and
        // OleInitialize calls in between need no counterpart.
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(rwd::com::current_apartment(), 0u);
    });
}

// Two counts are at work: OleUninitialize uses up only OLE initialisations, so the apartment lasts
// until the CoUninitialize that matches CoInitialize.
TEST(Apartment, OleInitialiseCountsOnItsOwn) {
    on_new_thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(OleInitialize(nullptr), S_OK);
        EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
        OleUninitialize();
        OleUninitialize();
        OleUninitialize();  // without an OLE initialisation left: nothing, CoInitialize's stays
        EXPECT_NE(rwd::com::current_apartment(), 0u);
        CoUninitialize();
        EXPECT_EQ(rwd::com::current_apartment(), 0u);
    });
}

TEST(Apartment, BadArguments) {
    on_new_thread([] {
        int reserved = 0;
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_APARTMENTTHREADED), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x80), E_INVALIDARG);
        // The refused calls must not leave an apartment behind.
        EXPECT_EQ(rwd::com::current_apartment(), 0u);
        EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
    });
}

TEST(Apartment, ActivationNeedsAnApartment) {
    on_new_thread([] {
        const CLSID any = rwd::com::make_guid("{00000000-1111-2222-3333-444444444444}");
        // Starts non-null so that the null check below proves the failing call cleared it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(any, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(CoGetClassObject(any, CLSCTX_ALL, nullptr, IID_IClassFactory, &p), CO_E_NOTINITIALIZED);
        // The missing out pointer is reported even though the thread has no apartment either,
        // which fixes the order of the two checks.
        EXPECT_EQ(CoCreateInstance(any, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
        EXPECT_EQ(CoCreateInstance(any, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CO_E_NOTINITIALIZED)
            << "after the last uninitialise the thread has no apartment again";
    });
}

}  // namespace

#include "com/refcount.h"

namespace {

TEST(RefCount, StartsWhereToldAndNeverGoesBelowZero) {
    struct Sink final : IUnknown {
        // Starts at 0, so a new Sink has no reference until QueryInterface or AddRef gives it one.
        rwd::com::RefCount refs{0};
        int* deleted;
        explicit Sink(int* d) : deleted(d) {}
        HRESULT QueryInterface(REFIID iid, void** ppv) override {
            if (!IsEqualIID(iid, IID_IUnknown)) {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            *ppv = this;
            AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return refs.add(); }
        ULONG Release() override {
            bool last = false;
            // last reports the step from 1 to 0 and not merely a count of 0. The release at zero
            // below therefore returns 0 without deleting the object.
            ULONG n = refs.release(&last);
            if (last) {
                ++*deleted;
                delete this;
            }
            // n is a local copy because the object, and refs with it, may already be gone.
            return n;
        }
    };
    int deleted = 0;
    auto* s = new Sink(&deleted);
    EXPECT_EQ(s->Release(), 0u) << "a release at zero does nothing";
    EXPECT_EQ(deleted, 0);
    IUnknown* p = nullptr;
    // Raises the count from 0 to 1, which is why the next AddRef returns 2.
    ASSERT_EQ(s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    // Drops the last reference, so Sink deletes itself once and p becomes null.
    rwd::com::release_and_clear(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(deleted, 1);
    rwd::com::release_and_clear(p);  // cleared: nothing
}

}  // namespace

// The engine control as an automation client reaches it: "PyxDmiEngine.1" created through the COM
// runtime from the registered PyxDmiEngine.so on a client thread that pumps its messages, a counting
// sink advised on _DDualintEvents; events of SERVER arrive on that thread with their rows; two
// controls on two threads each get only their own machine's events; once everything is released the
// module can unload.
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "automation/dual_mgmtnode.h"
#include "base/module.h"
#include "com/activation.h"
#include "control_sink.h"
#include "provider_site.h"

namespace {

using control_test::NumberOf;
using control_test::ObjectOf;
using control_test::PumpUntil;
using control_test::Sink;
using control_test::TextOf;
using engine_test::ProviderSite;

_COM_SMARTPTR_TYPEDEF(_DualDMIEngine, IID__DualDMIEngine);
_COM_SMARTPTR_TYPEDEF(IDualMgmtNode, IID_IDualMgmtNode);

class ControlClient : public ProviderSite {
protected:
    void SetUp() override {
        ProviderSite::SetUp();
        if (HasFatalFailure()) return;
        RegisterEngine();
    }

    static _DualDMIEnginePtr NewControl() {
        _DualDMIEnginePtr control;
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"PyxDmiEngine.1", &clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__DualDMIEngine,
                                   reinterpret_cast<void**>(&control)),
                  S_OK);
        return control;
    }
    static IDualMgmtNodePtr Connected(const std::string& path) {
        IDualMgmtNodePtr node;
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(u"PyxDmiEngine.DMIMgmtNode", &clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDualMgmtNode,
                                   reinterpret_cast<void**>(&node)),
                  S_OK);
        if (!node) return node;
        BSTR b = rwd::com::bstr_from_utf8(path);
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(node->Connect(&b, &ok), S_OK);
        SysFreeString(b);
        EXPECT_EQ(ok, VARIANT_TRUE) << path;
        return node;
    }
};

TEST_F(ControlClient, EventsArriveOnTheClientThreadThroughTheModule) {
    InApartment([&] {
        _DualDMIEnginePtr control = NewControl();
        ASSERT_TRUE(control);
        BSTR version = nullptr;
        ASSERT_EQ(control->get_Version(&version), S_OK);
        EXPECT_EQ(rwd::com::bstr_to_utf8(version), "1.1");
        SysFreeString(version);
        IDualMgmtNodePtr node = Connected(RemotePath());
        Sink* sink = control_test::Advise(control);
        ASSERT_NE(sink, nullptr);
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(control->EnableEvents(node, &ok), S_OK);
        ASSERT_EQ(ok, VARIANT_TRUE);
        OriginateEvent(kRemoteName, remote_.rack);
        ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 1; }));
        EXPECT_EQ(sink->fired[0].dispid, DispidDualintEvents::DMIEvent);
        EXPECT_EQ(sink->fired[0].thread, std::this_thread::get_id());
        EXPECT_EQ(NumberOf(sink->fired[0].object, u"CompId"), static_cast<LONG>(remote_.rack));
        EXPECT_EQ(TextOf(sink->fired[0].object, u"MachinePath"), RemotePath());
        IDispatchPtr rows = ObjectOf(sink->fired[0].object, u"Rows");
        EXPECT_EQ(NumberOf(rows, u"Count"), 1);
        sink->fired.clear();
        sink->Release();
        node = nullptr;
        control = nullptr;  // the listener blocked in Pop is joined
        using CanUnload = HRESULT (*)();
        HMODULE module = GetModuleHandle("PyxDmiEngine.dll");
        ASSERT_NE(module, nullptr);
        auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
        ASSERT_NE(canUnload, nullptr);
        // The event's Rows collection is the module's object: while the client holds it the module
        // stays; once it is let go the module may unload.
        EXPECT_EQ(canUnload(), S_FALSE);
        rows = nullptr;
        EXPECT_EQ(canUnload(), S_OK);
    });
}

// Two controls, each on its own client thread, with events of CONSOLE and SERVER: each gets its own
// machine's events only, on its own thread.
TEST_F(ControlClient, TwoControlsOnTwoThreadsGetTheirOwnMachinesEvents) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    auto client = [&](const std::string& path, const std::string& name, DWORD comp, DWORD otherComp,
                      std::string* failure) {
        InApartment([&] {
            _DualDMIEnginePtr control = NewControl();
            IDualMgmtNodePtr node = Connected(path);
            Sink* sink = control_test::Advise(control);
            VARIANT_BOOL ok = VARIANT_FALSE;
            control->EnableEvents(node, &ok);
            if (ok != VARIANT_TRUE) *failure = "enable";
            ++ready;
            PumpUntil([&] { return go.load(); });
            if (!PumpUntil([&] { return sink->fired.size() >= 1; })) *failure = "no event";
            PumpUntil([&] { return sink->fired.size() >= 2; }, 300);
            for (const auto& f : sink->fired) {
                if (f.thread != std::this_thread::get_id()) *failure = "other thread";
                if (NumberOf(f.object, u"CompId") == static_cast<LONG>(otherComp) || f.dispid != 1)
                    *failure = "another machine's event";
            }
            if (sink->fired.size() != 1) *failure = "count " + std::to_string(sink->fired.size());
            (void)name;
            (void)comp;
            sink->Release();
        });
    };
    // The installed components differ in id between the providers only by order; an event of the
    // provider's own component 1 on one side and of the rack on the other tell them apart.
    std::string localFailure, remoteFailure;
    std::thread a([&] { client("local", kLocalName, 1, remote_.rack, &localFailure); });
    std::thread b([&] { client(RemotePath(), kRemoteName, remote_.rack, 1, &remoteFailure); });
    while (ready.load() < 2) std::this_thread::yield();
    OriginateEvent(kLocalName, 1);
    OriginateEvent(kRemoteName, remote_.rack);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(localFailure, "");
    EXPECT_EQ(remoteFailure, "");
}

}  // namespace

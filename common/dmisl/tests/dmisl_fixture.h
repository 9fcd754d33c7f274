// The library's end-to-end fixture: a temporary site of six machines whose dmispd the test starts
// (with the test switches) and stops, the client library bound from the stage exactly as the modules
// bind it, and a recorder in the import table that keeps every management call in order.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "dmi/util.h"
#include "dmisl/dmisl.h"
#include "dmisl/testing.h"
#include "dmispd_helpers.h"

namespace dmisl_test {

using namespace dmispd_test;

#ifdef RWD_DMISL_SECOND_BUILD
constexpr bool kSecond = true;
#else
constexpr bool kSecond = false;
#endif

// One management call as the import table saw it.
struct Call {
    int ordinal = 0;
    std::string address, rpc, transport;  // the node of 250 and 251
    DmiHandle handle = 0;
    DmiErrorStatus status = 0;
};

std::vector<Call>& calls();
// The 250 calls (registration tries) only, as "address rpc transport 0xSTATUS".
std::vector<std::string> tries();
// How many calls of one ordinal were made (for one handle, when given).
int count(int ordinal, DmiHandle handle = 0);
// Called with the ordinal before the recorder forwards a call (empty: nothing).
std::function<void(int)>& before_call();
// The client library's table as bound, without the recorder.
const rwd::dmisl::WdmcImports& real_imports();

class DmislSite : public ::testing::Test {
protected:
    DmislSite();
    ~DmislSite() override;

    void start(const std::string& name);
    void stop(const std::string& name);
    // Replaces the machine's dmi_ settings (read by its next dmispd).
    void settings(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values);
    // dmictl on the machine itself (its local socket), e.g. for the fault switches.
    ToolRun on(const std::string& name, std::vector<std::string> args);
    // The component names dmictl lists on a machine (over its local socket: any RPC type).
    std::vector<std::string> components(const std::string& name);
    // Installs a fixture MIF of data/mif/dmisl with dmictl.
    void install(const std::string& name, const std::string& mif);
    // Copies a fixture MIF into a machine's file system (the relative path under fs/).
    void place(const std::string& name, const std::string& mif, const std::string& where);
    std::string log_of(const std::string& name);

    TempSite site_;
    std::vector<std::string> started_;
    std::string conf_[6];
};

fs::path mif_path(const std::string& name);

}  // namespace dmisl_test

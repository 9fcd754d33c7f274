// The group adapters over the real stack: every fixture of data/mif/core on SERVER, each id read
// through the adapter its group's class string selects, with the expected texts written from what
// the adapters promise (not captured from a run).
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "adapters.h"
#include "afx/afx.h"
#include "base/locale.h"
#include "base/module.h"
#include "core_module.h"
#include "core_site.h"
#include "dmi_link.h"
#include "dmi_path.h"
#include "group_adapter.h"

namespace {

// Reads and writes group attributes through the adapters over a live link and compares the results
// with fixed tables. RowPath turns a fixture, class string and row key into a core path; WithLink
// provides the apartment, language pack and connected link; OnAdapter makes the adapter for a
// path, runs one request on it and cleans up, and Read and Write wrap it. TextTable goes through
// kTexts, and WriteTable through its own cases, checking after each write what is stored. The
// write cases change the fixtures' values and build on one another, so their order matters.
constexpr HRESULT kAnyFailure = 1;   // any failure but E_KDX_NOT_HANDLED
// Neither this value nor kAnyFailure has the high bit of a failing HRESULT, so they cannot be
// confused with a real failure code. OnAdapter returns this one itself, while kAnyFailure stands
// only in the expected column and TextTable gives it its meaning.
constexpr HRESULT kNoAdapter = 2;    // the group has no adapter

// One read: which row and id to ask for, the temperature unit set while asking, and what must come
// back. hr defaults to S_OK, so only rows that expect another result spell it out, and for those
// text is not compared.
struct TextCase {
    const char* fixture;
    const char* cls;
    // Attribute number and quoted value pairs joined by "+", such as 1="2"+2="3" for a group whose
    // key has several attributes.
    const char* key;   // the row key, as in a core path
    int id;
    char unit;         // 'C' or 'F'
    const char* text;  // expected on S_OK
    HRESULT hr = S_OK;
};

class CoreAdapters : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the fixtures would be installed on a site that did not come up.
        if (HasFatalFailure()) return;
        InstallCoreFixtures();
    }

    // The core path of a row of the group with `cls` in a fixture's component.
    std::string RowPath(CKdxDmiLink& link, const std::string& fixture, const char* cls, const char* key) {
        // at throws for a fixture name that is not known, so a mistyped name in a table fails the
        // test instead of giving component 0.
        const std::string component = std::to_string(components_.at(fixture));
        CString group;
        // The group id is looked up by class string each time, so kTexts needs no group numbers.
        // This is an EXPECT because the ASSERT macros return without a value and cannot be used in
        // a function that returns a string.
        EXPECT_EQ(link.GetGroupIdByClass(group, RemotePath().c_str(), component.c_str(), cls), S_OK) << cls;
        // The parts are node path, component id, group id and row key. With component 3 and group
        // 2, the path ends in |3|2|1="1".
        return RemotePath() + "|" + component + "|" + static_cast<const char*>(group) + "|" + key;
    }

    // Runs body in an apartment with the language pack loaded and a link connected to SERVER.
    void WithLink(const std::function<void(CKdxDmiLink&)>& body) {
        // The ASSERTs in this lambda leave the lambda alone, not the test. A caller that has work
        // to do after WithLink would have to check for a fatal failure first.
        InApartment([&] {
            CWinApp app("CoreAdapters");
            // The application object has to exist before AfxWinInit, which initializes the one the
            // framework knows. The cast is there because the command line parameter is not const.
            ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOW));
            // Set before the language support starts, so that the setting is in place when the
            // pack is chosen: the tables expect English texts such as "Enabled" and "Fahrenheit".
            // The variable stays set for the rest of the process.
            setenv("LC_ALL", "en_US.UTF-8", 1);
            ASSERT_TRUE(InitLanguageSupport("KdxCore"));
            {
                // The inner block destroys the link before FreeLanguageResources runs, so no link
                // outlives the language pack it was used with.
                CKdxDmiLink link;
                link.CreateNode();
                ASSERT_EQ(link.CheckConnection(RemotePath().c_str()), S_OK);
                // An ASSERT that fails inside body returns from body alone, so the link is still
                // destroyed and the language resources are still freed.
                body(link);
            }
            FreeLanguageResources();
        });
    }

    // One request: the adapter of the row's group, given to `ask` (kNoAdapter when there is none).
    HRESULT OnAdapter(CKdxDmiLink& link, const std::string& path, const std::function<HRESULT(CKdxGroupAdapter&)>& ask) {
        // The holder carries the path and the link into CreateAdapterForPath. It is made anew for
        // each request, so an adapter and whatever it remembers last for one call of OnAdapter.
        CKdxAdapterLookup holder;
        // Reference counted: the reference taken by new is given back by the Release call below,
        // not by the holder's destructor.
        holder.path = new CKdxDmiPath(path.c_str(), &link);
        holder.link = &link;
        EXPECT_EQ(link.CheckConnection(path.c_str()), S_OK);
        CKdxGroupAdapter* a = CreateAdapterForPath(holder);
        // A class string that is not registered yields no adapter. The DMTF|Current Probe|001 row
        // in kTexts expects this kNoAdapter, which differs from an adapter that refuses an id.
        HRESULT hr = a ? ask(*a) : kNoAdapter;
        // The adapter goes first, because it was made for this path and link. Releasing the path
        // before it could leave the adapter with a path that no longer exists while it is being
        // destroyed.
        holder.adapter.reset();
        holder.path->Release();
        // One link serves all the requests of a table, so rows fetched for this request are let go
        // before the next one starts.
        link.ReleaseRows();
        return hr;
    }
    // value comes back as the caller left it when the group has no adapter, so a caller should set
    // it to something recognizable first.
    HRESULT Read(CKdxDmiLink& link, const std::string& path, int id, CString& value) {
        return OnAdapter(link, path, [&](CKdxGroupAdapter& a) { return a.GetAttribute(static_cast<KdxAttributeId>(id), value); });
    }
    // The result is only what the adapter answers. S_OK does not prove that something was stored:
    // an empty text for id 14 of a temperature probe answers S_OK and writes nothing. WriteTable
    // therefore checks the stored text as well.
    HRESULT Write(CKdxDmiLink& link, const std::string& path, int id, const char* text) {
        return OnAdapter(link, path, [&](CKdxGroupAdapter& a) { return a.SetAttribute(static_cast<KdxAttributeId>(id), text); });
    }

    void TextTable(CKdxDmiLink& link);
    void WriteTable(CKdxDmiLink& link);
};

// Stored values are scaled. 255 tenths of a degree read "25.50" in Celsius and 25.5 times 1.8 plus
// 32, "77.90", in Fahrenheit. Id 18 is converted the same way, offset included, so half a degree
// reads "32.90". The value -2147483648 passes unscaled even in Fahrenheit. An event log record id
// becomes four hex digits, so row 4660 reads "1234", while the key "0x1F", which is not decimal,
// stays as it is.
const TextCase kTexts[] = {
    // Alert actions: 161 per version, 162 and the 1.1 row's unmapped ids reading "0"; paging; the bus rows.
    {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 153, 'C', "1"},
    {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 154, 'C', "0"},
    {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 119, 'C', "0"},
    {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 160, 'C', "Voltage Sensor Non-Critical"},
    {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 161, 'C', "5"},
    {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 162, 'C', "0"},
    {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 125, 'C', "0"},
    {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 1, 'C', "0"},
    {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 161, 'C', "9"},
    {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 162, 'C', "0"},
    {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"16\"+31=\"2\"+32=\"2\"", 162, 'C', "555-0142"},
    {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 125, 'C', "3"},
    {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 160, 'C', "Baseboard Status Changed"},
    {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"16\"+31=\"2\"+32=\"2\"", 159, 'C', "0"},
    {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"16\"+31=\"2\"+32=\"2\"", 158, 'C', "1"},
    {"HV", "Orvik|Paging Config|001", "1=\"1\"", 173, 'C', "1"},
    {"HV", "Orvik|Paging Config|001", "1=\"1\"", 174, 'C', "COM2"},
    {"HV", "Orvik|Paging Config|001", "1=\"1\"", 175, 'C', "9600"},
    {"HV", "Orvik|Paging Config|001", "1=\"1\"", 178, 'C', "3"},
    {"HV", "Orvik|Local Paging Config|001", "1=\"1\"", 179, 'C', "555-0100"},
    {"HV", "Orvik|Local Paging Config|001", "1=\"1\"", 182, 'C', "Server alert"},
    {"HV", "Orvik|Local Paging Config|001", "1=\"1\"", 183, 'C', "1"},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 141, 'C', "ICMB Control 1"},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 142, 'C', "Yes"},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 143, 'C', "1"},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 144, 'C', "0"},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 145, 'C', "No"},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 146, 'C', "0"},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 147, 'C', "Yes"},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 148, 'C', "1"},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 149, 'C', "0"},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 142, 'C', "No"},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 143, 'C', "0"},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 145, 'C', "Yes"},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 146, 'C', "1"},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 150, 'C', "30"},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 151, 'C', "No"},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 152, 'C', "0"},
    {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 1, 'C', "", E_KDX_NOT_HANDLED},
    {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 141, 'C', "", E_KDX_NOT_HANDLED},
    {"HV", "Orvik|Paging Config|001", "1=\"1\"", 1, 'C', "", E_KDX_NOT_HANDLED},
    {"HV", "Orvik|Paging Config|001", "1=\"1\"", 179, 'C', "", E_KDX_NOT_HANDLED},
    {"HV", "Orvik|Local Paging Config|001", "1=\"1\"", 1, 'C', "", E_KDX_NOT_HANDLED},
    {"HV", "Orvik|Local Paging Config|001", "1=\"1\"", 173, 'C', "", E_KDX_NOT_HANDLED},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 150, 'C', "", E_KDX_NOT_HANDLED},
    {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 152, 'C', "", E_KDX_NOT_HANDLED},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 144, 'C', "", E_KDX_NOT_HANDLED},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 147, 'C', "", E_KDX_NOT_HANDLED},
    {"CH", "Orvik|ICMB State|001", "1=\"1\"", 149, 'C', "", E_KDX_NOT_HANDLED},
    // The system event log: record ids in hexadecimal, the time stamp rearranged, the decoded texts.
    {"SS", "Orvik|System Event Log|001", "1=\"1\"", 1, 'C', "0001"},
    {"SS", "Orvik|System Event Log|001", "1=\"4660\"", 1, 'C', "1234"},
    {"SS", "Orvik|System Event Log|001", "1=\"10\"", 1, 'C', "000A"},
    {"SS", "Orvik|System Event Log|001", "1=\"4660\"", 37, 'C', "03 / 15 / 1999 - 15:02:30"},
    {"SS", "Orvik|System Event Log|001", "1=\"1\"", 23, 'C', "2"},
    {"SS", "Orvik|System Event Log|001", "1=\"1\"", 140, 'C', "16"},
    {"SS", "Orvik|System Event Log|001", "1=\"1\"", 39, 'C', "Temperature #48"},
    {"SS", "Orvik|System Event Log|001", "1=\"1\"", 40, 'C', "BMC - LUN #0 "},
    {"SS", "Orvik|System Event Log|001", "1=\"1\"", 38, 'C', "Upper Non-critical - going high OEM Or Unspecified (0x4B) OEM D3 = 0x46 "},
    {"SS", "Orvik|System Event Log|001", "1=\"3\"", 38, 'C', "Unknown Event Trigger"},
    {"SS", "Orvik|System Event Log|001", "1=\"4\"", 38, 'C', "Lower Non-critical - going low Trigger Reading = 0005 "},
    {"SS", "Orvik|System Event Log|001", "1=\"10\"", 39, 'C', "Fan #65"},
    {"SS", "Orvik|System Event Log|001", "1=\"10\"", 38, 'C', "Upper Critical - going high OEM Or Unspecified (0xF0) OEM D3 = 0xE0 "},
    {"SS", "Orvik|System Event Log|001", "1=\"11\"", 38, 'C', "IERR "},
    {"SS", "Orvik|System Event Log|001", "1=\"11\"", 39, 'C', "Processor #80"},
    {"SS", "Orvik|System Event Log|001", "1=\"14\"", 38, 'C', "A/C Lost "},
    {"SS", "Orvik|System Event Log|001", "1=\"17\"", 38, 'C', "Correctable ECC "},
    {"SS", "Orvik|System Event Log|001", "1=\"23\"", 38, 'C', "OEM System Boot Event"},
    {"SS", "Orvik|System Event Log|001", "1=\"26\"", 40, 'C', "BIOS"},
    {"SS", "Orvik|System Event Log|001", "1=\"26\"", 39, 'C', "Post Error #134"},
    {"SS", "Orvik|System Event Log|001", "1=\"26\"", 38, 'C', "POST Code: 0x00 0x12 0x34"},
    {"SS", "Orvik|System Event Log|001", "1=\"28\"", 40, 'C', "SMI Handler"},
    {"SS", "Orvik|System Event Log|001", "1=\"28\"", 38, 'C', "PCI SERR "},
    {"SS", "Orvik|System Event Log|001", "1=\"29\"", 38, 'C', "Bus Uncorrectable Error "},
    {"SS", "Orvik|System Event Log|001", "1=\"32\"", 38, 'C', "OEM Trigger, Data[0] = 0x0A, Data[1] = 0x0B, Data[3] = 0x0C "},
    {"SS", "Orvik|System Event Log|001", "1=\"32\"", 39, 'C', "OEM Reserved #139"},
    {"SS", "Orvik|System Event Log|001", "1=\"38\"", 40, 'C', "System Management Software"},
    {"SS", "Orvik|System Event Log|001", "1=\"39\"", 40, 'C', "FPC - LUN #1 "},
    {"SS", "Orvik|System Event Log|001", "1=\"40\"", 38, 'C', "Unknown Event Trigger"},
    {"SS", "Orvik|System Event Log|001", "1=\"1\"", 141, 'C', "System Event Log 1"},
    {"SE", "Orvik|System Event Log|001", "1=\"1\"", 38, 'C', "IERR "},
    {"SE", "Orvik|System Event Log|001", "1=\"3\"", 38, 'C', "IERR "},
    {"SE", "Orvik|System Event Log|001", "1=\"2\"", 1, 'C', "0002"},
    {"SE", "Orvik|System Event Log|001", "1=\"2\"", 37, 'C', "03 / 15 / 1999 - 14:25:31"},
    {"SE", "Orvik|System Event Log|001", "1=\"4\"", 40, 'C', "Unknown Generator ID - LUN #0 "},
    {"SE", "Orvik|System Event Log|001", "1=\"4\"", 39, 'C', "Temperature #01"},
    {"SE", "Orvik|System Event Log|001", "1=\"4\"", 38, 'C', "Lower Critical - going low OEM Or Unspecified (0x30) OEM D3 = 0x20 "},
    {"SE", "Orvik|System Event Log|001", "1=\"5\"", 38, 'C', "IERR "},
    {"SE", "Orvik|System Event Log|001", "1=\"0x1F\"", 1, 'C', "0x1F"},
    // Short record data fails the decoded texts, a short or empty date id 37 alone.
    {"SE", "Orvik|System Event Log|001", "1=\"2\"", 38, 'C', "", E_FAIL},
    {"SE", "Orvik|System Event Log|001", "1=\"2\"", 39, 'C', "", E_FAIL},
    {"SE", "Orvik|System Event Log|001", "1=\"2\"", 40, 'C', "", E_FAIL},
    {"SE", "Orvik|System Event Log|001", "1=\"5\"", 37, 'C', "", E_FAIL},
    {"SE", "Orvik|System Event Log|001", "1=\"6\"", 37, 'C', "", E_FAIL},
    {"SS", "Orvik|System Event Log|001", "1=\"1\"", 41, 'C', "", E_KDX_NOT_HANDLED},
    // Voltage probes (millivolts), standard style: own ids, the OpState|002 row, the FRU row.
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 1, 'C', "1"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 2, 'C', "Motherboard"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 3, 'C', "+12V"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 141, 'C', "+12V"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 4, 'C', "OK"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 5, 'C', "3"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"2\"", 4, 'C', "Non-critical"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"2\"", 5, 'C', "2"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 6, 'C', "12.000"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"3\"", 6, 'C', "-12.010"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"5\"", 6, 'C', "-2147483648"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 15, 'C', "-2147483648"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 14, 'C', "10.500"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 18, 'C', "0.010"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 20, 'C', "1.50%"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"3\"", 20, 'C', "-2147483648"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 21, 'C', "1"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 25, 'F', "Volts"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 50, 'C', "Enabled"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 54, 'C', "2"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"2\"", 54, 'C', "0"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 42, 'C', "Power distribution board"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 26, 'C', "Orvik Corporation"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 28, 'C', "B2"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 29, 'C', "PD0031877"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 44, 'C', "PDB-2"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 45, 'C', "745-0021"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"2\"", 42, 'C', "Unknown"},
    {"SS", "DMTF|Voltage Probe|001", "1=\"6\"", 42, 'C', "", E_KDX_NOT_HANDLED},  // no inventory key
    // Standard style: an id neither the OpState nor the FRU row maps ends there (no Error Control).
    {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 23, 'C', "", E_KDX_NOT_HANDLED},
    // Temperature probes (tenths of a degree Celsius), in both units.
    {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 6, 'C', "25.50"},
    {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 6, 'F', "77.90"},
    {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 15, 'C', "85.00"},
    {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 15, 'F', "185.00"},
    {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 18, 'F', "32.90"},
    {"SS", "DMTF|Temperature Probe|001", "1=\"2\"", 14, 'F', "-2147483648"},
    {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 25, 'C', "Celsius"},
    {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 25, 'F', "Fahrenheit"},
    {"SS", "DMTF|Temperature Probe|002", "1=\"1\"", 6, 'C', "31.20"},
    {"SS", "DMTF|Temperature Probe|002", "1=\"1\"", 42, 'C', "", E_KDX_NOT_HANDLED},  // no inventory attribute
    // Cooling sensors of the 002 group: raw texts; id 4 comes from the OpState row.
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 6, 'F', "4380"},
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 3, 'C', "Processor fan"},
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 12, 'C', "6000"},
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 13, 'C', "6000"},
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 20, 'C', "1.00%"},
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 21, 'C', "1"},
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 23, 'C', "Internal"},
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 25, 'C', "RPM"},
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 4, 'C', "OK"},
    {"SS", "Orvik|Cooling Sensors|002", "1=\"1\"", 42, 'C', "Power distribution board"},
    // The OpState and FRU groups on their own.
    {"SS", "DMTF|Operational State|002", "1=\"3\"", 54, 'C', "2147483648"},
    {"SS", "DMTF|Operational State|002", "1=\"3\"", 5, 'C', "1"},
    {"SS", "DMTF|Operational State|002", "1=\"3\"", 141, 'C', "Operational State Table 3"},
    {"SS", "DMTF|Operational State|002", "1=\"3\"", 23, 'C', "", E_KDX_NOT_HANDLED},
    {"SS", "DMTF|FRU|002", "1=\"7\"", 42, 'C', "Unknown"},
    {"SS", "DMTF|Current Probe|001", "1=\"1\"", 6, 'C', "", kNoAdapter},

    // Baseboard sensors (microvolts, thousandths of a degree), baseboard style.
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 6, 'C', "3.300"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 7, 'C', "3.300"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 8, 'C', "3.600"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 9, 'C', "3.000"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 10, 'C', "3.500"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 11, 'C', "3.100"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 12, 'C', "3.600"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 13, 'C', "3.000"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 14, 'C', "3.500"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 15, 'C', "3.100"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 18, 'C', "0.001"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 19, 'C', "0.010"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 20, 'C', "1.50%"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 25, 'C', "Volts"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 141, 'C', "Vcore"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 4, 'C', "Normal"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 5, 'C', "2"},         // attr 10 is 0: attr 11's
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"2\"", 4, 'C', "Critical"},  // attr 10 names "OK": attr 11's
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"2\"", 5, 'C', "6"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"3\"", 6, 'C', "-2147483648"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"3\"", 12, 'C', "-2147483648"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 54, 'C', "4"},  // OpState|001
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"2\"", 54, 'C', "0"},
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 23, 'C', "Enabled"},  // Error Control
    {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 42, 'C', "", E_KDX_NOT_HANDLED},
    {"SB", "Orvik|Temperature Sensor|basebrd001", "1=\"1\"", 6, 'C', "45.00"},
    {"SB", "Orvik|Temperature Sensor|basebrd001", "1=\"1\"", 6, 'F', "113.00"},
    {"SB", "Orvik|Temperature Sensor|basebrd001", "1=\"1\"", 14, 'C', "75.00"},
    {"SB", "Orvik|Temperature Sensor|basebrd001", "1=\"1\"", 25, 'F', "Fahrenheit"},
    {"SB", "Orvik|Cooling Sensors|basebrd001", "1=\"1\"", 4, 'C', "Critical"},
    {"SB", "Orvik|Cooling Sensors|basebrd001", "1=\"1\"", 5, 'C', "1"},
    {"SB", "Orvik|Cooling Sensors|basebrd001", "1=\"1\"", 54, 'C', "0"},
    {"SB", "Orvik|Cooling Sensors|basebrd001", "1=\"1\"", 21, 'C', "", E_KDX_NOT_HANDLED},
    {"SB", "Orvik|Error Control|basebrd001", "1=\"2\"", 4, 'C', "Critical"},
    {"SB", "Orvik|Error Control|basebrd001", "1=\"2\"", 5, 'C', "1"},
    {"SB", "Orvik|Error Control|basebrd001", "1=\"2\"", 54, 'C', "0"},
    {"SB", "Orvik|Error Control|basebrd001", "1=\"2\"", 56, 'C', "1"},
    {"SB", "Orvik|Error Control|basebrd001", "1=\"2\"", 55, 'C', "", E_KDX_NOT_HANDLED},
    {"SB", "DMTF|Operational State|001", "1=\"1\"", 4, 'C', "", E_KDX_NOT_HANDLED},

    // Inventory, standard style (OpState|003 only).
    {"IS", "DMTF|Processor|003", "1=\"1\"", 8, 'C', "200"},
    {"IS", "DMTF|Processor|003", "1=\"1\"", 10, 'C', "200"},
    {"IS", "DMTF|Processor|003", "1=\"2\"", 6, 'C', "180"},
    {"IS", "DMTF|Processor|003", "1=\"1\"", 23, 'C', "Central Processor"},
    {"IS", "DMTF|Processor|003", "1=\"1\"", 28, 'C', "Pentium Pro 200"},
    {"IS", "DMTF|Processor|003", "1=\"1\"", 32, 'C', "Unknown"},
    {"IS", "DMTF|Processor|003", "1=\"1\"", 33, 'C', "Internal"},
    {"IS", "DMTF|Processor|003", "1=\"1\"", 21, 'C', "1"},
    {"IS", "DMTF|Processor|003", "1=\"1\"", 54, 'C', "1"},  // OpState|003
    {"IS", "DMTF|Processor|003", "1=\"1\"", 42, 'C', "Power distribution board"},
    {"IS", "DMTF|Processor|003", "1=\"1\"", 141, 'C', "Processor Table 1"},
    {"IS", "DMTF|Processor|009", "1=\"1\"", 10, 'C', "400"},
    {"IS", "DMTF|System Cache|002", "1=\"1\"", 6, 'C', "512"},
    {"IS", "DMTF|Physical Memory Array|001", "1=\"1\"", 70, 'C', "3"},
    {"IS", "DMTF|Physical Memory Array|001", "1=\"1\"", 71, 'C', "3"},
    {"IS", "DMTF|Physical Memory Array|001", "1=\"1\"", 10, 'C', "1048576"},
    {"IS", "DMTF|Physical Memory Array|001", "1=\"1\"", 2, 'C', "Internal"},
    {"IS", "DMTF|Memory Device|001", "1=\"1\"", 2, 'C', "DIMM 1"},
    {"IS", "DMTF|Memory Device|001", "1=\"1\"", 141, 'C', "DIMM 1"},
    {"IS", "DMTF|Motherboard|001", "1=\"2\"", 81, 'C', "2"},
    {"IS", "DMTF|Physical Container Global Table|001", "1=\"6\"", 133, 'C', "ORV-00731"},
    {"IS", "DMTF|Physical Container Global Table|001", "1=\"6\"", 3, 'C', "Main chassis"},
    {"IS", "DMTF|System Slots|003", "1=\"1\"", 21, 'C', "-1"},
    {"IS", "DMTF|System Slots|003", "1=\"1\"", 3, 'C', "PCI slot 1"},
    {"IS", "DMTF|System Slot|005", "1=\"1\"", 85, 'C', "ISA slot 1"},
    {"IS", "DMTF|System BIOS|001", "1=\"1\"", 28, 'C', "1.00.07"},
    {"IS", "DMTF|Operating System|001", "1=\"1\"", 3, 'C', "Windows NT Server"},
    {"IS", "Orvik|PCI HotPlug Device|001", "1=\"1\"", 93, 'C', "Ethernet adapter"},
    {"IS", "Orvik|PCI HotPlug Device|001", "1=\"1\"", 141, 'C', "", E_KDX_NOT_HANDLED},
    // Inventory, baseboard style.
    {"IB", "Orvik|Memory Array|Server001", "1=\"1\"", 21, 'C', "-1"},
    {"IB", "Orvik|Memory Array|Server001", "1=\"1\"", 141, 'C', "Memory array A"},
    {"IB", "Orvik|Memory Device|Server001", "1=\"1\"", 2, 'C', "DIMM A1"},
    {"IB", "Orvik|Memory Device|Server001", "1=\"1\"", 21, 'C', "-1"},
    {"IB", "Orvik|Component Information|basebrd001", "1=\"1\"", 42, 'C', "Baseboard"},
    {"IB", "Orvik|Component Information|basebrd001", "1=\"1\"", 26, 'C', "Orvik Corporation"},
    {"IB", "Orvik|Component Information|basebrd001", "1=\"2\"", 42, 'C', "", kAnyFailure},  // no entity row 9
    {"IB", "Orvik|Component Information|basebrd001", "1=\"2\"", 1, 'C', "", kAnyFailure},

    // Control, power, security and display: standard style.
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 103, 'C', "2.500"},
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 104, 'C', "0.500"},
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 110, 'C', "1.000"},
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 101, 'C', "Yes"},
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 102, 'C', "1"},
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 25, 'C', "Seconds"},
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 125, 'C', "No"},
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 126, 'C', "0"},
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 141, 'C', "System Control Table 1"},
    {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 54, 'C', "", E_KDX_NOT_HANDLED},
    {"CS", "DMTF|Power Supply|002", "1=\"1\"", 21, 'C', "1"},
    {"CS", "DMTF|Power Supply|002", "1=\"1\"", 23, 'C', "Internal"},
    {"CS", "DMTF|Power Supply|002", "1=\"1\"", 34, 'C', "350"},
    {"CS", "DMTF|Power Supply|002", "1=\"1\"", 42, 'C', "Power distribution board"},
    {"CS", "DMTF|Power Supply|002", "1=\"1\"", 54, 'C', "2"},
    {"CS", "DMTF|Power Unit Global Table|001", "1=\"1\"", 5, 'C', "3"},
    {"CS", "DMTF|Power Unit Global Table|001", "1=\"2\"", 5, 'C', "2"},
    {"CS", "DMTF|Power Unit Global Table|001", "1=\"3\"", 5, 'C', "1"},
    {"CS", "DMTF|Power Unit Global Table|001", "1=\"4\"", 5, 'C', "6"},
    {"CS", "DMTF|Power Unit Global Table|001", "1=\"1\"", 4, 'C', "Fully Redundant"},
    {"CS", "DMTF|Power Unit Global Table|001", "1=\"1\"", 36, 'C', "Fully Redundant"},
    {"CS", "DMTF|Power Unit Global Table|001", "1=\"1\"", 54, 'C', "-2147483648"},
    {"CS", "DMTF|Power Unit Global Table|001", "1=\"1\"", 55, 'C', "-2147483648"},
    {"CS", "DMTF|Power Unit Global Table|001", "1=\"1\"", 56, 'C', "-2147483648"},
    {"CS", "DMTF|System Power Controls|001", "1=\"7\"", 98, 'C', "Power Cycle"},
    {"CS", "DMTF|System Power Controls|001", "1=\"7\"", 99, 'C', "Enabled"},
    {"CS", "DMTF|System Reset|001", "1=\"1\"", 1, 'C', "", E_KDX_NOT_HANDLED},
    {"CS", "DMTF|System Hardware Security|001", "1=\"3\"", 128, 'C', "Enabled"},
    {"CS", "DMTF|System Hardware Security|001", "1=\"3\"", 131, 'C', "Disabled"},
    {"CS", "DMTF|System Hardware Security|001", "1=\"3\"", 132, 'C', "4"},
    {"CS", "Orvik|Status Display|002", "1=\"1\"", 6, 'C', "SRV-4000 ready"},
    {"CS", "Orvik|Status Display|002", "1=\"1\"", 184, 'C', "Line 1"},
    {"CS", "Orvik|Status Display|002", "1=\"1\"", 54, 'C', "2"},
    // Baseboard style.
    {"CB", "Orvik|System Control|002", "1=\"1\"", 103, 'C', "2.500"},
    {"CB", "Orvik|System Control|002", "1=\"1\"", 125, 'C', ""},
    {"CB", "Orvik|System Control|002", "1=\"1\"", 126, 'C', ""},
    {"CB", "DMTF|Power Supply|002", "1=\"1\"", 21, 'C', "-1"},
    {"CB", "DMTF|Power Supply|002", "1=\"1\"", 54, 'C', "4"},  // OpState|001
    {"CB", "DMTF|Power Supply|002", "1=\"1\"", 42, 'C', "", E_KDX_NOT_HANDLED},
    {"CB", "DMTF|Power Unit Global Table|001", "1=\"1\"", 5, 'C', "3"},
    {"CB", "Orvik|Security Domain|basebrd001", "1=\"1\"", 128, 'C', "Chassis"},
    {"CB", "Orvik|Security Domain|basebrd001", "1=\"1\"", 131, 'C', "Enabled"},
    {"CB", "Orvik|Security Domain|basebrd001", "1=\"1\"", 141, 'C', "Chassis domain"},
    {"CB", "Orvik|Security Domain|basebrd001", "1=\"1\"", 23, 'C', "Enabled"},  // Error Control
    {"CB", "Orvik|Security Sensor|basebrd001", "1=\"1\"", 138, 'C', "Secure"},
    {"CB", "Orvik|Security Sensor|basebrd001", "1=\"1\"", 54, 'C', "4"},
    {"CB", "Orvik|Status Display|basebrd001", "1=\"1\"", 6, 'C', "SRV-4000 ready"},
    {"CB", "Orvik|Display Customization|Server001", "1=\"Line 1 text\"", 23, 'C', "Line 2 text"},
    {"CB", "Orvik|Display Customization|Server001", "1=\"Line 1 text\"", 139, 'C', "Line 1 text"},
    {"CB", "Orvik|Display Customization|Server001", "1=\"Line 1 text\"", 1, 'C', "", E_KDX_NOT_HANDLED},
    {"CB", "Orvik|Server Health Detail|001", "1=\"1\"", 172, 'C', "2"},
    {"CB", "Orvik|Server Health Detail|001", "1=\"2\"", 172, 'C', "6"},
    {"CB", "Orvik|Server Health Detail|001", "1=\"1\"", 168, 'C', "Fan 2"},
};

// Each row of kTexts is a separate request with its own path and adapter, all over the same link.
// Failures are EXPECTs, so one wrong row does not hide the others. The table must run before
// anything is written to the fixtures.
void CoreAdapters::TextTable(CKdxDmiLink& link) {
    // Matches neither 'C' nor 'F', so the first row sets the unit whatever an earlier test left
    // behind. After that it is set only when a row's unit differs from the one before.
    char unit = 0;
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.cls + " " + c.key + " id " + std::to_string(c.id) + " " + c.unit);
        if (c.unit != unit) SetTemperatureType(c.unit == 'F' ? "Fahrenheit" : "Celsius");
        unit = c.unit;
        // A recognizable start value shows an adapter that answers S_OK without writing. This
        // matters most where the expected text is empty, as for ids 125 and 126 of Orvik|System
        // Control|002: an empty start value would pass there by itself.
        CString value = "(before)";
        HRESULT hr = Read(link, RowPath(link, c.fixture, c.cls, c.key), c.id, value);
        // Used where the exact code is not promised, as for the component information row whose
        // entity row is absent. E_KDX_NOT_HANDLED is excluded because it says that the id is not
        // mapped, while these ids are mapped and the reading fails. The continue keeps hr from
        // being compared with the marker itself.
        if (c.hr == kAnyFailure) {
            EXPECT_TRUE(FAILED(hr) && hr != E_KDX_NOT_HANDLED) << std::hex << hr;
            continue;
        }
        // Covers success, exact failures and kNoAdapter alike. The text is printed too, since an
        // unexpected S_OK is easiest to understand from what was read.
        EXPECT_EQ(hr, c.hr) << std::hex << hr << " " << static_cast<const char*>(value);
        if (c.hr == S_OK) { EXPECT_STREQ(value, c.text); }
    }
}

// Each case writes through the adapter, compares the HRESULT, then reads the attribute with dmictl
// and compares the stored text. The second check also runs after a refused write, where stored is
// the old value: a refusal must leave the attribute as it was.
void CoreAdapters::WriteTable(CKdxDmiLink& link) {
    struct WriteCase {
        const char* fixture;
        const char* cls;
        const char* key;
        // RowPath finds the group by its class string, but DmictlGet takes the number, so this has
        // to match the id that cls has in the fixture's component.
        DWORD group;  // for dmictl
        int id;
        // The attribute dmictl reads back. For an id that is refused it is one that must stay
        // unchanged: writing id 25, the unit's name, is checked against attribute 4, which still
        // holds "3".
        int attr;
        char unit;
        const char* text;
        HRESULT hr;
        const char* stored;  // dmictl's text afterwards
    };
    // Writes reverse the scaling and round. 30 degrees Fahrenheit are -1.11 Celsius, or -11.1
    // tenths, stored as "-11"; 185 become 85 Celsius, stored on the baseboard sensor as 85000
    // thousandths. 12.85 volts become 12850 millivolts. A result beyond 32 bits gives
    // E_INVALIDARG: 3000 seconds would be 3000000000 microseconds, above 2147483647. Raw ids skip
    // all this, so "175" for id 20 is stored as "175".
    const WriteCase cases[] = {
        {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 3, 14, 13, 'F', "30", S_OK, "-11"},
        {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 3, 14, 13, 'C', "25.5", S_OK, "255"},
        {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 3, 14, 13, 'C', " -0.04 ", S_OK, "0"},  // "-0" is "0"
        {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 3, 14, 13, 'C', "abc", E_INVALIDARG, "0"},
        {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 3, 14, 13, 'C', "25,5", E_INVALIDARG, "0"},
        {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 3, 14, 13, 'C', "1e3", E_INVALIDARG, "0"},
        {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 3, 14, 13, 'C', "inf", E_INVALIDARG, "0"},
        {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 3, 14, 13, 'C', "-", E_INVALIDARG, "0"},
        {"SS", "DMTF|Temperature Probe|001", "1=\"1\"", 3, 14, 13, 'F', "", S_OK, "0"},  // nothing written
        {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 2, 12, 11, 'C', "12.85", S_OK, "12850"},
        {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 2, 12, 11, 'C', "99999999", E_INVALIDARG, "12850"},
        {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 2, 20, 19, 'C', "175", S_OK, "175"},  // raw write
        {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 2, 4, 4, 'C', "3", E_KDX_NOT_HANDLED, "3"},
        {"SS", "DMTF|Voltage Probe|001", "1=\"1\"", 2, 25, 4, 'C', "V", E_KDX_NOT_HANDLED, "3"},
        {"SB", "Orvik|Voltage Sensor|basebrd001", "1=\"1\"", 2, 12, 18, 'C', "3.65", S_OK, "3650000"},
        {"SB", "Orvik|Temperature Sensor|basebrd001", "1=\"1\"", 3, 12, 18, 'F', "185", S_OK, "85000"},
        {"IS", "DMTF|Physical Container Global Table|001", "1=\"6\"", 8, 133, 2, 'C', "ORV-00999", S_OK, "ORV-00999"},
        {"IS", "DMTF|Physical Container Global Table|001", "1=\"6\"", 8, 134, 3, 'C', "x", E_KDX_NOT_HANDLED,
         "Rack 4, unit 12"},
        {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 2, 103, 3, 'C', "1.5", S_OK, "1500000"},
        {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 2, 103, 3, 'C', "3000", E_INVALIDARG, "1500000"},
        {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 2, 101, 2, 'C', "0", E_KDX_NOT_HANDLED, "1"},
        {"CS", "Orvik|System Control|basebrd001", "1=\"1\"", 2, 126, 20, 'C', "1", S_OK, "1"},
        {"CB", "Orvik|System Control|002", "1=\"1\"", 2, 126, 20, 'C', "1", E_KDX_NOT_HANDLED, "0"},
        {"CS", "DMTF|System Power Controls|001", "1=\"7\"", 5, 100, 3, 'C', "30", S_OK, "30"},
        // Alert actions (162 empty writes nothing), paging (id 1 not handled), the bus rows (names read-only).
        {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 3, 154, 8, 'C', "1", S_OK, "1"},
        {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 3, 162, 18, 'C', "7", E_KDX_NOT_HANDLED, "5"},
        {"HV", "ORVIK|HVN ActionTable|1.1", "1=\"2\"+2=\"3\"+3=\"0\"+4=\"6\"+5=\"0\"+6=\"0\"", 3, 125, 18, 'C', "7", E_KDX_NOT_HANDLED, "5"},
        {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 4, 162, 19, 'C', "", S_OK, ""},
        {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 4, 162, 19, 'C', "555-0199", S_OK, "555-0199"},
        {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 4, 161, 30, 'C', "12", S_OK, "12"},
        {"HV", "ORVIK|HVN Standard Indication Action Table|1.0", "1=\"6\"+2=\"6\"+3=\"4\"+4=\"0\"+5=\"0\"+6=\"8\"+31=\"2\"+32=\"2\"", 4, 125, 18, 'C', "4", S_OK, "4"},
        {"HV", "Orvik|Paging Config|001", "1=\"1\"", 5, 173, 1, 'C', "0", S_OK, "0"},
        {"HV", "Orvik|Paging Config|001", "1=\"1\"", 5, 178, 6, 'C', "5", S_OK, "5"},
        {"HV", "Orvik|Paging Config|001", "1=\"1\"", 5, 1, 1, 'C', "1", E_KDX_NOT_HANDLED, "0"},
        {"HV", "Orvik|Local Paging Config|001", "1=\"1\"", 6, 180, 2, 'C', "2", S_OK, "2"},
        {"HV", "Orvik|Local Paging Config|001", "1=\"1\"", 6, 183, 5, 'C', "0", S_OK, "0"},
        {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 2, 146, 3, 'C', "1", S_OK, "1"},
        {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 2, 144, 2, 'C', "1", S_OK, "1"},
        {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 2, 142, 1, 'C', "0", E_KDX_NOT_HANDLED, "1"},
        {"IC", "Orvik|ICMB Control|001", "1=\"1\"", 2, 141, 1, 'C', "0", E_KDX_NOT_HANDLED, "1"},
        {"CH", "Orvik|ICMB State|001", "1=\"1\"", 2, 146, 6, 'C', "0", S_OK, "0"},
        {"CH", "Orvik|ICMB State|001", "1=\"1\"", 2, 150, 7, 'C', "60", S_OK, "60"},
        {"CH", "Orvik|ICMB State|001", "1=\"1\"", 2, 152, 9, 'C', "1", S_OK, "1"},
        {"CH", "Orvik|ICMB State|001", "1=\"1\"", 2, 145, 6, 'C', "1", E_KDX_NOT_HANDLED, "0"},
    };
        // The cases depend on their order. After " -0.04 " has stored "0", the refused texts that
        // follow all expect "0", and the refused "99999999" expects the "12850" written just
        // before it. Moving, adding or removing a case can change the stored column of later cases
        // on the same attribute.
        for (const WriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " id " + std::to_string(c.id) + " \"" + c.text + "\"");
        // Set for every case, because the unit decides how a written temperature is read: "30"
        // means -11 tenths under Fahrenheit and would be 300 under Celsius.
        SetTemperatureType(c.unit == 'F' ? "Fahrenheit" : "Celsius");
        EXPECT_EQ(Write(link, RowPath(link, c.fixture, c.cls, c.key), c.id, c.text), c.hr);
        std::string key = c.key;  // 1="6" -> 1=6
        // remove only moves the kept characters to the front, and erase cuts off the rest. Every
        // quote goes, so 1="6"+2="6" becomes 1=6+2=6, the form DmictlGet is given.
        key.erase(std::remove(key.begin(), key.end(), '"'), key.end());
        // Asks by group and attribute number instead of going through the adapter. Reading back
        // with Read would convert the value again, and an error made in both directions could
        // cancel out.
        EXPECT_EQ(DmictlGet(c.fixture, c.group, c.attr, key), c.stored);
    }
    // A threshold written under Fahrenheit reads back converted.
    SetTemperatureType("Fahrenheit");
    // Row 2 is not touched by the cases above. Its id 14 starts as -2147483648 in the fixture, so
    // the write also replaces that value with a real threshold.
    const std::string probe = RowPath(link, "SS", "DMTF|Temperature Probe|001", "1=\"2\"");
    ASSERT_EQ(Write(link, probe, 14, "30"), S_OK);
    CString value;
    ASSERT_EQ(Read(link, probe, 14, value), S_OK);
    // Not the "30" that was written: the stored value keeps whole tenths of a degree Celsius, and
    // -1.1 times 1.8 plus 32 is 30.02. The two decimals show what rounding at the write cost.
    EXPECT_STREQ(value, "30.02");  // -11 tenths of a degree
    SetTemperatureType("Celsius");  // the next conversion, without a new link
    ASSERT_EQ(Read(link, probe, 14, value), S_OK);
    // The same stored -11, now without the Fahrenheit step. Changing the unit affects only how the
    // value is shown, not what is stored.
    EXPECT_STREQ(value, "-1.10");
}

// A record whose data is short fails ids 38 to 40 on every asking within one request (nothing is
// decoded from bytes that were not read); the row's other ids still answer.
TEST_F(CoreAdapters, ShortRecordDataFailsEveryDecodedTextOfTheRequest) {
    WithLink([&](CKdxDmiLink& link) {
        const std::string row = RowPath(link, "SE", "Orvik|System Event Log|001", "1=\"2\"");
        // All the questions go to one adapter inside a single OnAdapter call. Read would make a
        // new adapter for each id, and the second round would then not show what an adapter does
        // after it has already failed once.
        EXPECT_EQ(OnAdapter(link, row, [](CKdxGroupAdapter& a) {
                      CString v;
                      // Each decoded id is asked twice. The first round meets the short data, and
                      // the second must fail as well, whatever the adapter kept from the first.
                      for (int id : {38, 39, 40, 38, 39, 40}) {
                          v = "(before)";
                          EXPECT_EQ(a.GetAttribute(static_cast<KdxAttributeId>(id), v), E_FAIL) << id;
                      }
                      // Id 1 does not depend on the record data, so the six failures before it
                      // must not spoil it. Record 2 reads as the four hex digits "0002".
                      EXPECT_EQ(a.GetAttribute(static_cast<KdxAttributeId>(1), v), S_OK);
                      EXPECT_STREQ(v, "0002");
                      // The result of id 37 becomes the result of OnAdapter, which the outer check
                      // compares with S_OK. Its text is checked in kTexts.
                      return a.GetAttribute(static_cast<KdxAttributeId>(37), v);
                  }),
                  S_OK);
    });
}

TEST_F(CoreAdapters, FixtureTextsThroughEveryAdapter) {
    // Only reads, so the values asked for are those the fixtures were installed with.
    WithLink([&](CKdxDmiLink& link) { TextTable(link); });
}

// Writes: converted ids take checked decimal texts; raw ids pass the text on. After each row the
// provider holds the value the row expects.
TEST_F(CoreAdapters, WritesConvertCheckAndReadBack) {
    // Starts from the fixtures as SetUp installed them. Some cases rely on that: the refused write
    // of id 4 on the voltage probe expects the "3" that the fixture holds, not a value from an
    // earlier case.
    WithLink([&](CKdxDmiLink& link) { WriteTable(link); });
}

// Both tables again under the German C library and thread locales: the same texts ("25.50", never
// "25,50"), and "25,5" still refused.
TEST_F(CoreAdapters, GermanLocaleKeepsTheCForms) {
    // glibc looks for locale data in the folders LOCPATH names, so it has to be set before
    // setlocale asks for the German locale.
    setenv("LOCPATH", RWD_TEST_LOCALES, 1);
    WithLink([&](CKdxDmiLink& link) {
        // setlocale gives null when the locale cannot be loaded and leaves the current one in
        // force. The run would then pass without testing anything German, hence the ASSERT. It
        // comes after WithLink has loaded the language pack, so the texts stay English while the
        // number format becomes German.
        ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the test locale de_DE.UTF-8 is missing";
        // 1031 is the Windows locale id for German as spoken in Germany. The thread locale is
        // separate from the C library's, so both are switched.
        ASSERT_TRUE(SetThreadLocale(1031));
        // Reading comes first because the writes change values that kTexts expects. Id 20 of the
        // first voltage probe reads "1.50%" here, but after WriteTable has stored "175" it would
        // read "1.75%".
        TextTable(link);
        WriteTable(link);
        // The C library locale belongs to the whole process, so later tests would otherwise format
        // numbers the German way. An ASSERT that fails in WriteTable returns from WriteTable
        // alone, so this line is still reached.
        setlocale(LC_ALL, "C");
    });
}

}  // namespace

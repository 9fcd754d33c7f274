// The registrar's scripts and the registration helpers against a temporary site's registry: what
// registration writes, and unregistration giving back exactly the tree that was there before.
#include "com/activation.h"
#include "base/text.h"
#include "com/guid.h"
#include "com/registrar.h"
#include "com/registration.h"
#include "registry/admin.h"
#include "registry/regedit4.h"
#include "site/testing/in_child.h"
#include "site/testing/temp_site.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

using rwd::com::RegistrarMarker;
using rwd::com::RegistrarScript;

// The REGEDIT4 text of a tree (empty when the key is not there).
std::string dump(const std::string& path) {
    // Every export error ends as the empty text, while a key that exists without values or subkeys
    // still gives the REGEDIT4 header and its bracketed name. That difference lets the tests tell
    // an empty marker key such as Insertable from an absent one.
    std::vector<rwd::registry::Regedit4Key> keys;
    if (rwd::registry::export_regedit4(nullptr, path, &keys) != ERROR_SUCCESS) return "";
    return rwd::registry::format_regedit4(keys);
}

// The asserts return from this helper only: the calling test is marked failed but runs on. They
// also need the function to return void.
void set_text(HKEY root, const char* path, const char* name, const std::string& text) {
    HKEY k = nullptr;
    // RegCreateKeyEx makes the missing keys along the path and opens those already there, so the
    // same helper plants new keys and overwrites values in trees the registrar wrote.
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    // The length counts the terminating zero, as REG_SZ data must include it.
    ASSERT_EQ(RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// Each test runs on its own fixture object, so it starts with a fresh site and its own baseline in
// before_. A test proves a clean removal by comparing now() with that baseline as text.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // What a machine has before this module registers: a class of someone else's under CLSID, and a
        // key the script shares with another module.
        set_text(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-0000000000AA}", "", "someone else's class");
        set_text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared\\Other", "", "kept");
        // The snapshot has to follow both writes above. Taken earlier, it would lack the planted
        // keys, and each later comparison with it would fail.
        before_ = dump(kClasses) + dump(kShared);
    }
    static constexpr const char* kClasses = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
    static constexpr const char* kShared = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Shared";
    // The two trees are joined in the same order as in SetUp, or the texts could not compare
    // equal. Keys outside Classes and Shared are not covered; a test that writes elsewhere has to
    // add its own dump.
    std::string now() const { return dump(kClasses) + dump(kShared); }

    // As a member it is built before SetUp runs and destroyed after the test is over, so the
    // registry calls in between have the site to work on.
    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
    std::string before_;
};

// A doubled quote stands for one quote and a doubled percent sign for one percent sign, so 'Widget
// ''one''' is stored as Widget 'one' and '%%SystemRoot%%\x' as %SystemRoot%\x. The second root is
// written in small letters on purpose of coverage: root names are accepted in either case.
// Changing this text means changing the expected dumps below.
const char* const kScript = R"(# the test widget
HKCR {
    key 'Rwd.Widget.1' = 'Widget' {
        key CLSID = '%CLSID%'
    }
    noremove key CLSID {
        forceremove key '%CLSID%' = 'Widget ''one''' {
            key InprocServer32 = '%MODULE%' {
                value ThreadingModel = 'Apartment'
            }
            key Programmable
            key MiscStatus = dword 0x20491
            value Path = expand '%%SystemRoot%%\x'
            value Bits = binary '01 ff 7E'
        }
    }
}
hklm {
    key SOFTWARE { key Shared { key Widget = '%MODULE%' } }
}
)";

// The script asks for %MODULE% while the name here is "module": marker names match without regard
// to case.
const std::vector<RegistrarMarker> kMarkers = {{"CLSID", "{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}"},
                                               {"module", "/opt/rwd/lib/Widget.so"}};

// One script drives both directions, chosen by the bool argument: true registers and false
// unregisters. The test compares the full tree after registering, then checks that repeating
// either direction changes nothing.
TEST_F(Registration, ScriptRegistersAndUnregistersExactly) {
    std::string error;
    ASSERT_EQ(rwd::com::run_registrar_script(kScript, true, kMarkers, &error), S_OK) << error;
    // HKCR writes are read back here through the machine's Classes tree. Path comes out as hex(2),
    // the REG_EXPAND_SZ type, with 15 bytes: the 14 characters of %SystemRoot%\x and the closing
    // zero. Subkeys are expected in name order, so MiscStatus precedes Programmable although the
    // script has them the other way round, while Path stays before Bits as written.
    EXPECT_EQ(dump("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}"),
              "REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}]\n"
              "@=\"Widget 'one'\"\n"
              "\"Path\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,5c,78,00\n"
              "\"Bits\"=hex:01,ff,7e\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}\\InprocServer32]\n"
              "@=\"/opt/rwd/lib/Widget.so\"\n"
              "\"ThreadingModel\"=\"Apartment\"\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}\\MiscStatus]\n"
              "@=dword:00020491\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}\\Programmable]\n\n");
    CLSID clsid{};
    // The look-up goes from the ProgID's CLSID subkey to the class id. The capitals show that the
    // name is found whatever its case.
    ASSERT_EQ(CLSIDFromProgID(u"RWD.WIDGET.1", &clsid), S_OK);
    EXPECT_EQ(rwd::com::guid_to_string(clsid), "{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}");

    // Registering again over what is there changes nothing.
    ASSERT_EQ(rwd::com::run_registrar_script(kScript, true, kMarkers, &error), S_OK) << error;
    std::string registered = now();
    ASSERT_EQ(rwd::com::run_registrar_script(kScript, true, kMarkers, &error), S_OK);
    EXPECT_EQ(now(), registered);

    ASSERT_EQ(rwd::com::run_registrar_script(kScript, false, kMarkers, &error), S_OK) << error;
    // CLSID was there before and is marked noremove, and Shared still holds Other, so both must
    // survive, while Rwd.Widget.1, the class key and Shared\Widget must be gone.
    EXPECT_EQ(now(), before_) << "the CLSID key (noremove), someone else's class and the shared key stay";
    // Unregistering what is not there succeeds and changes nothing.
    ASSERT_EQ(rwd::com::run_registrar_script(kScript, false, kMarkers, &error), S_OK) << error;
    EXPECT_EQ(now(), before_);
}

// Both leftovers are planted before the script runs. Stale lies under the forceremove key and has
// to vanish on registration; Extra lies under a plain key and has to outlive even the
// unregistration.
TEST_F(Registration, ForceRemoveReplacesTheOldTreeAndPlainKeysKeepForeignContent) {
    set_text(HKEY_CLASSES_ROOT, "CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}\\Stale", "", "old");
    set_text(HKEY_CLASSES_ROOT, "Rwd.Widget.1\\Extra", "", "another module's");
    std::string error;
    ASSERT_EQ(rwd::com::run_registrar_script(kScript, true, kMarkers, &error), S_OK) << error;
    // This has to be checked before unregistering, which removes the whole class key and would
    // hide whether registration itself had cleared the old tree.
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}\\Stale"), "");
    ASSERT_EQ(rwd::com::run_registrar_script(kScript, false, kMarkers, &error), S_OK) << error;
    // Rwd.Widget.1 still holds a key it did not write: it stays, without the value the script gave it.
    EXPECT_EQ(dump("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Rwd.Widget.1"),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Rwd.Widget.1]\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Rwd.Widget.1\\Extra]\n@=\"another module's\"\n\n");
}

TEST_F(Registration, AFailedRegistrationUndoesItsWrites) {
    // The value is written before access is cut to reading, since the same user could not write it
    // afterwards.
    set_text(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locked", "Old", "was here");
    ASSERT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locked", rwd::registry::current_user(),
                                            rwd::registry::Access::Read),
              ERROR_SUCCESS);
    // now() does not reach SOFTWARE\Locked, so its dump is appended here and again in the final
    // comparison.
    std::string before = now() + dump("HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked");
    // The order of the script matters: it first creates a new key, then overwrites an existing
    // default value, and only then meets the locked key. By the time of the failure there is one
    // write of each kind to undo.
    const char* script = R"(
        HKCR { key 'Rwd.New' = 'new' { key CLSID = '{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0FF}' } }
        HKLM { key SOFTWARE { key Shared { key Other = 'overwritten' } key Locked { value Old = 'no' } } }
    )";
    std::string error;
    // The registry's own error reaches the caller as an HRESULT, and the error text names the key
    // that refused the write.
    EXPECT_EQ(rwd::com::run_registrar_script(script, true, {}, &error), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_NE(error.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked"), std::string::npos) << error;
    EXPECT_EQ(now() + dump("HKEY_LOCAL_MACHINE\\SOFTWARE\\Locked"), before)
        << "the new keys are gone and the value it overwrote is back";
}

TEST_F(Registration, BadScriptsAndMarkers) {
    // The line counts from 1 and is where the parser reports the problem; the message needs to be
    // only a part of the full text.
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"HKXX { }", 1, "'HKXX' is not a root key"},
        {"HKCR {\n key A = 'x\n}", 2, "text without its closing quote"},
        {"HKCR {\n value A = 'x'\n}", 2, "a value directly under a root key"},
        {"HKCR {\n key A {\n", 3, "'}' missing at the end"},
        {"HKCR { key A = dword 4294967296 }", 1, "does not fit 32 bits"},
        {"HKCR { key A = dword 0x100000000 }", 1, "a bad number"},
        {"HKCR { key A = dword 12a }", 1, "a bad number"},
        {"HKCR { key A = binary '0' }", 1, "an odd count of hex digits"},
        {"HKCR { noremove forceremove key A }", 1, "both noremove and forceremove"},
        {"HKCR { key 'A\\B' }", 1, "a name with '\\' in it"},
        {"HKCR { key A = }", 1, "a value expected"},
        {"HKCR { key A ; }", 1, "unexpected character ';'"},
        {"HKCR { item A }", 1, "'key' or 'value' expected"},
    };
    for (const auto& c : cases) {
        try {
            // Parsing must throw, so the next line is reached only when a bad script was accepted.
            // ADD_FAILURE records that and lets the loop go on to the remaining cases.
            RegistrarScript::parse(c.text);
            ADD_FAILURE() << c.text << ": parsed";
        } catch (const rwd::com::RegistrarError& e) {
            EXPECT_EQ(e.line(), c.line) << c.text;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
        }
    }
    // The three leading bytes are the UTF-8 byte order mark, which the parser must skip. The last
    // escape ends before HKCR because H is not a hex digit.
    EXPECT_NO_THROW(RegistrarScript::parse("\xEF\xBB\xBFHKCR { }"));
    std::string error;
    // Unlike parse, which throws, run_registrar_script turns the problem into a result code and a
    // text that starts with the line.
    EXPECT_EQ(rwd::com::run_registrar_script("HKCR { key A = '%NOPE%' }", true, {}, &error), rwd::com::kRegistrarBadScript);
    EXPECT_EQ(error, "line 1: the marker %NOPE% has no value");
    // A single percent sign opens a marker that is never closed, so it counts as a bad script; a
    // literal one has to be doubled.
    EXPECT_EQ(rwd::com::run_registrar_script("HKCR {\n key '50%' }", true, {}, &error), rwd::com::kRegistrarBadScript);
    EXPECT_EQ(now(), before_) << "nothing written by a refused script";
    // A marker's value cannot change the script's structure: it stays inside its name or text.
    const std::vector<RegistrarMarker> tricky = {{"X", "a' } key B = 'b"}};
    // The marker's value holds a quote, a closing brace and what looks like another key. If it
    // were pasted in before the script is split into its parts, a key B would appear; instead both
    // the name and the text must carry it unchanged.
    ASSERT_EQ(rwd::com::run_registrar_script("HKCR { key 'Rwd.%X%' = '%X%' }", true, tricky, &error), S_OK) << error;
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\Rwd.a' } key B = 'b"),
              "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Rwd.a' } key B = 'b]\n@=\"a' } key B = 'b\"\n\n");
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\B"), "");
    // Unregistering needs the same markers as registering, because the name of the key to remove
    // is itself built from %X%.
    ASSERT_EQ(rwd::com::run_registrar_script("HKCR { key 'Rwd.%X%' = '%X%' }", false, tricky, &error), S_OK);
    EXPECT_EQ(now(), before_);
    // A value that would make a path is refused when the script runs.
    EXPECT_EQ(rwd::com::run_registrar_script("HKCR { key '%X%' }", true, {{"X", "A\\B"}}, &error),
              rwd::com::kRegistrarBadScript);
    // The backslash in A\B would have named a subkey B under A. The refusal must come before
    // anything is written.
    EXPECT_EQ(now(), before_);
}

TEST_F(Registration, AnInsertableClassIsMarkedUnderItsClassAndItsProgId) {
    // The fixture's baseline is reached again at the end, so the keys made for this class, under
    // CLSID and under its ProgID, must all be removed by unregister_class.
    rwd::com::ClassRegistration c;
    c.clsid = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F9}");
    c.type_name = "Console Control";
    c.prog_id = "VRWD.ConsoleCtrl.1";
    c.module_path = "/opt/rwd/lib/VRwdUd.so";
    c.control = true;
    c.misc_status = 0x30191;
    c.insertable = true;
    ASSERT_EQ(rwd::com::register_class(c), S_OK);
    const std::string clsid_key = "HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F9}";
    // Insertable carries no value; its mere presence is the mark, so the dump is just the header
    // and the key's name.
    EXPECT_EQ(dump(clsid_key + "\\Insertable"), "REGEDIT4\n\n[" + clsid_key + "\\Insertable]\n\n");
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\VRWD.ConsoleCtrl.1"),
              "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\VRWD.ConsoleCtrl.1]\n@=\"Console Control\"\n\n"
              "[HKEY_CLASSES_ROOT\\VRWD.ConsoleCtrl.1\\CLSID]\n@=\"{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F9}\"\n\n"
              "[HKEY_CLASSES_ROOT\\VRWD.ConsoleCtrl.1\\Insertable]\n\n");
    // Registered again without it: neither key is left behind.
    c.insertable = false;
    // The same class id is registered over itself. Registration therefore has to delete marks that
    // no longer apply, not just add the ones that do.
    ASSERT_EQ(rwd::com::register_class(c), S_OK);
    EXPECT_EQ(dump(clsid_key + "\\Insertable"), "");
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\VRWD.ConsoleCtrl.1\\Insertable"), "");
    // Only the class id is passed in, yet the ProgID key has to go too, or the comparison with the
    // baseline would fail.
    ASSERT_EQ(rwd::com::unregister_class(c.clsid), S_OK);
    EXPECT_EQ(now(), before_);
}

TEST_F(Registration, ClassHelpersAndProgIds) {
    // The class under test is clsid; newer stands for a rival class that takes over its names
    // further down, and is reused as an interface id at the end. The steps build on each other, so
    // their order matters.
    const CLSID clsid = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}");
    const CLSID newer = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F2}");
    const GUID libid = rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F3}");
    rwd::com::ClassRegistration c;
    c.clsid = clsid;
    c.type_name = "KdxFan Control";
    c.prog_id = "KDXFAN.KdxFanCtrl.1";
    c.version_independent_prog_id = "KDXFAN.KdxFanCtrl";
    c.module_path = "/opt/rwd/lib/KdxFan.so";
    c.threading_model = "Apartment";
    c.programmable = true;
    c.control = true;
    // Written as decimal text, unlike the dword in the registrar script: 0x20491 is 131072 + 1169,
    // hence "132241" in the dump.
    c.misc_status = 0x20491;
    c.toolbox_bitmap = 203;
    c.typelib = libid;
    c.version = "1.1";
    ASSERT_EQ(rwd::com::register_class(c), S_OK);
    // The two flags become empty keys, Control and Programmable, and the toolbox entry joins the
    // module path and the bitmap number with a comma and a space.
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}"),
              "REGEDIT4\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}]\n@=\"KdxFan Control\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}\\Control]\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}\\InprocServer32]\n"
              "@=\"/opt/rwd/lib/KdxFan.so\"\n\"ThreadingModel\"=\"Apartment\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}\\MiscStatus]\n@=\"132241\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}\\ProgID]\n@=\"KDXFAN.KdxFanCtrl.1\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}\\Programmable]\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}\\ToolboxBitmap32]\n"
              "@=\"/opt/rwd/lib/KdxFan.so, 203\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}\\TypeLib]\n"
              "@=\"{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F3}\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}\\Version]\n@=\"1.1\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}\\VersionIndependentProgID]\n"
              "@=\"KDXFAN.KdxFanCtrl\"\n\n");
    EXPECT_EQ(rwd::com::set_threading_model(clsid, "Both"), S_OK);
    // No class key exists for this id, and the helper must report that rather than create one.
    EXPECT_EQ(rwd::com::set_threading_model(newer, "Both"), REGDB_E_CLASSNOTREG);

    // ProgIDs compare without case; the version-independent one follows CurVer.
    CLSID found{};
    EXPECT_EQ(CLSIDFromProgID(u"KDXFAN.KDXFanCtrl.1", &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, clsid));
    // A second version appears, and CurVer is then pointed at it. The small letters in the next
    // path still reach the key that registration made, as registry key names compare without case.
    set_text(HKEY_CLASSES_ROOT, "KDXFAN.KdxFanCtrl.2\\CLSID", "", rwd::com::guid_to_string(newer));
    set_text(HKEY_CLASSES_ROOT, "kdxfan.kdxfanctrl\\CurVer", "", "KDXFAN.KdxFanCtrl.2");
    EXPECT_EQ(CLSIDFromProgID(u"kdxfan.kdxfanctrl", &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, newer)) << "CurVer names the current version";
    // Loop and Loop2 name each other as current version, so a look-up that followed CurVer without
    // limit would never end. Loop's own CLSID is no GUID, so falling back on it cannot succeed
    // either.
    set_text(HKEY_CLASSES_ROOT, "Loop\\CurVer", "", "Loop2");
    set_text(HKEY_CLASSES_ROOT, "Loop2\\CurVer", "", "Loop");
    set_text(HKEY_CLASSES_ROOT, "Loop\\CLSID", "", "not a guid");
    EXPECT_EQ(CLSIDFromProgID(u"Loop", &found), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"No.Such.1", &found), CO_E_CLASSSTRING);
    // A backslash would turn the name into a path below another key; it gets the same answer as an
    // unknown ProgID. An empty name and a null result pointer have errors of their own.
    EXPECT_EQ(CLSIDFromProgID(u"CLSID\\x", &found), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"", &found), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"x", nullptr), E_POINTER);

    // The versioned ProgID comes back, not the version-independent one, and the caller owns the
    // string and frees it with CoTaskMemFree.
    LPOLESTR prog_id = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(clsid, &prog_id), S_OK);
    EXPECT_EQ(std::u16string(prog_id), u"KDXFAN.KdxFanCtrl.1");
    CoTaskMemFree(prog_id);
    EXPECT_EQ(ProgIDFromCLSID(newer, &prog_id), REGDB_E_CLASSNOTREG);
    // The variable still held the freed string before the call, so this shows that a failed
    // look-up resets the result to null.
    EXPECT_EQ(prog_id, nullptr);

    // The versioned ProgID taken over by another class stays when this class goes.
    set_text(HKEY_CLASSES_ROOT, "KDXFAN.KdxFanCtrl.1\\CLSID", "", rwd::com::guid_to_string(newer));
    ASSERT_EQ(rwd::com::unregister_class(clsid), S_OK);
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\CLSID\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F1}"), "");
    // The version-independent key goes even though its CurVer had been moved to the rival's
    // version 2; the versioned key stays because its CLSID no longer names this class.
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\KDXFAN.KdxFanCtrl"), "");
    EXPECT_NE(dump("HKEY_CLASSES_ROOT\\KDXFAN.KdxFanCtrl.1"), "");
    EXPECT_EQ(rwd::com::unregister_class(clsid), S_OK) << "again: nothing to do";

    rwd::com::InterfaceRegistration i;
    i.iid = newer;
    i.name = "IKdxControl";
    i.num_methods = 9;
    i.typelib = libid;
    // The number of methods is stored as text. The version was not set above, so the "1.0" under
    // TypeLib is the default.
    ASSERT_EQ(rwd::com::register_interface(i), S_OK);
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\Interface\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F2}"),
              "REGEDIT4\n\n"
              "[HKEY_CLASSES_ROOT\\Interface\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F2}]\n@=\"IKdxControl\"\n\n"
              "[HKEY_CLASSES_ROOT\\Interface\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F2}\\NumMethods]\n@=\"9\"\n\n"
              "[HKEY_CLASSES_ROOT\\Interface\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F2}\\TypeLib]\n"
              "@=\"{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F3}\"\n\"Version\"=\"1.0\"\n\n");
    ASSERT_EQ(rwd::com::unregister_interface(newer), S_OK);
    EXPECT_EQ(dump("HKEY_CLASSES_ROOT\\Interface\\{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0F2}"), "");
}

// Class look-ups read again what changed since they last read: each step writes (here, in another
// process, for another user) or only switches the user, and ProgIDFromCLSID and CLSIDFromProgID then
// give what the registry holds for the user of the moment.
TEST(ClassLookups, FollowTheRegistryAcrossProcessesAndUsers) {
    rwd::site::testing::TempSite site{rwd::site::MachineSpec("LOCAL")};
    const char* const kClsid = "{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0E1}";
    const CLSID clsid = rwd::com::make_guid(kClsid);
    // The same class has one key in the machine's tree and one in the user's. The user's, when
    // present, wins in the look-ups below.
    const std::string machine_key = std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid + "\\ProgID";
    const std::string user_key = std::string("Software\\Classes\\CLSID\\") + kClsid + "\\ProgID";
    using rwd::site::testing::in_child;
    // Every failure becomes "(none)", which lets a step state a missing class as a plain expected
    // text. The string from the look-up is copied before it is freed.
    auto prog_id = [&] {
        LPOLESTR text = nullptr;
        if (FAILED(ProgIDFromCLSID(clsid, &text))) return std::string("(none)");
        const std::string out = rwd::utf16_to_utf8(text);
        CoTaskMemFree(text);
        return out;
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* user;  // RWD_USER for the look-up (null: unset)
        const char* seen;
    };
    // The steps share one registry and each starts from what the earlier ones left: bob still
    // reads Rwd.Second.1 from the machine until his own key exists, and that key leaves the
    // machine's answer untouched.
    const Step steps[] = {
        {"nothing registered", [] {}, nullptr, "(none)"},
        {"registered here", [&] { set_text(HKEY_LOCAL_MACHINE, machine_key.c_str(), "", "Rwd.First.1"); }, nullptr,
         "Rwd.First.1"},
        {"read again", [] {}, nullptr, "Rwd.First.1"},
        {"changed in another process",
         [&] { EXPECT_TRUE(in_child([&] { set_text(HKEY_LOCAL_MACHINE, machine_key.c_str(), "", "Rwd.Second.1"); })); },
         nullptr, "Rwd.Second.1"},
        {"as bob, before he has classes of his own", [] {}, "bob", "Rwd.Second.1"},
        {"bob's own class written",
         [&] {
             // The loop sets the user only after act() has run, so this step must set it itself
             // for HKEY_CURRENT_USER to mean bob's tree, and must clear it again.
             setenv("RWD_USER", "bob", 1);
             set_text(HKEY_CURRENT_USER, user_key.c_str(), "", "Rwd.Bobs.1");
             unsetenv("RWD_USER");
         },
         "bob", "Rwd.Bobs.1"},
        {"the machine's for the user of before", [] {}, nullptr, "Rwd.Second.1"},
        {"bob's again", [] {}, "bob", "Rwd.Bobs.1"},
        {"removed in another process",
         [&] {
             EXPECT_TRUE(in_child([&] {
                 EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, machine_key.c_str()), ERROR_SUCCESS);
             }));
         },
         nullptr, "(none)"},
    };
    // A value inherited from the environment of the test run would make the first steps look up as
    // some other user.
    unsetenv("RWD_USER");
    for (const Step& s : steps) {
        // The write comes first, then the user is switched for the look-up alone and cleared
        // again, so no step inherits the user of the one before.
        s.act();
        if (s.user) setenv("RWD_USER", s.user, 1);
        EXPECT_EQ(prog_id(), s.seen) << s.what;
        unsetenv("RWD_USER");
    }
    // A program identifier's class, changed by another process after it was read.
    set_text(HKEY_CLASSES_ROOT, "Rwd.Looked.1\\CLSID", "", kClsid);
    CLSID found{};
    // This first look-up is needed: the class must have been read once in this process before
    // another process changes it, or an outdated answer could not show.
    ASSERT_EQ(CLSIDFromProgID(u"Rwd.Looked.1", &found), S_OK);
    EXPECT_TRUE(IsEqualGUID(found, clsid));
    ASSERT_TRUE(in_child([] { set_text(HKEY_CLASSES_ROOT, "Rwd.Looked.1\\CLSID", "", "{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0E2}"); }));
    ASSERT_EQ(CLSIDFromProgID(u"Rwd.Looked.1", &found), S_OK);
    EXPECT_TRUE(IsEqualGUID(found, rwd::com::make_guid("{6F1C2A40-3B7E-4C52-9A31-52D0E7A1C0E2}")));
}

}  // namespace

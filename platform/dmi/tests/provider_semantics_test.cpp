// The management semantics of the provider: component 1, the version per machine kind, one table of
// calls and the statuses they answer, row reads (modes, key lists, value order, omitted attributes),
// batches, writes checked against their definitions, row add and delete, MIF installs and the rules
// for component 1 and group 1, languages, handles and the test switches.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <thread>

#include "base/clock.h"
#include "provider_helpers.h"

namespace {

using namespace provider_test;
using rwd::site::Kind;

// The tests lean on the fixture for an open provider, one session and its registered handle h,
// plus helpers that render values and rows as short text. A test that needs its own clock calls
// close() first, creates the ManualClock and only then calls open(), so that the provider starts
// under that clock.
class DmiProvider : public ProviderFixture {};

// The sample chassis's groups: 1 ComponentID, 2 counters (scalar), 3 the fan table (key 1).
constexpr DmiId kCounters = 2;
constexpr DmiId kFans = 3;

// Pins the ids and key lists that later tests write to by number: group 2 takes subscriptions
// under four keys, group 3 takes filters under six.
TEST_F(DmiProvider, ComponentOneHoldsTheProvidersThreeGroups) {
    ASSERT_EQ(components(), (std::vector<std::pair<DmiId, std::string>>{{1, "Rackwarden DMI Service Provider"}}));

    DmiGroupList* groups = nullptr;
    ASSERT_EQ(session->DmiListGroups(h, DMI_FIRST, 0, 0, 1, 1, 0, &groups), 0u);
    ASSERT_EQ(groups->size, 3u);
    const char* classes[] = {dp::kComponentIdClass, dp::kSubscriptionClass, dp::kFilterClass};
    // Expected key lists by position. Group 1 is scalar and has none; the filter's six keys are
    // the subscription's four plus two of its own, which is how
    // WritesAreAppliedAndRowsAddedAndDeleted builds its filter row.
    const std::vector<std::vector<DmiId>> keys = {{}, {1, 2, 3, 4}, {1, 2, 3, 4, 5, 6}};
    for (DmiUnsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(groups->list[i].id, i + 1);
        EXPECT_EQ(text(groups->list[i].className), classes[i]);
        std::vector<DmiId> k;
        // A scalar group may come with a null key list, so the condition tests the pointer before
        // the size. A null list and an empty one both leave k empty and compare equal to the {}
        // above.
        for (DmiUnsigned j = 0; groups->list[i].keyList && j < groups->list[i].keyList->size; ++j)
            k.push_back(groups->list[i].keyList->list[j]);
        EXPECT_EQ(k, keys[i]);
    }
    DmiFreeGroupList(groups, nullptr);

    // The engine's charset probe: group 1's name, lower-cased, contains "component".
    ASSERT_EQ(session->DmiListGroups(h, DMI_UNIQUE, 1, 0, 0, 1, 1, &groups), 0u);
    std::string name = text(groups->list[0].name);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(name.find("component"), std::string::npos);
    EXPECT_EQ(groups->list[0].description, nullptr);  // not asked for
    DmiFreeGroupList(groups, nullptr);

    // Attributes of the subscription and filter groups: types, and string sizes that hold what
    // management applications write (a class filter "DMTF|Dummy Group|001", long addresses).
    struct Want {
        DmiId group, attr;
        DmiDataType type;
        DmiUnsigned min_size;
    };
    // The sizes are lower bounds, so a definition may grow without breaking the test. Types
    // without a text length use 0, which passes for whatever size is reported. Filter attributes 1
    // to 3 are not in the table.
    const Want wants[] = {
        {2, 1, MIF_DISPLAYSTRING, 16}, {2, 2, MIF_DISPLAYSTRING, 16}, {2, 3, MIF_DISPLAYSTRING, 256},
        {2, 4, MIF_INTEGER, 0},        {2, 5, MIF_DATE, 0},           {2, 6, MIF_DATE, 0},
        {2, 7, MIF_INTEGER, 0},        {3, 4, MIF_INTEGER, 0},        {3, 5, MIF_INTEGER, 0},
        {3, 6, MIF_DISPLAYSTRING, 20}, {3, 7, MIF_INTEGER, 0},
    };
    // The list call names both group and attribute with DMI_UNIQUE, so list[0] is the one asked
    // for. ASSERT guards the dereference, while the EXPECT lines let one run report several
    // mismatches, each labelled group.attribute.
    for (const Want& w : wants) {
        DmiAttributeList* list = nullptr;
        ASSERT_EQ(session->DmiListAttributes(h, DMI_UNIQUE, 0, 0, 1, 1, w.group, w.attr, &list), 0u);
        EXPECT_EQ(list->list[0].type, w.type) << w.group << "." << w.attr;
        EXPECT_GE(list->list[0].maxSize, w.min_size) << w.group << "." << w.attr;
        EXPECT_EQ(list->list[0].access, MIF_READ_WRITE);
        DmiFreeAttributeList(list, nullptr);
    }

    // The liveness probe: languages of component 1 answer 0.
    DmiStringList* langs = nullptr;
    ASSERT_EQ(session->DmiListLanguages(h, 0, 1, &langs), 0u);
    ASSERT_EQ(langs->size, 1u);
    EXPECT_EQ(text(langs->list[0]), "en|US|iso8859-1");
    DmiFreeStringList(langs, nullptr);

    // Class names are zero-terminated, the zero counted.
    DmiClassNameList* names = nullptr;
    ASSERT_EQ(session->DmiListClassNames(h, 0, 1, &names), 0u);
    ASSERT_EQ(names->size, 3u);
    // Comparing with strlen plus 1 proves that the zero is part of the counted size; the next
    // check then reads the last counted byte, body[size - 1], and finds the zero there.
    EXPECT_EQ(names->list[1].className->size, std::strlen(dp::kSubscriptionClass) + 1);
    EXPECT_EQ(names->list[1].className->body[names->list[1].className->size - 1], '\0');
    DmiFreeClassNameList(names, nullptr);

    // Its ComponentID values, the installation date on the provider's clock.
    EXPECT_EQ(get(1, 1, 6), "i:7");
    // get() puts a type tag before the value, so one comparison checks both: "s:" is a display
    // string, "i:" an integer, "d:" a date. A read that fails comes back as text too, for example
    // "status 0x108".
    EXPECT_EQ(get(1, 1, 1), "s:Rackwarden Project");
}

TEST_F(DmiProvider, ComponentOneIsInstalledOnTheProvidersClock) {
    close();
    // Component 1 is already in the site's files from the fixture's first open. Removing the
    // directory makes the next open() install it again, and it has to happen while the provider is
    // closed.
    std::filesystem::remove_all(site_.machine("SERVER").root / "dmi");
    rwd::base::ManualClock clock(5000);
    // These 1500 ms pass before open() and do not show in the dates: the installation is stamped
    // 12:00:00. Only the 61000 ms advanced afterwards count, which makes now_date() 12:01:01.
    clock.advance(1500);
    open();
    EXPECT_EQ(get(1, 1, 5), "d:20240501120000.000000+000");
    clock.advance(61000);
    EXPECT_EQ(provider->now_date(), "20240501120101.000000+000");
}

TEST(DmiProviderVersion, DescriptionNamesTheMachinesKind) {
    rwd::site::testing::TempSite site({{"NT", Kind::WinNT}, {"W95", Kind::Win9x}, {"NW", Kind::NetWare},
                                       {"UW", Kind::UnixWare}});
    // Both Windows kinds expect the same word, so the table checks what a client looks for in the
    // description and not its full text.
    struct Case {
        const char* machine;
        const char* names;  // what the service-layer library's operating-system test finds
    };
    for (const Case& c : {Case{"NT", "Win32"}, Case{"W95", "Win32"}, Case{"NW", "Netware"}, Case{"UW", "UnixWare"}}) {
        // The machine has to be selected before the provider opens. The options are empty here, so
        // the description can only come from the kind of the machine in use.
        site.use_machine(c.machine);
        DmiErrorStatus st = 0;
        auto p = dp::Provider::open({}, &st);
        ASSERT_TRUE(p) << c.machine;
        auto s = p->open_session();
        DmiHandle h = 0;
        ASSERT_EQ(s->DmiRegister(&h), 0u);
        DmiString *level = nullptr, *desc = nullptr;
        DmiFileTypeList* types = nullptr;
        ASSERT_EQ(s->DmiGetVersion(h, &level, &desc, &types), 0u);
        const std::string d = text(desc);
        EXPECT_NE(d.find(c.names), std::string::npos) << c.machine << ": " << d;
        // A client that searches for "Win32" first would take a NetWare or UnixWare provider for
        // Windows if the word appeared anywhere in the text, so its absence is checked as well.
        if (std::string(c.names) != "Win32") {
            EXPECT_EQ(d.find("Win32"), std::string::npos) << d;
        }
        EXPECT_EQ(text(level), "DMI 2.0");
        ASSERT_EQ(types->size, 2u);
        EXPECT_EQ(types->list[0], DMI_MIF_FILE_NAME);
        EXPECT_EQ(types->list[1], DMI_MIF_FILE_DATA);
        DmiFreeString(level, nullptr);
        DmiFreeString(desc, nullptr);
        DmiFreeFileTypeList(types, nullptr);
    }
    // A machine setting may name another description.
    site.use_machine("UW");
    // The same UnixWare machine as in the table's last row, now with a description in the options.
    // The text must come back unchanged, with nothing from the machine's kind added. The null
    // status pointer also shows that a caller may leave the status out.
    dp::Options o;
    o.description = "This is a DMI2.0 based on ONC RPC";
    auto p = dp::Provider::open(o, nullptr);
    ASSERT_TRUE(p);
    auto s = p->open_session();
    DmiHandle h = 0;
    ASSERT_EQ(s->DmiRegister(&h), 0u);
    DmiString *level = nullptr, *desc = nullptr;
    DmiFileTypeList* types = nullptr;
    ASSERT_EQ(s->DmiGetVersion(h, &level, &desc, &types), 0u);
    EXPECT_EQ(text(desc), o.description);
    DmiFreeString(level, nullptr);
    DmiFreeString(desc, nullptr);
    DmiFreeFileTypeList(types, nullptr);
}

// Every bad request answers its status and changes nothing.
TEST_F(DmiProvider, CallsAnswerTheirStatuses) {
    // Ids are given out in order and component 1 is the provider itself, so the first install gets
    // 2. The rows below use 99 as an id that cannot exist yet.
    const DmiId c = install_sample();
    ASSERT_EQ(c, 2u);
    auto other = provider->open_session();
    DmiHandle oh = 0;
    ASSERT_EQ(other->DmiRegister(&oh), 0u);
    // A handle that was valid once and has been given back. It differs from 0 and from another
    // session's handle, the two other kinds of bad handle in the table.
    DmiHandle gone = 0;
    ASSERT_EQ(session->DmiRegister(&gone), 0u);
    ASSERT_EQ(session->DmiUnregister(gone), 0u);

    const std::string long_text(200, 'x');
    DmiComponentList* cl = nullptr;
    DmiGroupList* gl = nullptr;
    DmiAttributeList* al = nullptr;
    DmiStringList* sl = nullptr;
    DmiDataUnion* du = nullptr;
    DmiMultiRowData* mr = nullptr;
    // Keys are passed as a null pointer when none are given, not as an empty list, because the row
    // "set a table row without keys" depends on that difference being made here. The temporary
    // from value(v) lives until the full expression ends, so its pointer is good for the whole
    // call.
    auto set = [&](DmiId group, DmiId attr, const V& v, const std::vector<std::pair<DmiId, V>>& keys = {},
                   DmiSetMode mode = DMI_SET) {
        Owned<DmiAttributeValues> k;
        if (!keys.empty()) k = values(keys);
        return session->DmiSetAttribute(h, c, group, attr, mode, k.get(), value(v).get());
    };
    // The temporary row owns the key and value lists and is destroyed only after DmiAddRow has
    // returned, so get() may be used inline. The same holds for delete_row.
    auto add_row = [&](DmiId comp, DmiId group, const std::vector<std::pair<DmiId, V>>& keys,
                       const std::vector<std::pair<DmiId, V>>& vals) {
        return session->DmiAddRow(h, row(comp, group, keys, vals).get());
    };
    auto delete_row = [&](DmiId comp, DmiId group, const std::vector<std::pair<DmiId, V>>& keys) {
        return session->DmiDeleteRow(h, row(comp, group, keys, {}).get());
    };
    // Asks for attribute 1 only. The reply is freed whatever the status, since a row read can
    // return values together with an error, and mr is set back to null for the next row. That is
    // why the loop below does not look at mr.
    auto get_multiple = [&](DmiId group, DmiRequestMode mode, const std::vector<std::pair<DmiId, V>>& keys) {
        DmiErrorStatus st = session->DmiGetMultiple(h, request(c, group, mode, keys, {1}).get(), &mr);
        DmiFreeMultiRowData(mr, nullptr);
        mr = nullptr;
        return st;
    };
    auto config = [&](const char* lang) {
        Owned<DmiString> s(DmiNewString(lang, nullptr, nullptr));
        return session->DmiSetConfig(h, s.get());
    };
    auto delete_language = [&](const char* lang) {
        Owned<DmiString> s(DmiNewString(lang, nullptr, nullptr));
        return session->DmiDeleteLanguage(h, s.get(), c);
    };

    // Each call is a closure over the locals above by reference, so the table can only be run
    // inside this test. The text in what is printed on failure, since the closures themselves
    // cannot be told apart.
    struct Case {
        const char* what;
        std::function<DmiErrorStatus()> call;
        DmiErrorStatus status;
    };
    // The rows share one provider and run in order, so each must leave the sample as it was for
    // the next. Ids such as 99, 42 and fan 9 are ones the sample lacks. The last row is the only
    // success: it shows that languages compare without regard to case, and it selects the language
    // the handle already had.
    const Case cases[] = {
        // Handles.
        {"no handle", [&] { return session->DmiListComponents(0, DMI_FIRST, 0, 0, 1, 0, &cl); }, DMIERR_ILLEGAL_HANDLE},
        {"another session's handle", [&] { return session->DmiListComponents(oh, DMI_FIRST, 0, 0, 1, 0, &cl); },
         DMIERR_ILLEGAL_HANDLE},
        {"an unregistered handle", [&] { return session->DmiListLanguages(gone, 0, 1, &sl); }, DMIERR_ILLEGAL_HANDLE},
        {"unregister twice", [&] { return session->DmiUnregister(gone); }, DMIERR_ILLEGAL_HANDLE},
        // Lists.
        {"unknown component", [&] { return session->DmiListComponents(h, DMI_UNIQUE, 0, 0, 1, 99, &cl); },
         DMIERR_COMPONENT_NOT_FOUND},
        {"unknown mode", [&] { return session->DmiListComponents(h, 7, 0, 0, 1, 0, &cl); }, DMIERR_ILL_FORMED_COMMAND},
        {"next after the last component", [&] { return session->DmiListComponents(h, DMI_NEXT, 0, 0, 1, c, &cl); },
         DMIERR_COMPONENT_NOT_FOUND},
        {"groups of an unknown component", [&] { return session->DmiListGroups(h, DMI_FIRST, 0, 0, 1, 99, 0, &gl); },
         DMIERR_COMPONENT_NOT_FOUND},
        {"unknown group", [&] { return session->DmiListGroups(h, DMI_UNIQUE, 0, 0, 1, c, 99, &gl); },
         DMIERR_GROUP_NOT_FOUND},
        {"next after an unknown group", [&] { return session->DmiListGroups(h, DMI_NEXT, 0, 0, 1, c, 99, &gl); },
         DMIERR_GROUP_NOT_FOUND},
        {"unknown attribute", [&] { return session->DmiListAttributes(h, DMI_UNIQUE, 0, 0, 1, c, 2, 99, &al); },
         DMIERR_ATTRIBUTE_NOT_FOUND},
        {"languages of an unknown component", [&] { return session->DmiListLanguages(h, 0, 99, &sl); },
         DMIERR_COMPONENT_NOT_FOUND},
        // Reads.
        {"get an unknown attribute", [&] { return session->DmiGetAttribute(h, c, kCounters, 99, nullptr, &du); },
         DMIERR_ATTRIBUTE_NOT_FOUND},
        {"get a write-only attribute", [&] { return session->DmiGetAttribute(h, c, kCounters, 10, nullptr, &du); },
         DMIERR_ILLEGAL_TO_GET},
        {"get an unsupported attribute", [&] { return session->DmiGetAttribute(h, c, kCounters, 11, nullptr, &du); },
         DMIERR_ATTRIBUTE_NOT_SUPPORTED},
        {"get an instrumented value without instrumentation",
         [&] { return session->DmiGetAttribute(h, c, kCounters, 9, nullptr, &du); },
         DMIERR_DIRECT_INTERFACE_NOT_REGISTERED},
        {"get a missing row", [&] { return session->DmiGetAttribute(h, c, kFans, 2, values({{1, V::i(9)}}).get(), &du); },
         DMIERR_ROW_NOT_FOUND},
        {"get with a key that is no key",
         [&] { return session->DmiGetAttribute(h, c, kFans, 2, values({{2, V::s("Front fan")}}).get(), &du); },
         DMIERR_ILLEGAL_KEYS},
        {"get with a key of the wrong type",
         [&] { return session->DmiGetAttribute(h, c, kFans, 2, values({{1, V::s("1")}}).get(), &du); },
         DMIERR_ILLEGAL_KEYS},
        {"next without keys", [&] { return get_multiple(kFans, DMI_NEXT, {}); }, DMIERR_ILLEGAL_KEYS},
        {"next after the last row", [&] { return get_multiple(kFans, DMI_NEXT, {{1, V::i(3)}}); }, DMIERR_ROW_NOT_FOUND},
        {"next of a scalar group", [&] { return get_multiple(kCounters, DMI_NEXT, {}); }, DMIERR_ROW_NOT_FOUND},
        {"read rows in an unknown mode", [&] { return get_multiple(kFans, 5, {}); }, DMIERR_ILL_FORMED_COMMAND},
        {"read rows of an unknown group", [&] { return get_multiple(42, DMI_FIRST, {}); }, DMIERR_GROUP_NOT_FOUND},
        // Writes, checked against the definition.
        {"set a read-only attribute", [&] { return set(kCounters, 1, V::c(5)); }, DMIERR_ILLEGAL_TO_SET},
        {"set an unsupported attribute", [&] { return set(kCounters, 11, V::i(1)); }, DMIERR_ATTRIBUTE_NOT_SUPPORTED},
        {"set a string that is too long", [&] { return set(kCounters, 7, V::s(long_text)); },
         DMIERR_VALUE_EXCEEDS_MAXSIZE},
        {"set octets that are too long", [&] { return set(kCounters, 6, V::o("123456789")); },
         DMIERR_VALUE_EXCEEDS_MAXSIZE},
        {"set a value of no enumeration item", [&] { return set(kFans, 4, V::i(5), {{1, V::i(1)}}); },
         DMIERR_ENUM_ERROR},
        {"set a value of the wrong type", [&] { return set(kCounters, 4, V::s("-40")); }, DMIERR_ILL_FORMED_COMMAND},
        {"set a malformed date",
         [&] { return switches().set_value(c, kCounters, 8, nullptr, value(V::d("2024-05-01")).get()); },
         DMIERR_ILL_FORMED_COMMAND},
        {"set in an unknown mode", [&] { return set(kCounters, 4, V::i(1), {}, 9); }, DMIERR_ILL_FORMED_COMMAND},
        {"set a missing row", [&] { return set(kFans, 4, V::i(1), {{1, V::i(9)}}); }, DMIERR_ROW_NOT_FOUND},
        {"set a table row without keys", [&] { return set(kFans, 4, V::i(1)); }, DMIERR_ILLEGAL_KEYS},
        {"set an unknown attribute", [&] { return set(kCounters, 99, V::i(1)); }, DMIERR_ATTRIBUTE_NOT_FOUND},
        // Rows.
        {"add a row whose keys exist", [&] { return add_row(c, kFans, {{1, V::i(2)}}, {}); }, DMIERR_ILLEGAL_KEYS},
        {"add a row to a scalar group", [&] { return add_row(c, kCounters, {}, {{4, V::i(1)}}); },
         DMIERR_UNABLE_TO_ADD_ROW},
        {"add a row without its keys", [&] { return add_row(c, kFans, {}, {{2, V::s("x")}}); }, DMIERR_UNABLE_TO_ADD_ROW},
        {"add a row with an unknown attribute", [&] { return add_row(c, kFans, {{1, V::i(7)}}, {{42, V::i(1)}}); },
         DMIERR_ATTRIBUTE_NOT_FOUND},
        {"add a row with a value of the wrong type", [&] { return add_row(c, kFans, {{1, V::i(7)}}, {{2, V::i(1)}}); },
         DMIERR_ILL_FORMED_COMMAND},
        {"add a row whose key list and values disagree",
         [&] { return add_row(c, kFans, {{1, V::i(7)}}, {{1, V::i(8)}}); }, DMIERR_ILLEGAL_KEYS},
        {"delete a missing row", [&] { return delete_row(c, kFans, {{1, V::i(9)}}); }, DMIERR_ROW_NOT_FOUND},
        {"delete the row of a scalar group", [&] { return delete_row(c, kCounters, {}); }, DMIERR_UNABLE_TO_DELETE_ROW},
        {"add a subscription without its keys", [&] { return add_row(1, 2, {{1, V::s("dce")}}, {}); },
         DMIERR_UNABLE_TO_ADD_ROW},
        // Components, groups and languages.
        {"delete component 1", [&] { return session->DmiDeleteComponent(h, 1); }, DMIERR_CANT_UNINSTALL_SP_COMPONENT},
        {"delete an unknown component", [&] { return session->DmiDeleteComponent(h, 99); }, DMIERR_COMPONENT_NOT_FOUND},
        {"delete group 1", [&] { return session->DmiDeleteGroup(h, c, 1); }, DMIERR_CANT_UNINSTALL_GROUP},
        {"delete a group of component 1", [&] { return session->DmiDeleteGroup(h, 1, 2); }, DMIERR_CANT_UNINSTALL_GROUP},
        {"delete an unknown group", [&] { return session->DmiDeleteGroup(h, c, 99); }, DMIERR_GROUP_NOT_FOUND},
        {"delete the installation language", [&] { return delete_language("en|US|iso8859-1"); },
         DMIERR_CANT_UNINSTALL_COMPONENT_LANGUAGE},
        {"delete a language the component lacks", [&] { return delete_language("de|DE|iso8859-1"); },
         DMIERR_CANT_UNINSTALL_COMPONENT_LANGUAGE},
        {"install from a file of an unknown type",
         [&] {
             DmiId id = 0;
             // The MIF itself is good, so the answer can only come from the file type 7. The next
             // row passes no file data at all and gets a different status.
             return session->DmiAddComponent(h, file_data(7, sample_mif()).get(), &id, nullptr);
         },
         DMIERR_INVALID_FILE_TYPE},
        {"install without file data",
         [&] {
             DmiId id = 0;
             return session->DmiAddComponent(h, nullptr, &id, nullptr);
         },
         DMIERR_ILL_FORMED_COMMAND},
        {"add a group to an unknown component",
         [&] {
             DmiId id = 0;
             // The file is again a good MIF, and the unknown component 99 decides the answer.
             return session->DmiAddGroup(h, file_data(DMI_MIF_FILE_DATA, sample_mif()).get(), 99, &id, nullptr);
         },
         DMIERR_COMPONENT_NOT_FOUND},
        // Configuration.
        {"a language no component has", [&] { return config("xx|YY|iso8859-1"); }, DMIERR_ILLEGAL_COMMAND},
        {"a unicode language", [&] { return config("en|US|unicode"); }, DMIERR_UNICODE_NOT_SUPPORTED},
        {"a language text of another form", [&] { return config("english"); }, DMIERR_ILL_FORMED_COMMAND},
        {"the default language", [&] { return config("EN|us|ISO8859-1"); }, DMIERR_NO_ERROR},
    };
    for (const Case& k : cases) {
        // EXPECT and not ASSERT, so one wrong status does not hide the rows after it.
        EXPECT_EQ(k.call(), k.status) << k.what;
        // Nothing is handed out on failure.
        EXPECT_TRUE(!cl && !gl && !al && !sl && !du) << k.what;
        // Freed and nulled even though null is expected: if one row did hand out a list, it would
        // otherwise leak and make the check fail for each row after it.
        DmiFreeComponentList(cl, nullptr);
        DmiFreeGroupList(gl, nullptr);
        DmiFreeAttributeList(al, nullptr);
        DmiFreeStringList(sl, nullptr);
        DmiFreeDataUnion(du, nullptr);
        cl = nullptr, gl = nullptr, al = nullptr, sl = nullptr, du = nullptr;
    }
    // None of it changed anything.
    EXPECT_EQ(components().size(), 2u);
    // Attributes 4 and 7 were targets of refused sets in the table, and both still hold the values
    // from the MIF.
    EXPECT_EQ(get(c, kCounters, 4), "i:-40");
    EXPECT_EQ(get(c, kCounters, 7), "s:Say \"hello\"\tand wave\\");
    DmiErrorStatus end = 0;
    // Refused adds for fans 2 and 7 and refused deletes leave the three rows of the MIF. The walk
    // ends with "row not found", which is the normal end of a table and not a failure.
    EXPECT_EQ(walk(c, kFans, {1}, &end).size(), 3u);
    EXPECT_EQ(end, DMIERR_ROW_NOT_FOUND);
}

// read_row renders a reply as the key list in brackets, [null] when there is none, followed by
// attribute=type:value in the order of the reply. A single string comparison thus covers keys,
// order, types and omissions together.
TEST_F(DmiProvider, RowReadsFollowModesAndKeepRequestOrder) {
    const DmiId c = install_sample();
    DmiErrorStatus st = 0;
    // A scalar group: its one row, whatever the keys; the values in request order, key list none.
    EXPECT_EQ(read_row(c, kCounters, DMI_UNIQUE, {}, {4, 1, 3}, &st), "[null] 4=i:-40 1=c:4000000000 3=g:27");
    EXPECT_EQ(st, 0u);
    // The values are chosen to show truncation: 4294967296 is 2 to the 32nd, one more than 32 bits
    // can hold, and -5000000000 lies below the signed 32-bit range.
    EXPECT_EQ(read_row(c, kCounters, DMI_FIRST, {}, {2, 5, 6, 8}, &st),
              "[null] 2=c64:4294967296 5=i64:-5000000000 6=o:010274616700 8=d:20240229235959.999999-300");
    // Write-only (10) and unsupported (11) attributes are left out; the instrumented value (9) has no
    // instrumentation, so the reply stops before it with that status.
    EXPECT_EQ(read_row(c, kCounters, DMI_UNIQUE, {}, {10, 3, 11, 4}, &st), "[null] 3=g:27 4=i:-40");
    EXPECT_EQ(st, 0u);
    // Attribute 4 can be read, yet it is missing from the reply because it was asked for after 9.
    // The values already gathered are still delivered along with the error, so a caller must look
    // at both the status and the reply.
    EXPECT_EQ(read_row(c, kCounters, DMI_UNIQUE, {}, {3, 9, 4}, &st), "[null] 3=g:27");
    EXPECT_EQ(st, DMIERR_DIRECT_INTERFACE_NOT_REGISTERED);
    // An attribute the group lacks stops the reply too.
    EXPECT_EQ(read_row(c, kCounters, DMI_UNIQUE, {}, {3, 77, 4}, &st), "[null] 3=g:27");
    EXPECT_EQ(st, DMIERR_ATTRIBUTE_NOT_FOUND);

    // A keyed table: rows in MIF order, each reply with its key list, key attributes among the values.
    const std::vector<std::string> rows = {
        "[1=i:1] 1=i:1 2=s:Front fan 3=i:3 4=i:0 5=g:3000",
        "[1=i:2] 1=i:2 2=s:Rear fan 3=i:4 4=i:1 5=g:5200",
        "[1=i:3] 1=i:3 2=s:unnamed 3=i:2 4=i:1 5=g:0",
    };
    DmiErrorStatus end = 0;
    // An empty attribute list asks for the whole row, hence five values per fan. end receives the
    // status that stopped the walk.
    EXPECT_EQ(walk(c, kFans, {}, &end), rows);
    EXPECT_EQ(end, DMIERR_ROW_NOT_FOUND);
    EXPECT_EQ(read_row(c, kFans, DMI_UNIQUE, {{1, V::i(2)}}, {5, 2, 1}, &st), "[1=i:2] 5=g:5200 2=s:Rear fan 1=i:2");
    EXPECT_EQ(st, 0u);
    // With DMI_NEXT the keys name the row to go past, not the row wanted: key 1 returns fan 2.
    EXPECT_EQ(read_row(c, kFans, DMI_NEXT, {{1, V::i(1)}}, {2}, &st), "[1=i:2] 2=s:Rear fan");
    // Calls the provider directly because read_row returns only text, and the point here is that
    // the reply pointer itself stays null when the row is missing.
    auto missing = request(c, kFans, DMI_UNIQUE, {{1, V::i(4)}}, {2});
    DmiMultiRowData* none = nullptr;
    EXPECT_EQ(session->DmiGetMultiple(h, missing.get(), &none), DMIERR_ROW_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    // DmiGetAttribute without keys reads the first row.
    EXPECT_EQ(get(c, kFans, 2), "s:Front fan");
    EXPECT_EQ(get(c, kFans, 2, {{1, V::i(3)}}), "s:unnamed");

    // Several rows in one request.
    Owned<DmiMultiRowRequest> r(DmiNewMultiRowRequest(2, nullptr, nullptr));
    // The fields are component, group, mode, keys and attribute ids. release() hands both lists
    // over to the request, which frees them when r goes out of scope; keeping them in their Owned
    // wrappers would free them twice.
    r->list[0] = DmiRowRequest{c, kFans, DMI_UNIQUE, values({{1, V::i(3)}}).release(), ids({2}).release()};
    r->list[1] = DmiRowRequest{c, kCounters, DMI_UNIQUE, nullptr, ids({4}).release()};
    DmiMultiRowData* reply = nullptr;
    ASSERT_EQ(session->DmiGetMultiple(h, r.get(), &reply), 0u);
    ASSERT_EQ(reply->size, 2u);
    EXPECT_EQ(show(reply->list[0]) + " | " + show(reply->list[1]), "[1=i:3] 2=s:unnamed | [null] 4=i:-40");
    // Each row of a reply carries the class of its own group, so a request that mixes groups can
    // be sorted out by the caller.
    EXPECT_EQ(text(reply->list[1].className), "RWD|Chassis Counters|001");
    DmiFreeMultiRowData(reply, nullptr);
}

// Lists and row reads in batches: at most k entries per reply, status 1 while more follow, the
// caller going on as the engine does (DMI_NEXT from the last id; a row asked again for the rest).
TEST_F(DmiProvider, BatchesUnderTheReplyCap) {
    const DmiId c = install_sample();
    // Three further copies of the sample get ids 3, 4 and 5. With component 1 and c they make five
    // components, an odd number, so that the last batch is a short one.
    for (int i = 0; i < 3; ++i) install_sample();
    const auto all = components();
    ASSERT_EQ(all.size(), 5u);
    // Set only after components() has read the full list, so the count of five does not itself
    // depend on batching.
    switches().set_reply_cap(2);
    std::vector<DmiId> got;
    int replies = 0;
    DmiRequestMode mode = DMI_FIRST;
    DmiId from = 0;
    for (;;) {
        DmiComponentList* list = nullptr;
        const DmiErrorStatus st = session->DmiListComponents(h, mode, 0, 0, 1, from, &list);
        ASSERT_TRUE(st == 0 || st == DMIERR_NO_ERROR_MORE_DATA) << st;
        ++replies;
        ASSERT_LE(list->size, 2u);
        for (DmiUnsigned i = 0; i < list->size; ++i) got.push_back(list->list[i].id);
        // The last id received is the cursor: DMI_NEXT starts after it. Sending DMI_FIRST again
        // would return the first two entries each time and the loop would not end.
        from = got.back();
        mode = DMI_NEXT;
        DmiFreeComponentList(list, nullptr);
        if (st == 0) break;
    }
    EXPECT_EQ(got, (std::vector<DmiId>{1, 2, 3, 4, 5}));
    // Five entries under a cap of 2 come as 2, 2 and 1. The short third reply has status 0, so no
    // further empty request is needed to find the end.
    EXPECT_EQ(replies, 3);

    // Attributes of the counters group: 11 of them in 6 replies.
    got.clear();
    replies = 0;
    mode = DMI_FIRST;
    from = 0;
    for (;;) {
        DmiAttributeList* list = nullptr;
        const DmiErrorStatus st = session->DmiListAttributes(h, mode, 0, 0, 1, c, kCounters, from, &list);
        ASSERT_TRUE(st == 0 || st == 1) << st;
        ++replies;
        for (DmiUnsigned i = 0; i < list->size; ++i) got.push_back(list->list[i].id);
        from = got.back();
        mode = DMI_NEXT;
        DmiFreeAttributeList(list, nullptr);
        if (st == 0) break;
    }
    EXPECT_EQ(got.size(), 11u);
    // Eleven attributes under a cap of 2 give five full replies and one with a single entry. The
    // write-only and unsupported attributes are counted here, since listing definitions does not
    // leave them out as reading values does.
    EXPECT_EQ(replies, 6);

    // A row's values split over replies; the next request asks for what has not come.
    std::vector<DmiId> want = {1, 2, 3, 4, 10, 5};
    std::string values_read;
    replies = 0;
    while (!want.empty()) {
        DmiErrorStatus st = 0;
        const std::string r = read_row(c, kCounters, DMI_UNIQUE, {}, want, &st);
        ++replies;
        ASSERT_TRUE(st == 0 || st == 1);
        // Drops the key list in front of the values: the text starts "[null] ", so two characters
        // past the bracket is the first value. A space is put between the pieces to make one line
        // that can be compared.
        values_read += (values_read.empty() ? "" : " ") + r.substr(r.find(']') + 2);
        if (st == 0) break;
        // Removes the two ids just answered. The fixed step of 2 is right because the first two
        // replies each deliver two values; the left-out attribute 10 sits in the last request,
        // after which the loop has already ended. Moving 10 forward in the list would need a step
        // worked out from the reply.
        want.erase(want.begin(), want.begin() + 2);
    }
    EXPECT_EQ(values_read, "1=c:4000000000 2=c64:4294967296 3=g:27 4=i:-40 5=i64:-5000000000");
    EXPECT_EQ(replies, 3);

    // Batches are a switch: off again, one reply.
    switches().set_reply_cap(0);
    DmiComponentList* list = nullptr;
    EXPECT_EQ(session->DmiListComponents(h, DMI_FIRST, 0, 0, 1, 0, &list), 0u);
    EXPECT_EQ(list->size, 5u);
    DmiFreeComponentList(list, nullptr);
    // The maximum count limits a reply without "more data".
    EXPECT_EQ(session->DmiListComponents(h, DMI_FIRST, 3, 0, 1, 0, &list), 0u);
    EXPECT_EQ(list->size, 3u);
    DmiFreeComponentList(list, nullptr);
}

TEST_F(DmiProvider, ListFlagsAndEnumerations) {
    const DmiId c = install_sample();
    DmiComponentList* list = nullptr;
    ASSERT_EQ(session->DmiListComponents(h, DMI_UNIQUE, 0, 1, 1, c, &list), 0u);
    EXPECT_EQ(text(list->list[0].pragma), "SNMP:1.3.6.1.4.1.99999.1");
    EXPECT_EQ(text(list->list[0].description),
              "A rack chassis with fans and a power feed, described for the platform's tests.");
    DmiFreeComponentList(list, nullptr);
    ASSERT_EQ(session->DmiListComponents(h, DMI_UNIQUE, 0, 0, 0, c, &list), 0u);
    EXPECT_EQ(list->list[0].pragma, nullptr);
    EXPECT_EQ(list->list[0].description, nullptr);
    DmiFreeComponentList(list, nullptr);

    DmiAttributeList* attrs = nullptr;
    ASSERT_EQ(session->DmiListAttributes(h, DMI_FIRST, 0, 0, 1, c, kFans, 0, &attrs), 0u);
    ASSERT_EQ(attrs->size, 5u);
    // The list follows attribute ids from 1, so index 3 is attribute 4. The reference points into
    // attrs and must not be used after the list is freed below.
    const DmiAttributeInfo& mode = attrs->list[3];
    EXPECT_EQ(text(mode.name), "Fan Mode");
    EXPECT_EQ(mode.access, MIF_READ_WRITE);
    ASSERT_NE(mode.enumList, nullptr);
    ASSERT_EQ(mode.enumList->size, 2u);
    EXPECT_EQ(text(mode.enumList->list[1].name), "Full Speed");
    EXPECT_EQ(mode.enumList->list[1].value, 1);
    EXPECT_EQ(attrs->list[1].maxSize, 32u);
    // An attribute without an enumeration has a null list, so callers have to test the pointer
    // before reading its size.
    EXPECT_EQ(attrs->list[0].enumList, nullptr);
    DmiFreeAttributeList(attrs, nullptr);
}

TEST_F(DmiProvider, ComponentsByClassAndKeys) {
    const DmiId c = install_sample();
    // Renders the matches as ids separated by spaces, with "!" behind an id whose exactMatch is
    // set. A null class passes a null pointer, which filters nothing: both components come back.
    auto by_class = [&](const char* cls, const std::vector<std::pair<DmiId, V>>& keys, DmiErrorStatus* st) {
        Owned<DmiString> s(cls ? DmiNewString(cls, nullptr, nullptr) : nullptr);
        Owned<DmiAttributeValues> k;
        if (!keys.empty()) k = values(keys);
        DmiComponentList* list = nullptr;
        *st = session->DmiListComponentsByClass(h, DMI_FIRST, 0, 0, 1, 0, s.get(), k.get(), &list);
        std::string out;
        for (DmiUnsigned i = 0; list && i < list->size; ++i)
            out += (i ? " " : "") + std::to_string(list->list[i].id) + (list->list[i].exactMatch ? "!" : "");
        DmiFreeComponentList(list, nullptr);
        return out;
    };
    DmiErrorStatus st = 0;
    EXPECT_EQ(by_class("RWD|Chassis Fans|001", {}, &st), std::to_string(c));
    EXPECT_EQ(by_class("DMTF|ComponentID|", {}, &st), "1 " + std::to_string(c));  // an empty field: any version
    // Class names match without regard to case, and only the provider's own component has the
    // subscription group.
    EXPECT_EQ(by_class("dmtf|sp indication subscription|001", {}, &st), "1");
    EXPECT_EQ(by_class(nullptr, {}, &st), "1 " + std::to_string(c));
    // Attribute 1 is the fan table's key, so naming fan 2 is an exact match. The next line finds
    // the same row through attribute 2, which is no key: the component is still listed, but
    // without the mark.
    EXPECT_EQ(by_class("RWD|Chassis Fans|001", {{1, V::i(2)}}, &st), std::to_string(c) + "!");
    EXPECT_EQ(by_class("RWD|Chassis Fans|001", {{2, V::s("Rear fan")}}, &st), std::to_string(c));
    // The class exists, but no fan has key 9. A key that matches no row removes the component just
    // as an unknown class does, and an empty result answers "component not found" rather than 0.
    EXPECT_EQ(by_class("RWD|Chassis Fans|001", {{1, V::i(9)}}, &st), "");
    EXPECT_EQ(st, DMIERR_COMPONENT_NOT_FOUND);
    EXPECT_EQ(by_class("RWD|No Such Group|001", {}, &st), "");
    EXPECT_EQ(st, DMIERR_COMPONENT_NOT_FOUND);
}

TEST_F(DmiProvider, WritesAreAppliedAndRowsAddedAndDeleted) {
    const DmiId c = install_sample();
    // A set, a reserve and a release; only the set changes the value.
    EXPECT_EQ(session->DmiSetAttribute(h, c, kCounters, 7, DMI_SET, nullptr, value(V::s("new note")).get()), 0u);
    EXPECT_EQ(session->DmiSetAttribute(h, c, kCounters, 7, DMI_RESERVE, nullptr, value(V::s("other")).get()), 0u);
    EXPECT_EQ(session->DmiSetAttribute(h, c, kCounters, 7, DMI_RELEASE, nullptr, value(V::s("other")).get()), 0u);
    EXPECT_EQ(get(c, kCounters, 7), "s:new note");
    // A write-only attribute takes sets, and is still not readable.
    EXPECT_EQ(session->DmiSetAttribute(h, c, kCounters, 10, DMI_SET, nullptr, value(V::i(1)).get()), 0u);
    EXPECT_EQ(get(c, kCounters, 10), "status 0x108");

    // Several rows at once, all or nothing.
    std::vector<Owned<DmiRowData>> two;
    // The first row is valid by itself and the second carries one value that may be written and
    // one that may not. Only this mix can show that the first row is held back too.
    two.push_back(row(c, kFans, {{1, V::i(1)}}, {{4, V::i(1)}}));
    two.push_back(row(c, kFans, {{1, V::i(3)}}, {{4, V::i(0)}, {2, V::s("Side fan")}}));
    auto rows = multi(std::move(two));
    EXPECT_EQ(session->DmiSetMultiple(h, DMI_SET, rows.get()), DMIERR_ILLEGAL_TO_SET);  // 2 is read-only
    // Fans 1 and 3 still have the modes of the MIF, 0 and 1. Had the rows been applied one by one,
    // fan 1 would already read 1.
    EXPECT_EQ(get(c, kFans, 4, {{1, V::i(1)}}), "i:0");
    EXPECT_EQ(get(c, kFans, 4, {{1, V::i(3)}}), "i:1");
    // Reuses the request with only the second row's values replaced. The old list has to be freed
    // by hand before the pointer is overwritten, and release() gives the new one to rows, which
    // frees it at the end.
    DmiFreeAttributeValues(rows->list[1].values, nullptr);
    rows->list[1].values = values({{4, V::i(0)}}).release();
    EXPECT_EQ(session->DmiSetMultiple(h, DMI_SET, rows.get()), 0u);
    EXPECT_EQ(get(c, kFans, 4, {{1, V::i(1)}}), "i:1");
    EXPECT_EQ(get(c, kFans, 4, {{1, V::i(3)}}), "i:0");

    // Rows: added at the end (values the row leaves out take the MIF's), deleted by keys.
    EXPECT_EQ(session->DmiAddRow(h, row(c, kFans, {{1, V::i(10)}}, {{5, V::g(900)}}).get()), 0u);
    // Fan 2 is deleted twice on purpose: the second attempt has to report a missing row and not
    // succeed quietly.
    EXPECT_EQ(session->DmiDeleteRow(h, row(c, kFans, {{1, V::i(2)}}, {}).get()), 0u);
    EXPECT_EQ(session->DmiDeleteRow(h, row(c, kFans, {{1, V::i(2)}}, {}).get()), DMIERR_ROW_NOT_FOUND);
    DmiErrorStatus end = 0;
    // From fans 1, 2 and 3, adding 10 and deleting 2 leaves 1, 3, 10. Fan 10 was given only
    // attribute 5, so its "unnamed" comes from the MIF's default.
    EXPECT_EQ(walk(c, kFans, {1, 2, 5}, &end),
              (std::vector<std::string>{"[1=i:1] 1=i:1 2=s:Front fan 5=g:3000", "[1=i:3] 1=i:3 2=s:unnamed 5=g:0",
                                        "[1=i:10] 1=i:10 2=s:unnamed 5=g:900"}));
    // A row added again after its deletion comes last.
    EXPECT_EQ(session->DmiAddRow(h, row(c, kFans, {}, {{1, V::i(2)}}).get()), 0u);
    // The row was added with no key list, only with attribute 1 among its values, and that is
    // enough to key it. Rows stay in order of insertion, not of key, so fan 2 now follows fan 10.
    EXPECT_EQ(walk(c, kFans, {1}, &end).back(), "[1=i:2] 1=i:2");
    // The keys of a row may change, but never to another row's.
    EXPECT_EQ(switches().set_access(c, kFans, 1, MIF_READ_WRITE), 0u);
    // Attribute 1 had to be made writable by a switch first. Changing 10 to 3 would give two rows
    // the same key and is refused; changing 10 to 11 goes through.
    EXPECT_EQ(session->DmiSetAttribute(h, c, kFans, 1, DMI_SET, values({{1, V::i(10)}}).get(), value(V::i(3)).get()),
              DMIERR_ILLEGAL_KEYS);
    EXPECT_EQ(session->DmiSetAttribute(h, c, kFans, 1, DMI_SET, values({{1, V::i(10)}}).get(), value(V::i(11)).get()),
              0u);
    // The row keeps its other values under the new key, here the 900 it was added with, and the
    // old key 10 no longer finds anything.
    EXPECT_EQ(get(c, kFans, 5, {{1, V::i(11)}}), "g:900");
    EXPECT_EQ(get(c, kFans, 5, {{1, V::i(10)}}), "status 0x10a");

    // The subscription and filter tables of component 1, as management applications fill them.
    const std::vector<std::pair<DmiId, V>> sub = {{1, V::s("dce")},
                                                  {2, V::s("ncacn_ip_tcp")},
                                                  {3, V::s("127.0.0.10:51234")},
                                                  {4, V::i(1024)},
                                                  {5, V::d("29991230000000.000000+000")},
                                                  {6, V::d("30000101000000.000000+000")},
                                                  {7, V::i(1)}};
    // The first four pairs are the keys of group 2. The row is then sent with the keys both in its
    // key list and among its values, which is accepted as long as the two agree.
    const std::vector<std::pair<DmiId, V>> sub_keys(sub.begin(), sub.begin() + 4);
    EXPECT_EQ(session->DmiAddRow(h, row(1, 2, sub_keys, sub).get()), 0u);
    EXPECT_EQ(session->DmiAddRow(h, row(1, 2, sub_keys, sub).get()), DMIERR_ILLEGAL_KEYS);  // already subscribed
    // A filter repeats the four keys of its subscription and adds its own attributes 5 and 6 as
    // keys; attribute 7 is the one plain value. The integer 0x3F reads back as 63.
    std::vector<std::pair<DmiId, V>> filter(sub.begin(), sub.begin() + 4);
    filter.push_back({5, V::i(1)});
    filter.push_back({6, V::s("DMTF|Dummy Group|001")});
    filter.push_back({7, V::i(0x3F)});
    const std::vector<std::pair<DmiId, V>> filter_keys(filter.begin(), filter.begin() + 6);
    EXPECT_EQ(session->DmiAddRow(h, row(1, 3, filter_keys, filter).get()), 0u);
    EXPECT_EQ(read_row(1, 3, DMI_FIRST, {}, {6, 7}, &end),
              "[1=s:dce 2=s:ncacn_ip_tcp 3=s:127.0.0.10:51234 4=i:1024 5=i:1 6=s:DMTF|Dummy Group|001] "
              "6=s:DMTF|Dummy Group|001 7=i:63");
    EXPECT_EQ(session->DmiDeleteRow(h, row(1, 3, filter_keys, {}).get()), 0u);
    EXPECT_EQ(session->DmiDeleteRow(h, row(1, 2, sub_keys, {}).get()), 0u);
    // Deleting the only subscription leaves the table empty, and DMI_FIRST on an empty table
    // answers "row not found" with no row text.
    EXPECT_EQ(read_row(1, 2, DMI_FIRST, {}, {1}, &end), "");
    EXPECT_EQ(end, DMIERR_ROW_NOT_FOUND);
}

TEST_F(DmiProvider, InstallRulesAndLanguages) {
    // A MIF that fails: 0x20F with the parser's errors, and nothing installed.
    DmiId id = 0;
    std::vector<std::string> errors;
    const std::string bad = read_file(kMifDir / "bad" / "duplicate_group_id.mif");
    EXPECT_EQ(install(bad, &id, &errors), DMIERR_BAD_MIF_FILE);
    // The caller's id must not be touched by a failed install, otherwise it would hold a component
    // that does not exist.
    EXPECT_EQ(id, 0u);
    ASSERT_FALSE(errors.empty());
    // rfind with position 0 can only match at the start, so this checks that the first error
    // begins with "line ".
    EXPECT_EQ(errors[0].rfind("line ", 0), 0u) << errors[0];
    EXPECT_EQ(components().size(), 1u);

    const DmiId c = install_sample();
    // A group from a MIF (a component block holding it), and its removal.
    const std::string group_mif = R"(Start Component
        Name = "extra"
        Start Group
            Name = "Rack Position"
            Class = "RWD|Rack Position|001"
            ID = 7
            Start Attribute
                Name = "Slot"
                ID = 1
                Access = Read-Write
                Type = Integer
                Value = 12
            End Attribute
        End Group
    End Component)";
    DmiId g = 0;
    DmiStringList* errs = nullptr;
    ASSERT_EQ(session->DmiAddGroup(h, file_data(DMI_MIF_FILE_DATA, group_mif).get(), c, &g, &errs), 0u);
    // The group keeps the ID written in its MIF, 7, and is not numbered after the component's last
    // group. That is why adding the same file again collides below.
    EXPECT_EQ(g, 7u);
    // With nothing to report the error list stays null. A caller may only read it after checking
    // the pointer, as the refused second add does.
    EXPECT_EQ(errs, nullptr);
    EXPECT_EQ(get(c, 7, 1), "i:12");
    ASSERT_EQ(session->DmiAddGroup(h, file_data(DMI_MIF_FILE_DATA, group_mif).get(), c, &g, &errs),
              DMIERR_BAD_MIF_FILE);  // already there
    ASSERT_NE(errs, nullptr);
    EXPECT_NE(text(errs->list[0]).find("already part of component"), std::string::npos);
    DmiFreeStringList(errs, nullptr);
    EXPECT_EQ(session->DmiDeleteGroup(h, c, 7), 0u);
    EXPECT_EQ(get(c, 7, 1), "status 0x104");

    // A language mapping: listed, usable in the configuration, texts in that language, removable.
    DmiStringList* langs = nullptr;
    ASSERT_EQ(session->DmiAddLanguage(h, file_data(DMI_MIF_FILE_DATA, read_file(kMifDir / "sample_chassis_fr.mif")).get(),
                                      c, &errs),
              0u);
    ASSERT_EQ(session->DmiListLanguages(h, 0, c, &langs), 0u);
    // The installation language comes first and added mappings follow it, so index 1 is the new
    // one.
    ASSERT_EQ(langs->size, 2u);
    EXPECT_EQ(text(langs->list[1]), "fr|CA|iso8859-1");
    DmiFreeStringList(langs, nullptr);
    Owned<DmiString> fr(DmiNewString("fr|CA|iso8859-1", nullptr, nullptr));
    // The language belongs to the handle, so the reads through h that follow return French texts
    // although the calls themselves name no language.
    ASSERT_EQ(session->DmiSetConfig(h, fr.get()), 0u);
    DmiString* lang = nullptr;
    ASSERT_EQ(session->DmiGetConfig(h, &lang), 0u);
    EXPECT_EQ(text(lang), "fr|CA|iso8859-1");
    DmiFreeString(lang, nullptr);
    EXPECT_EQ(components().back().second, "Châssis d'exemple Rackwarden");
    DmiAttributeList* attrs = nullptr;
    ASSERT_EQ(session->DmiListAttributes(h, DMI_UNIQUE, 0, 0, 1, c, kFans, 4, &attrs), 0u);
    EXPECT_EQ(text(attrs->list[0].name), "Mode");
    // The mapping reaches down to the names of enumeration items. This is the item that reads
    // "Full Speed" in the installation language.
    EXPECT_EQ(text(attrs->list[0].enumList->list[1].name), "Pleine vitesse");
    DmiFreeAttributeList(attrs, nullptr);
    // A mapping whose groups do not fit the component is refused.
    std::string wrong = read_file(kMifDir / "sample_chassis_fr.mif");
    // The language is changed as well, because fr|CA is already mapped and could be the reason for
    // a refusal. With de|DE the class name is left as the cause. The lengths 5 and 20 are those of
    // the texts being replaced.
    wrong.replace(wrong.find("fr|CA"), 5, "de|DE");
    wrong.replace(wrong.find("RWD|Chassis Fans|001"), 20, "RWD|Chassis Feet|001");
    ASSERT_EQ(session->DmiAddLanguage(h, file_data(DMI_MIF_FILE_DATA, wrong).get(), c, &errs), DMIERR_BAD_MIF_FILE);
    EXPECT_NE(text(errs->list[0]).find("has class"), std::string::npos);
    DmiFreeStringList(errs, nullptr);
    // The handle is still set to French when the mapping goes. Reads then fall back to the
    // installation language, as the English name in the next check shows.
    EXPECT_EQ(session->DmiDeleteLanguage(h, fr.get(), c), 0u);
    EXPECT_EQ(components().back().second, "Rackwarden Sample Chassis");

    // Deleting a component; its id is not given out again.
    EXPECT_EQ(session->DmiDeleteComponent(h, c), 0u);
    // The sample installed again gets 3, not the freed 2, so an id that a client has remembered
    // cannot come to mean another component.
    EXPECT_EQ(install_sample(), c + 1);
}

TEST_F(DmiProvider, HandlesBelongToTheirSession) {
    DmiHandle second = 0;
    // One session may hold several handles at the same time, each of them good for calls. The
    // language test below needs two that live side by side.
    ASSERT_EQ(session->DmiRegister(&second), 0u);
    EXPECT_NE(second, h);
    DmiStringList* langs = nullptr;
    EXPECT_EQ(session->DmiListLanguages(second, 0, 1, &langs), 0u);
    DmiFreeStringList(langs, nullptr);
    // Each handle has its language.
    install_sample();
    ASSERT_EQ(session->DmiAddLanguage(h, file_data(DMI_MIF_FILE_DATA, read_file(kMifDir / "sample_chassis_fr.mif")).get(),
                                      2, nullptr),
              0u);
    Owned<DmiString> fr(DmiNewString("fr|CA|iso8859-1", nullptr, nullptr));
    // Only the second handle is switched to French. Asking h afterwards proves that the setting is
    // not kept for the session as a whole.
    ASSERT_EQ(session->DmiSetConfig(second, fr.get()), 0u);
    DmiString* lang = nullptr;
    ASSERT_EQ(session->DmiGetConfig(h, &lang), 0u);
    EXPECT_EQ(text(lang), "en|US|iso8859-1");
    DmiFreeString(lang, nullptr);
    // A session that ends takes its handles with it.
    auto other = provider->open_session();
    DmiHandle oh = 0;
    ASSERT_EQ(other->DmiRegister(&oh), 0u);
    // Ends the session without unregistering its handle. The handle can then only be tried through
    // a new session, which does not accept it.
    other.reset();
    auto third = provider->open_session();
    EXPECT_EQ(third->DmiUnregister(oh), DMIERR_ILLEGAL_HANDLE);
}

TEST_F(DmiProvider, ReplyDescriptorIsTheSessions) {
    // The descriptor given to open_session decides where this session's replies are allocated. The
    // fixture's own session uses the default one, so a second session is needed.
    auto client = provider->open_session(DmiGetClientMemDsc(nullptr));
    DmiHandle ch = 0;
    ASSERT_EQ(client->DmiRegister(&ch), 0u);
    DmiComponentList* list = nullptr;
    ASSERT_EQ(client->DmiListComponents(ch, DMI_FIRST, 0, 0, 1, 0, &list), 0u);
    DmiMemDsc d = nullptr;
    ASSERT_TRUE(rwd::dmi::mem_descriptor_of(list, &d));
    EXPECT_EQ(d, DmiGetClientMemDsc(nullptr));
    // A nested string is checked besides the list itself, because one block from another allocator
    // inside the reply would break the free of the whole tree.
    ASSERT_TRUE(rwd::dmi::mem_descriptor_of(list->list[0].name, &d));
    EXPECT_EQ(d, DmiGetClientMemDsc(nullptr));
    // Freed with the descriptor the reply was allocated from; the fixture's replies elsewhere are
    // freed with nullptr for the default.
    DmiFreeComponentList(list, DmiGetClientMemDsc(nullptr));
}

TEST_F(DmiProvider, SwitchesInjectStatusesAndFailAttributes) {
    const DmiId c = install_sample();
    DmiComponentList* list = nullptr;
    // The count of 2 makes the next two calls fail. The third succeeds without a reset, which
    // shows that the injection uses itself up.
    switches().inject_status(dp::Call::ListComponents, DMIERR_SERVER_UNAVAILABLE, 2);
    EXPECT_EQ(session->DmiListComponents(h, DMI_FIRST, 0, 0, 1, 0, &list), DMIERR_SERVER_UNAVAILABLE);
    EXPECT_EQ(session->DmiListComponents(h, DMI_FIRST, 0, 0, 1, 0, &list), DMIERR_SERVER_UNAVAILABLE);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(session->DmiListComponents(h, DMI_FIRST, 0, 0, 1, 0, &list), 0u);
    DmiFreeComponentList(list, nullptr);
    // An injected status also stops a call that would change something.
    switches().inject_status(*dp::parse_call("DeleteComponent"), DMIERR_DATABASE_CORRUPT);
    EXPECT_EQ(session->DmiDeleteComponent(h, c), DMIERR_DATABASE_CORRUPT);
    // Sample and component 1 are both still there, so the injected status came before the deletion
    // and did not merely replace its answer.
    EXPECT_EQ(components().size(), 2u);

    // One attribute failing: the reply holds the values before it and carries its status.
    switches().fail_attribute(c, kCounters, 4, DMIERR_UNKNOWN_VALUE);
    DmiErrorStatus st = 0;
    // Attribute 4 stops the reply, so 5 is missing although it can be read, as the single read
    // further down shows. The values of 1 and 3, asked for earlier, are kept.
    EXPECT_EQ(read_row(c, kCounters, DMI_UNIQUE, {}, {1, 3, 4, 5}, &st), "[null] 1=c:4000000000 3=g:27");
    EXPECT_EQ(st, DMIERR_UNKNOWN_VALUE);
    EXPECT_EQ(get(c, kCounters, 4), "status 0x10f");
    EXPECT_EQ(get(c, kCounters, 5), "i64:-5000000000");
    // On a keyed row the reply keeps its key list.
    switches().fail_attribute(c, kFans, 3, DMIERR_ILLEGAL_TO_GET);
    // A naturally write-only attribute is left out of a row read and the status stays 0. The same
    // status set through the switch instead ends the reply and is reported, so the two cases must
    // be kept apart in the row code.
    EXPECT_EQ(read_row(c, kFans, DMI_FIRST, {}, {1, 2, 3}, &st), "[1=i:1] 1=i:1 2=s:Front fan");
    EXPECT_EQ(st, DMIERR_ILLEGAL_TO_GET);
    switches().reset();
    EXPECT_EQ(get(c, kCounters, 4), "i:-40");

    // Values and access modes changed from the side of the instrumentation.
    EXPECT_EQ(switches().set_value(c, kCounters, 3, nullptr, value(V::g(31)).get()), 0u);  // read-only
    // The switch writes from the instrumentation's side and passes over the access mode, but not
    // over the type: the next line offers an integer for a gauge and is refused.
    EXPECT_EQ(get(c, kCounters, 3), "g:31");
    EXPECT_EQ(switches().set_value(c, kCounters, 3, nullptr, value(V::i(31)).get()), DMIERR_ILL_FORMED_COMMAND);
    EXPECT_EQ(switches().set_value(c, kCounters, 9, nullptr, value(V::g(250)).get()), 0u);  // instrumented
    // Before the switch gave it a value, this attribute answered that no direct interface was
    // registered.
    EXPECT_EQ(get(c, kCounters, 9), "g:250");
    EXPECT_EQ(switches().set_access(c, kCounters, 4, MIF_WRITE_ONLY), 0u);
    EXPECT_EQ(get(c, kCounters, 4), "status 0x108");
    EXPECT_EQ(switches().set_access(c, kCounters, 4, 9), DMIERR_ILL_FORMED_COMMAND);
}

// The call counts: every management call of a kind counts, also one answered with an injected
// status or refused for its handle; reading with reset starts them again from 0.
TEST_F(DmiProvider, SwitchesCountTheCallsOfEachKind) {
    const DmiId c = install_sample();
    // Reading with reset here throws away whatever the setup and install_sample() have counted, so
    // the figures below start from 0.
    switches().call_counts(true);
    EXPECT_EQ(get(c, kCounters, 4), "i:-40");
    EXPECT_EQ(get(c, kCounters, 5), "i64:-5000000000");
    switches().inject_status(dp::Call::GetAttribute, DMIERR_SP_INACTIVE);
    EXPECT_EQ(get(c, kCounters, 4), "status 0x211");
    DmiStringList* languages = nullptr;
    EXPECT_EQ(session->DmiListLanguages(h + 1000, 0, c, &languages), DMIERR_ILLEGAL_HANDLE);
    // Returns the counts and clears them in the same call. The vector is indexed by the numeric
    // value of dp::Call, and Call::Count gives its length.
    std::vector<uint32_t> counts = switches().call_counts(true);
    ASSERT_EQ(counts.size(), static_cast<size_t>(dp::Call::Count));
    for (size_t i = 0; i < counts.size(); ++i) {
        const auto call = static_cast<dp::Call>(i);
        // GetAttribute was called three times, two answered and one given the injected status.
        // ListLanguages counts once although its handle was refused. All other kinds must be 0.
        const uint32_t want = call == dp::Call::GetAttribute ? 3 : call == dp::Call::ListLanguages ? 1 : 0;
        EXPECT_EQ(counts[i], want) << dp::call_name(call);
    }
    // The switches' reset leaves the counts; the counts' reset leaves nothing behind.
    DmiErrorStatus st = 1;
    EXPECT_EQ(read_row(c, kCounters, DMI_UNIQUE, {}, {1, 3}, &st), "[null] 1=c:4000000000 3=g:27");
    EXPECT_EQ(st, 0u);
    switches().reset();
    // The first read leaves the count in place, so the second still finds 1 and then clears it;
    // the loop after it sees only zeros.
    EXPECT_EQ(switches().call_counts()[static_cast<size_t>(dp::Call::GetMultiple)], 1u);
    EXPECT_EQ(switches().call_counts(true)[static_cast<size_t>(dp::Call::GetMultiple)], 1u);
    for (uint32_t n : switches().call_counts()) EXPECT_EQ(n, 0u);
}

TEST(DmiProviderSwitches, OnlyWhenAsked) {
    rwd::site::testing::TempSite site({{"SERVER", Kind::WinNT}});
    auto p = dp::Provider::open({}, nullptr);
    ASSERT_TRUE(p);
    // A provider opened with default options offers no switches at all, so code that uses them has
    // to test the pointer.
    EXPECT_EQ(p->switches(), nullptr);
    EXPECT_EQ(dp::call_name(dp::Call::GetMultiple), "DmiGetMultiple");
    // Parsing ignores case and takes the name with its "Dmi" prefix;
    // SwitchesInjectStatusesAndFailAttributes passes one without it. An unknown name gives an
    // empty optional.
    EXPECT_EQ(dp::parse_call("dmigetmultiple"), dp::Call::GetMultiple);
    EXPECT_EQ(dp::parse_call("Frobnicate"), std::nullopt);
}

// A delay runs on the process clock: the call waits until the test moves the clock.
TEST_F(DmiProvider, DelayRunsOnTheProcessClock) {
    close();
    rwd::base::ManualClock clock(1000);
    open();
    switches().set_delay(dp::Call::ListLanguages, 500);
    // Starts at a value the call does not return here, so the 0 checked at the end can only come
    // from the finished call. It is written by the thread and read after join(), which orders the
    // two.
    DmiErrorStatus st = 0xFFFF;
    // The call blocks until the clock moves, so it needs a thread of its own while the test's
    // thread moves the clock.
    std::thread t([&] {
        DmiStringList* langs = nullptr;
        st = session->DmiListLanguages(h, 0, 1, &langs);
        DmiFreeStringList(langs, nullptr);
    });
    // Waits until the call is really blocked on the clock. Advancing earlier could let time pass
    // before the delay had begun, and the call would then wait for more than the 500 ms given
    // below.
    ASSERT_TRUE(clock.wait_for_blocked(1));
    clock.advance(499);
    // At 499 of 500 ms the call is still waiting; the one further millisecond releases it.
    // Together they account for the half second in the date below.
    EXPECT_EQ(clock.blocked(), 1u);
    clock.advance(1);
    t.join();
    EXPECT_EQ(st, 0u);
    // The provider's time moved with the clock.
    EXPECT_EQ(provider->now_date(), "20240501120000.500000+000");
}

// Turns each indication into one line of text while the call runs, so nothing it points to has to
// outlive the call. The line holds kind, component, group, language, name and time in that order,
// and the number of rows only when rows are present.
class Recorder : public dp::IndicationSink {
public:
    void indicate(const dp::Indication& i) override {
        std::string s = std::to_string(static_cast<int>(i.kind)) + " c" + std::to_string(i.component) + " g" +
                        std::to_string(i.group) + " " + i.language + " " + i.name + " @" + i.time;
        if (i.rows) s += " rows " + std::to_string(i.rows->size);
        seen.push_back(s);
    }
    std::vector<std::string> seen;
};

TEST_F(DmiProvider, ChangesAndEventsReachTheSinks) {
    close();
    rwd::base::ManualClock clock(0);
    open();
    auto rec = std::make_shared<Recorder>();
    provider->add_sink(rec);
    const DmiId c = install_sample();
    // Moves the time by 2 s between the install and what follows, so the recorded times tell which
    // moment each indication was stamped with.
    clock.advance(2000);
    std::vector<Owned<DmiRowData>> one;
    one.push_back(row(c, kFans, {{1, V::i(1)}}, {{3, V::i(4)}}));
    auto rows = multi(std::move(one));
    EXPECT_EQ(switches().originate_event(c, rows.get()), 0u);
    // An event for an unknown component is refused, and no line for component 77 may appear in the
    // list below.
    EXPECT_EQ(switches().originate_event(77, rows.get()), DMIERR_COMPONENT_NOT_FOUND);
    EXPECT_EQ(session->DmiDeleteComponent(h, c), 0u);
    // The sample is installed once more after this, and its indication must not reach the
    // recorder.
    provider->remove_sink(rec);
    install_sample();
    // In order: the install with kind 1 at 12:00:00, the event with kind 0 and its one row at
    // 12:00:02, the deletion with kind 2 at the same time. Empty fields still get their
    // separators, which explains the double and triple spaces.
    EXPECT_EQ(rec->seen, (std::vector<std::string>{
                             "1 c2 g0  Rackwarden Sample Chassis @20240501120000.000000+000",
                             "0 c2 g0 en|US|iso8859-1  @20240501120002.000000+000 rows 1",
                             "2 c2 g0   @20240501120002.000000+000",
                         }));
}

TEST(DmiProviderDates, TextAndParse) {
    EXPECT_EQ(dp::date_text(0), "19700101000000.000000+000");
    // Times are milliseconds since 1970 and the text has six digits of fraction: 1234 ms is 1 s
    // and 234000 microseconds.
    EXPECT_EQ(dp::date_text(kWallTime + 1234), "20240501120001.234000+000");
    EXPECT_EQ(dp::parse_date("20240501120001.234000+000"), kWallTime + 1234);
    // The offset is in minutes and is subtracted to reach UTC: 14:00 at +120 and, on the next
    // line, 06:00 at -360 are both 12:00.
    EXPECT_EQ(dp::parse_date("20240501140001.234000+120"), kWallTime + 1234);
    EXPECT_EQ(dp::parse_date("20240501060001.234000-360"), kWallTime + 1234);
    EXPECT_EQ(dp::parse_date("30000101000000.000000+000"), 32503680000000);
    // An all-zero date has no month or day and gives no value instead of some early time. The next
    // text is too short and is refused as well.
    EXPECT_EQ(dp::parse_date("00000000000000.000000+000"), std::nullopt);
    EXPECT_EQ(dp::parse_date("2024050112000"), std::nullopt);
    // The first argument is the pattern. Its empty fields match anything, the others compare
    // without regard to case, and a different version alone is enough to fail.
    EXPECT_TRUE(dp::class_matches("||", "DMTF|Dummy Group|001"));
    EXPECT_TRUE(dp::class_matches("DMTF||", "dmtf|Dummy Group|001"));
    EXPECT_FALSE(dp::class_matches("DMTF|Dummy Group|002", "DMTF|Dummy Group|001"));
}

}  // namespace

// The per-call bodies of the wire protocol: every operation's request encodes canonically and is
// length-checked; replies of real provider calls travel unchanged.
#include <gtest/gtest.h>

#include <cstring>

#include "dmi/protocol.h"
#include "provider_helpers.h"

namespace {

namespace pr = rwd::dmi::protocol;
using namespace provider_test;

// Tries all 65536 numbers and returns the known ones in ascending order. The counter is wider than
// an operation number because a 16-bit one would wrap to zero and the loop would not end.
std::vector<uint16_t> all_ops() {
    std::vector<uint16_t> ops;
    for (uint32_t op = 0; op < 0x10000; ++op)
        if (pr::known_op(static_cast<uint16_t>(op))) ops.push_back(static_cast<uint16_t>(op));
    return ops;
}

TEST(Protocol, OperationSpace) {
    const auto ops = all_ops();
    // The sum is 54. A new operation fails this check until the term for its kind is raised.
    EXPECT_EQ(ops.size(), 1u + 23u + 5u + 10u + 7u + 8u);
    // Comparing two truth values checks both directions: no delivery or instrumentation call lies
    // below the boundary, and nothing else lies at or above it.
    for (uint16_t op : ops) {
        // Only the listener protocol's deliveries and the calls into instrumentation are requests of
        // the provider.
        EXPECT_EQ(op >= pr::kFirstProviderRequest,
                  pr::is_delivery(static_cast<pr::Op>(op)) || pr::is_ci_call(static_cast<pr::Op>(op)))
            << op;
        EXPECT_FALSE(pr::op_name(static_cast<pr::Op>(op)).empty()) << op;
    }
    EXPECT_EQ(pr::op_name(pr::Op::DeliverEvent), "DeliverEvent");
    EXPECT_EQ(pr::op_name(pr::Op::GroupDeleted), "GroupDeleted");
    // The number goes over the wire, so it is fixed here against a reordering of the enumeration.
    EXPECT_EQ(static_cast<uint16_t>(pr::Op::GroupDeleted), 0x8007);
    // The management operations follow the provider's call kinds, one for one.
    for (uint16_t i = 0; i < pr::kManagementOpCount; ++i) {
        // The operation number is the call kind plus a fixed offset, so inserting or reordering a
        // kind on one side alone breaks the match of names below.
        const auto op = static_cast<pr::Op>(pr::kFirstManagementOp + i);
        EXPECT_TRUE(pr::is_management(op));
        EXPECT_EQ(pr::op_name(op), dp::call_name(static_cast<dp::Call>(i)));
    }
    EXPECT_FALSE(pr::is_management(pr::Op::OriginateEvent));
    EXPECT_TRUE(pr::is_switch(pr::Op::SwitchReset));
    EXPECT_TRUE(pr::is_switch(pr::Op::SwitchCallCounts));
    EXPECT_TRUE(pr::is_switch(pr::Op::SwitchLoopRows));
}

// A request with every field set; the records belong to the test.
struct Sample {
    Owned<DmiString> string{DmiNewString("en|US|iso8859-1", nullptr, nullptr)};
    Owned<DmiString> string2{DmiNewString("ncacn_ip_tcp", nullptr, nullptr)};
    Owned<DmiAttributeValues> keys = values({{1, V::i(7)}, {2, V::s("key")}});
    // A value of 2 to the power 40 needs more than 32 bits, so a codec that dropped the upper half
    // would be noticed.
    Owned<DmiDataUnion> value = provider_test::value(V::c64(1ull << 40));
    Owned<DmiMultiRowRequest> rowRequest = request(2, 3, DMI_NEXT, {{1, V::i(1)}}, {1, 2, 5});
    Owned<DmiMultiRowData> rows = multi([] {
        std::vector<Owned<DmiRowData>> v;
        v.push_back(row(2, 3, {{1, V::i(1)}}, {{2, V::s("Front fan")}, {5, V::g(3000)}}));
        return v;
    }());
    Owned<DmiRowData> one = row(2, 3, {{1, V::i(9)}}, {{2, V::d("20240501120000.000000+000")}});
    Owned<DmiFileDataList> files = file_data(DMI_MIF_FILE_DATA, "Start Component\nEnd Component\n");
    // Created blank; fill() writes the text into it.
    Owned<DmiTimestamp> time{DmiNewTimestamp(nullptr, nullptr)};
    Owned<DmiNodeAddress> sender{DmiNewNodeAddress("127.0.0.7", "dce", "ncacn_ip_tcp", nullptr, nullptr)};
    // Exactly one entry, because ComponentAdded refuses to encode any other number. The group list
    // below has one entry for the same reason.
    Owned<DmiComponentList> components = [] {
        Owned<DmiComponentList> l{DmiNewComponentList(1, nullptr, nullptr)};
        l->list[0].id = 4;
        l->list[0].name = DmiNewString("Fan controller", nullptr, nullptr);
        return l;
    }();
    // The IDs are deliberately out of order, 1, 4, 2, so that a codec that sorted them would
    // change the bytes of the round trip.
    Owned<DmiAttributeIds> ids = [] {
        Owned<DmiAttributeIds> l{DmiNewAttributeIds(3, nullptr, nullptr)};
        l->list[0] = 1;
        l->list[1] = 4;
        l->list[2] = 2;
        return l;
    }();
    Owned<DmiGroupList> groups = [] {
        Owned<DmiGroupList> l{DmiNewGroupList(1, nullptr, nullptr)};
        l->list[0].id = 5;
        l->list[0].className = DmiNewString("Maker|Fans|001", nullptr, nullptr);
        return l;
    }();

    // Sets every field whatever the operation is and leaves the encoder to pick those that belong
    // to it. The request receives plain pointers into this object, so the sample must outlive the
    // request.
    void fill(pr::Request& q) {
        q.handle = 11;
        q.mode = DMI_NEXT;
        q.maxCount = 5;
        q.getPragma = 1;
        q.getDescription = 1;
        q.comp = 2;
        q.group = 3;
        q.attr = 4;
        q.setMode = DMI_RESERVE;
        q.call = 7;
        q.status = DMIERR_ROW_NOT_FOUND;
        q.count = 3;
        q.ms = 250;
        q.access = MIF_READ_WRITE;
        q.string = string.get();
        q.string2 = string2.get();
        q.keys = keys.get();
        q.value = value.get();
        q.rowRequest = rowRequest.get();
        q.rows = rows.get();
        q.row = one.get();
        q.files = files.get();
        rwd::dmi::set_text(time.get(), "20240501120000.000000+000");
        q.time = time.get();
        q.sender = sender.get();
        q.components = components.get();
        q.groups = groups.get();
        q.ids = ids.get();
    }
};

TEST(Protocol, EveryRequestIsCanonicalAndLengthChecked) {
    Sample s;
    // Running over all known operations means that a new one is tested here without a case of its
    // own.
    for (uint16_t op : all_ops()) {
        SCOPED_TRACE(std::string(pr::op_name(static_cast<pr::Op>(op))));
        pr::Request q(static_cast<pr::Op>(op));
        s.fill(q);
        std::vector<uint8_t> body;
        ASSERT_EQ(pr::encode_request(q, body), 0u);
        pr::Request back;
        ASSERT_EQ(pr::decode_request(q.op, body, back, nullptr), 0u);
        std::vector<uint8_t> again;
        ASSERT_EQ(pr::encode_request(back, again), 0u);
        // Canonical means that decoding and encoding again gives the same bytes. Comparing bytes
        // covers every field that travels without comparing the records one by one.
        EXPECT_EQ(again, body);
        // Only the operation's fields travel: the others decode as zero.
        bool has_handle = false;
        // Asks the protocol's own field list whether this operation carries a handle; fill() set
        // 11 for all of them, so a zero after decoding shows that the field did not travel.
        for (pr::Field f : pr::request_fields(q.op)) has_handle = has_handle || f == pr::Field::Handle;
        EXPECT_EQ(back.handle, has_handle ? 11u : 0u);
        EXPECT_EQ(body.empty(), pr::request_fields(q.op).empty());
        // Every shorter body and one byte more are refused, leaving nothing allocated.
        const auto live = rwd::dmi::mem_live_blocks(nullptr);
        // Cuts the body at every length from zero to one byte short. For an operation without
        // fields the loop does not run, and the extra byte below is the one refusal tested.
        for (size_t n = 0; n < body.size(); ++n) {
            pr::Request cut;
            EXPECT_EQ(pr::decode_request(q.op, std::span<const uint8_t>(body.data(), n), cut, nullptr),
                      DMIERR_ILL_FORMED_COMMAND)
                << n;
        }
        // The body is complete before this byte, so the decoder must check that nothing is left
        // over as well as that enough is there.
        body.push_back(0);
        pr::Request longer;
        EXPECT_EQ(pr::decode_request(q.op, body, longer, nullptr), DMIERR_ILL_FORMED_COMMAND);
        // The request named longer is still in scope, so the failed decode itself must have given
        // back what it had built; the destructor has not run yet.
        EXPECT_EQ(rwd::dmi::mem_live_blocks(nullptr), live);
    }
    pr::Request unknown;
    // An unknown operation has its own error, distinct from that of a malformed body, and here it
    // is reported even for an empty body.
    EXPECT_EQ(pr::decode_request(static_cast<pr::Op>(0x0999), {}, unknown, nullptr), DMIERR_ILLEGAL_COMMAND);
}

// A delivery carries its handle, sender and arguments; the single entry of ComponentAdded and
// GroupAdded is a list of exactly one, on both sides.
TEST(Protocol, DeliveriesCarryTheSenderAndOneEntry) {
    Sample s;
    // The sample fills fields that this operation does not use as well; the checks below look at
    // those a delivery of this kind carries.
    pr::Request q(pr::Op::ComponentAdded);
    s.fill(q);
    std::vector<uint8_t> body;
    ASSERT_EQ(pr::encode_request(q, body), 0u);
    pr::Request back;
    ASSERT_EQ(pr::decode_request(q.op, body, back, nullptr), 0u);
    EXPECT_EQ(back.handle, 11u);
    ASSERT_NE(back.sender, nullptr);
    EXPECT_EQ(rwd::dmi::text_of(back.sender->address), "127.0.0.7");
    EXPECT_EQ(rwd::dmi::text_of(back.sender->rpc), "dce");
    EXPECT_EQ(rwd::dmi::text_of(back.sender->transport), "ncacn_ip_tcp");
    ASSERT_NE(back.components, nullptr);
    EXPECT_EQ(back.components->list[0].id, 4u);
    EXPECT_EQ(rwd::dmi::text_of(back.components->list[0].name), "Fan controller");

    // Two entries, or none, do not travel and are not accepted.
    Owned<DmiComponentList> two{DmiNewComponentList(2, nullptr, nullptr)};
    pr::Request bad(pr::Op::ComponentAdded);
    bad.sender = s.sender.get();
    bad.components = two.get();
    std::vector<uint8_t> out;
    // The encoder refuses too, so a wrong list is caught on the sending side before any peer sees
    // it.
    EXPECT_EQ(pr::encode_request(bad, out), DMIERR_ILL_FORMED_COMMAND);
    bad.components = nullptr;
    EXPECT_EQ(pr::encode_request(bad, out), DMIERR_ILL_FORMED_COMMAND);
    // The same bytes with a list of two in place of one are refused by the decoder.
    rwd::dmi::codec::Writer w(out);
    // Clears whatever the refused calls may have left. The body is then written by hand in the
    // operation's field order, handle, sender, list, because the encoder will not produce one with
    // two entries.
    out.clear();
    w.u32(11);
    rwd::dmi::codec::write(w, s.sender.get());
    rwd::dmi::codec::write(w, two.get());
    const auto live = rwd::dmi::mem_live_blocks(nullptr);
    pr::Request refused;
    EXPECT_EQ(pr::decode_request(pr::Op::ComponentAdded, out, refused, nullptr), DMIERR_ILL_FORMED_COMMAND);
    // The sender stands before the list and is decoded first, so refusing the list must also free
    // the sender.
    EXPECT_EQ(rwd::dmi::mem_live_blocks(nullptr), live);

    // A delivery's reply is the status alone.
    pr::Reply r;
    r.status = DMIERR_ILLEGAL_COMMAND;
    // The buffer still holds the body from above; the equality below also shows that encoding
    // replaces old content and does not append to it.
    ASSERT_EQ(pr::encode_reply(pr::Op::DeliverEvent, r, out), 0u);
    EXPECT_EQ(out, pr::status_body(DMIERR_ILLEGAL_COMMAND));
}

// The call counts' reply: a count and the numbers, bounded, and length-checked like every body.
TEST(Protocol, CallCountsTravelBounded) {
    pr::Reply r;
    r.counts = {3, 0, 7};
    std::vector<uint8_t> body;
    ASSERT_EQ(pr::encode_reply(pr::Op::SwitchCallCounts, r, body), 0u);
    // Four bytes of status, four for the count and three numbers of four bytes each: 20 in all.
    EXPECT_EQ(body.size(), 4u + 4u + 3u * 4u);
    pr::Reply back;
    ASSERT_EQ(pr::decode_reply(pr::Op::SwitchCallCounts, body, back, nullptr), 0u);
    EXPECT_EQ(back.counts, r.counts);
    body.resize(body.size() - 4);  // a number short
    EXPECT_EQ(pr::decode_reply(pr::Op::SwitchCallCounts, body, back, nullptr), DMIERR_ILL_FORMED_COMMAND);
    // The reply held three numbers from the decode above, so a failed decode must empty it and not
    // leave old or partial counts behind.
    EXPECT_TRUE(back.counts.empty());
    // One more than the bound, which the encoder must refuse just as the decoder does.
    r.counts.assign(pr::kMaxCallCounts + 1, 1);
    EXPECT_EQ(pr::encode_reply(pr::Op::SwitchCallCounts, r, body), DMIERR_ILL_FORMED_COMMAND);
    // A count beyond the bound is refused before anything is taken.
    std::vector<uint8_t> huge = pr::status_body(0);
    // In either byte order this count exceeds two billion, and no numbers follow it. Trusting it
    // for an allocation would ask for gigabytes.
    for (uint8_t b : {0xFF, 0xFF, 0xFF, 0x7F}) huge.push_back(b);
    EXPECT_EQ(pr::decode_reply(pr::Op::SwitchCallCounts, huge, back, nullptr), DMIERR_ILL_FORMED_COMMAND);
}

// A walked row's reply: a count of members, each its status and its data (absent for a failure),
// length-checked; a count the body cannot hold is refused before anything is taken.
TEST(Protocol, RowMembersTravelLengthChecked) {
    Owned<DmiAttributeValues> v = values({{1, V::i(7)}, {5, V::s("SEL data")}});
    pr::Reply r;
    // The data pointers lead into v, which goes on owning the entries. The third member has a
    // failure status and therefore no data.
    r.members = {{0, &v->list[0]}, {0, &v->list[1]}, {DMIERR_UNKNOWN_VALUE, nullptr}};
    std::vector<uint8_t> body;
    ASSERT_EQ(pr::encode_reply(pr::Op::CiGetRow, r, body), 0u);
    // Releases the reply before the baseline is taken, so that the later count concerns the
    // decoded replies alone.
    r.release();
    const auto live = rwd::dmi::mem_live_blocks(nullptr);
    {
        pr::Reply back;
        ASSERT_EQ(pr::decode_reply(pr::Op::CiGetRow, body, back, nullptr), 0u);
        ASSERT_EQ(back.members.size(), 3u);
        EXPECT_EQ(back.members[0].data->data.value.integer, 7);
        EXPECT_EQ(back.members[1].data->id, 5u);
        // A failed member keeps its place in the row, so the members after or before it still
        // match their attributes by position.
        EXPECT_EQ(back.members[2].status, DMIERR_UNKNOWN_VALUE);
        EXPECT_EQ(back.members[2].data, nullptr);
        std::vector<uint8_t> again;
        ASSERT_EQ(pr::encode_reply(pr::Op::CiGetRow, back, again), 0u);
        EXPECT_EQ(again, body);
        // The same reply is decoded into each time, so a decode must first let go of what the
        // reply already holds; a leak would show in the count after the block.
        for (size_t n = 0; n < body.size(); ++n)
            EXPECT_EQ(pr::decode_reply(pr::Op::CiGetRow, std::span<const uint8_t>(body.data(), n), back, nullptr),
                      DMIERR_ILL_FORMED_COMMAND)
                << n;
        std::vector<uint8_t> huge = pr::status_body(0);
        for (uint8_t b : {0xFF, 0xFF, 0xFF, 0x7F}) huge.push_back(b);
        EXPECT_EQ(pr::decode_reply(pr::Op::CiGetRow, huge, back, nullptr), DMIERR_ILL_FORMED_COMMAND);
        // After a refusal no member may remain, not even those from an earlier decode.
        EXPECT_TRUE(back.members.empty());
    }
    // The inner block has ended, so the decoded reply and its records are gone by now.
    EXPECT_EQ(rwd::dmi::mem_live_blocks(nullptr), live);
}

// Replies made by a provider session through the server's dispatch, carried to a client under the
// client descriptor, encode back to the same bytes.
class ProtocolReplies : public ProviderFixture {};

TEST_F(ProtocolReplies, ProviderRepliesTravelUnchanged) {
    {
        auto f = file_data(DMI_MIF_FILE_DATA, sample_mif());
        DmiId comp = 0;
        // The cases below ask about component 2, so the install has to come before them.
        ASSERT_EQ(session->DmiAddComponent(h, f.get(), &comp, nullptr), 0u);
    }
    Sample s;
    // The client side decodes under its own descriptor, which lets the end of the test count its
    // blocks apart from the session's.
    const DmiMemDsc client = DmiGetClientMemDsc(nullptr);
    struct Case {
        pr::Op op;
        // Fills in just the fields the call needs. The functions capture the handle and the sample
        // by reference, so both must live until the loop below has run.
        std::function<void(pr::Request&)> set;
        // Zero for success. The last three cases fail on purpose, with an absent attribute, an
        // install that is refused and a handle that was not issued, since failure replies must
        // travel as well.
        DmiErrorStatus status;
    } cases[] = {
        {pr::Op::Register, [](pr::Request&) {}, 0},
        {pr::Op::GetVersion, [&](pr::Request& q) { q.handle = h; }, 0},
        {pr::Op::GetConfig, [&](pr::Request& q) { q.handle = h; }, 0},
        {pr::Op::ListComponents, [&](pr::Request& q) { q.handle = h; q.mode = DMI_FIRST; q.getDescription = 1; }, 0},
        {pr::Op::ListLanguages, [&](pr::Request& q) { q.handle = h; q.comp = 2; }, 0},
        {pr::Op::ListClassNames, [&](pr::Request& q) { q.handle = h; q.comp = 2; }, 0},
        {pr::Op::ListGroups, [&](pr::Request& q) { q.handle = h; q.mode = DMI_FIRST; q.comp = 2; }, 0},
        {pr::Op::ListAttributes, [&](pr::Request& q) { q.handle = h; q.mode = DMI_FIRST; q.comp = 2; q.group = 2; }, 0},
        {pr::Op::GetAttribute, [&](pr::Request& q) { q.handle = h; q.comp = 2; q.group = 2; q.attr = 7; }, 0},
        {pr::Op::GetMultiple, [&](pr::Request& q) { q.handle = h; q.rowRequest = s.rowRequest.get(); }, 0},
        {pr::Op::GetAttribute, [&](pr::Request& q) { q.handle = h; q.comp = 2; q.group = 2; q.attr = 99; },
         DMIERR_ATTRIBUTE_NOT_FOUND},
        {pr::Op::AddComponent, [&](pr::Request& q) { q.handle = h; q.files = s.files.get(); }, DMIERR_BAD_MIF_FILE},
        {pr::Op::Unregister, [&](pr::Request& q) { q.handle = 999; }, DMIERR_ILLEGAL_HANDLE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(pr::op_name(c.op)));
        pr::Request q(c.op);
        c.set(q);
        // Through the bytes, as the daemon receives it.
        std::vector<uint8_t> req;
        ASSERT_EQ(pr::encode_request(q, req), 0u);
        pr::Request got;
        ASSERT_EQ(pr::decode_request(c.op, req, got, nullptr), 0u);
        pr::Reply r;
        // Set before the dispatch, so that the records the provider makes for the reply belong to
        // the session's descriptor.
        r.dsc = session->reply_descriptor();
        // The return value says that the operation was dispatched, not that it succeeded: it is
        // true for the failing cases too, and the outcome is in the status.
        ASSERT_TRUE(pr::dispatch_management(*session, got, r));
        EXPECT_EQ(r.status, c.status);
        std::vector<uint8_t> body;
        ASSERT_EQ(pr::encode_reply(c.op, r, body), 0u);
        pr::Reply back;
        ASSERT_EQ(pr::decode_reply(c.op, body, back, client), 0u);
        EXPECT_EQ(back.status, c.status);
        std::vector<uint8_t> again;
        ASSERT_EQ(pr::encode_reply(c.op, back, again), 0u);
        // The records were rebuilt under another descriptor, so the addresses differ, but the
        // content must give the same bytes.
        EXPECT_EQ(again, body);
        if (c.op == pr::Op::AddComponent) {
            ASSERT_TRUE(back.strings);  // the install's error texts travel with the failure
            EXPECT_GT(back.strings->size, 0u);
        }
        if (back.rows) {
            DmiMemDsc d = nullptr;
            // Asks the allocator which descriptor the rows belong to; they must be the client's,
            // because the client is the one to free them.
            ASSERT_TRUE(rwd::dmi::mem_descriptor_of(back.rows, &d));
            EXPECT_EQ(d, client);
        }
        // One byte too many is refused for replies as it is for requests.
        body.push_back(1);
        pr::Reply longer;
        EXPECT_EQ(pr::decode_reply(c.op, body, longer, client), DMIERR_ILL_FORMED_COMMAND);
    }
    // Each pass has destroyed its decoded replies, and the refused ones kept nothing, so the
    // client descriptor must be back at zero blocks.
    EXPECT_EQ(rwd::dmi::mem_live_blocks(client), 0u);
}

}  // namespace

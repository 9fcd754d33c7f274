// The per-call bodies of the wire protocol (dmi/protocol.h).
#include "dmi/protocol.h"

#include <array>

namespace rwd::dmi::protocol {

namespace {

using F = Field;

// One row per operation drives both directions of a request: encode_request and decode_request
// walk the same field list, so writer and reader cannot disagree on the order. Replies work alike
// through reply_slots(), with a status word in front. Decoded pointers belong to the Request or
// Reply that receives them and are freed with the DmiMemDsc stored beside them.
struct Shape {
    Op op;
    std::string_view name;
    std::vector<Field> request;
};

// The request fields of every operation: the call's arguments in signature order.
const std::vector<Shape>& shapes() {
    // Built once, on first use, and not changed after, so pointers and spans into it stay valid
    // between calls. For the management calls DMI_IN yields "F::field," and DMI_OUT yields
    // nothing: items in, out, in leave two request fields in their original order. The order
    // inside a row is the byte order on the wire, so both ends must change together.
    static const std::vector<Shape> table = {
        {Op::Hello, "Hello", {F::String, F::String2}},
#define DMI_IN(field, member, param) F::field,
#define DMI_OUT(slot, member, param)
#define DMI_OUT_ID DMI_OUT
#define DMI_OPT_OUT DMI_OUT
#define DMI_OPT_ID DMI_OUT
#define RWD_DMI_SHAPE(name, params, args, wire) {Op::name, "Dmi" #name, {DMI_WIRE_ITEMS wire}},
        DMI_MANAGEMENT_CALLS(RWD_DMI_SHAPE)
#undef RWD_DMI_SHAPE
#undef DMI_IN
#undef DMI_OUT
        {Op::OriginateEvent, "DmiOriginateEvent", {F::Comp, F::String, F::Time, F::Rows}},
        {Op::RegisterCi, "DmiRegisterCi", {F::Comp, F::AccessList}},
        {Op::UnregisterCi, "DmiUnregisterCi", {F::Handle}},
        {Op::ListenDmi11, "ListenDmi11", {}},
        {Op::CiAnswers, "CiAnswers", {F::Count}},
        {Op::SwitchInjectStatus, "SwitchInjectStatus", {F::Call, F::Status, F::Count}},
        {Op::SwitchReplyCap, "SwitchReplyCap", {F::Count}},
        {Op::SwitchFailAttribute, "SwitchFailAttribute", {F::Comp, F::Group, F::Attr, F::Status}},
        {Op::SwitchDelay, "SwitchDelay", {F::Call, F::Ms}},
        {Op::SwitchSetValue, "SwitchSetValue", {F::Comp, F::Group, F::Attr, F::Keys, F::Value}},
        {Op::SwitchSetAccess, "SwitchSetAccess", {F::Comp, F::Group, F::Attr, F::Access}},
        {Op::SwitchOriginateEvent, "SwitchOriginateEvent", {F::Comp, F::Rows}},
        {Op::SwitchReset, "SwitchReset", {}},
        {Op::SwitchCallCounts, "SwitchCallCounts", {F::Count}},
        {Op::SwitchLoopRows, "SwitchLoopRows", {F::Comp, F::Group, F::Count}},
        {Op::DeliverEvent, "DeliverEvent", {F::Handle, F::Sender, F::String, F::Comp, F::Time, F::Rows}},
        {Op::ComponentAdded, "ComponentAdded", {F::Handle, F::Sender, F::Components}},
        {Op::ComponentDeleted, "ComponentDeleted", {F::Handle, F::Sender, F::Comp}},
        {Op::LanguageAdded, "LanguageAdded", {F::Handle, F::Sender, F::Comp, F::String}},
        {Op::LanguageDeleted, "LanguageDeleted", {F::Handle, F::Sender, F::Comp, F::String}},
        {Op::GroupAdded, "GroupAdded", {F::Handle, F::Sender, F::Comp, F::Groups}},
        {Op::GroupDeleted, "GroupDeleted", {F::Handle, F::Sender, F::Comp, F::Group}},
        {Op::CiGetAttribute, "CiGetAttribute", {F::Comp, F::Group, F::Attr, F::String, F::Keys}},
        {Op::CiGetNextAttribute, "CiGetNextAttribute", {F::Comp, F::Group, F::Attr, F::String, F::Keys}},
        {Op::CiSetAttribute, "CiSetAttribute", {F::Comp, F::Group, F::Attr, F::String, F::Keys, F::AttrData}},
        {Op::CiReserveAttribute, "CiReserveAttribute", {F::Comp, F::Group, F::Attr, F::Keys, F::AttrData}},
        {Op::CiReleaseAttribute, "CiReleaseAttribute", {F::Comp, F::Group, F::Attr, F::Keys, F::AttrData}},
        {Op::CiAddRow, "CiAddRow", {F::Row}},
        {Op::CiDeleteRow, "CiDeleteRow", {F::Row}},
        {Op::CiGetRow, "CiGetRow", {F::Comp, F::Group, F::Mode, F::String, F::Keys, F::Ids, F::Count}},
    };
    return table;
}

// A null result is how the rest of the code learns that an operation is unknown; the encoders and
// decoders turn it into DMIERR_ILLEGAL_COMMAND.
const Shape* shape_of(Op op) {
    for (const auto& s : shapes())
        if (s.op == op) return &s;
    return nullptr;
}

// ---- requests ------------------------------------------------------------------------------------------

uint32_t* number_of(Request& q, Field f) {
    switch (f) {
    case F::Handle: return &q.handle;
    case F::Mode: return &q.mode;
    case F::MaxCount: return &q.maxCount;
    case F::Pragma: return &q.getPragma;
    case F::Description: return &q.getDescription;
    case F::Comp: return &q.comp;
    case F::Group: return &q.group;
    case F::Attr: return &q.attr;
    case F::SetMode: return &q.setMode;
    case F::Call: return &q.call;
    case F::Status: return &q.status;
    case F::Count: return &q.count;
    case F::Ms: return &q.ms;
    case F::Access: return &q.access;
    default: return nullptr;
    }
}

void write_request_field(codec::Writer& w, const Request& q, Field f) {
    // The const_cast only lets the shared map accept a const request; the number is read through
    // the pointer and not written.
    if (const uint32_t* n = number_of(const_cast<Request&>(q), f)) return w.u32(*n);
    switch (f) {
    case F::String: return codec::write(w, q.string);
    case F::String2: return codec::write(w, q.string2);
    case F::Keys: return codec::write(w, q.keys);
    case F::Value: return codec::write(w, q.value);
    case F::RowRequest: return codec::write(w, q.rowRequest);
    case F::Rows: return codec::write(w, q.rows);
    case F::Row: return codec::write(w, q.row);
    case F::Files: return codec::write(w, q.files);
    case F::Time: return codec::write(w, q.time);
    case F::Sender: return codec::write(w, q.sender);
    case F::AccessList: return codec::write(w, q.accessList);
    case F::AttrData: return codec::write(w, q.attrData);
    case F::Ids: return codec::write(w, q.ids);
    // A delivery's single entry: a list of exactly one.
    case F::Components:
        // The null test comes first because the size is read through the pointer. A missing list,
        // an empty one and one with two entries are all refused.
        if (!q.components || q.components->size != 1) return w.fail(DMIERR_ILL_FORMED_COMMAND);
        return codec::write(w, q.components);
    case F::Groups:
        if (!q.groups || q.groups->size != 1) return w.fail(DMIERR_ILL_FORMED_COMMAND);
        return codec::write(w, q.groups);
    // A field that is listed in a shape but has no case here or in number_of() makes the whole
    // request fail instead of being left out silently.
    default: return w.fail(DMIERR_ILL_FORMED_COMMAND);
    }
}

// The request holds pointers to const while the codec fills a plain pointer, hence the local. The
// old value of the field is overwritten without being freed, so it must be released beforehand.
// The result is stored even when the read failed, which lets the cleanup in decode_request reach
// it.
template <class T>
void read_owned(codec::Reader& r, const T*& field, DmiMemDsc dsc) {
    T* v = nullptr;
    codec::read(r, &v, dsc);
    field = v;
}

void read_request_field(codec::Reader& r, Request& q, Field f, DmiMemDsc dsc) {
    if (uint32_t* n = number_of(q, f)) {
        r.u32(*n);
        return;
    }
    switch (f) {
    case F::String: return read_owned(r, q.string, dsc);
    case F::String2: return read_owned(r, q.string2, dsc);
    case F::Keys: return read_owned(r, q.keys, dsc);
    case F::Value: return read_owned(r, q.value, dsc);
    case F::RowRequest: return read_owned(r, q.rowRequest, dsc);
    case F::Rows: return read_owned(r, q.rows, dsc);
    case F::Row: return read_owned(r, q.row, dsc);
    case F::Files: return read_owned(r, q.files, dsc);
    case F::Time: return read_owned(r, q.time, dsc);
    case F::Sender: return read_owned(r, q.sender, dsc);
    case F::AccessList: return read_owned(r, q.accessList, dsc);
    case F::AttrData: return read_owned(r, q.attrData, dsc);
    case F::Ids: return read_owned(r, q.ids, dsc);
    case F::Components:
        read_owned(r, q.components, dsc);
        // The list is looked at only after a successful read, so an earlier codec error stays the
        // reported one. The list is already stored in q, so refusing it here does not lose it:
        // decode_request frees it.
        if (r.ok() && (!q.components || q.components->size != 1)) r.fail(DMIERR_ILL_FORMED_COMMAND);
        return;
    case F::Groups:
        read_owned(r, q.groups, dsc);
        if (r.ok() && (!q.groups || q.groups->size != 1)) r.fail(DMIERR_ILL_FORMED_COMMAND);
        return;
    default: r.fail(DMIERR_ILL_FORMED_COMMAND);
    }
}

// Resetting the pointer makes a second pass harmless. That happens in practice: a failed decode
// frees the request, and its destructor then goes over the same fields again.
template <class T>
void free_const(const T*& p, DmiMemDsc dsc) {
    if (p) dmi_free(const_cast<T*>(p), dsc);
    p = nullptr;
}

// Goes over every pointer field, not just those of the current operation, so unused ones must be
// null. Numbers, op and owned keep their values. A new pointer field in Request has to be added
// here too.
void free_request(Request& q) {
    free_const(q.string, q.dsc);
    free_const(q.string2, q.dsc);
    free_const(q.keys, q.dsc);
    free_const(q.value, q.dsc);
    free_const(q.rowRequest, q.dsc);
    free_const(q.rows, q.dsc);
    free_const(q.row, q.dsc);
    free_const(q.files, q.dsc);
    free_const(q.time, q.dsc);
    free_const(q.sender, q.dsc);
    free_const(q.components, q.dsc);
    free_const(q.groups, q.dsc);
    free_const(q.accessList, q.dsc);
    free_const(q.attrData, q.dsc);
    free_const(q.ids, q.dsc);
}

// ---- replies ---------------------------------------------------------------------------------------------
// The outputs of each operation, after the status, in the order of the call's signature.
enum class Slot { Handle, Id, String, String2, FileTypes, Components, Strings, ClassNames, Groups, Attributes, Value, Rows, AttrData, Counts, Members };

// Uses the same call list as shapes() with the macros turned round: inputs vanish and outputs
// become slots. DMI_OUT_ID and the two optional forms are still defined from shapes() and expand
// to the DMI_OUT defined here, so this function must stay below that one. An operation from the
// macro list cannot also get a case by hand, as duplicate labels do not compile.
std::vector<Slot> reply_slots(Op op) {
    switch (op) {
#define DMI_IN(field, member, param)
#define DMI_OUT(slot, member, param) Slot::slot,
#define RWD_DMI_SLOTS(name, params, args, wire) \
    case Op::name: return {DMI_WIRE_ITEMS wire};
        DMI_MANAGEMENT_CALLS(RWD_DMI_SLOTS)
#undef RWD_DMI_SLOTS
#undef DMI_IN
#undef DMI_OUT
#undef DMI_OUT_ID
#undef DMI_OPT_OUT
#undef DMI_OPT_ID
    case Op::RegisterCi: return {Slot::Handle, Slot::String};
    case Op::CiGetAttribute:
    case Op::CiGetNextAttribute: return {Slot::AttrData};
    case Op::SwitchCallCounts: return {Slot::Counts};
    case Op::CiGetRow: return {Slot::Members};
    // These operations answer with the status word alone.
    default: return {};
    }
}

void write_slot(codec::Writer& w, const Reply& r, Slot s) {
    switch (s) {
    case Slot::Handle: return w.u32(r.handle);
    case Slot::Id: return w.u32(r.id);
    case Slot::String: return codec::write(w, r.string);
    case Slot::String2: return codec::write(w, r.string2);
    case Slot::FileTypes: return codec::write(w, r.fileTypes);
    case Slot::Components: return codec::write(w, r.components);
    case Slot::Strings: return codec::write(w, r.strings);
    case Slot::ClassNames: return codec::write(w, r.classNames);
    case Slot::Groups: return codec::write(w, r.groups);
    case Slot::Attributes: return codec::write(w, r.attributes);
    case Slot::Value: return codec::write(w, r.value);
    case Slot::Rows: return codec::write(w, r.rows);
    case Slot::AttrData: return codec::write(w, r.attrData);
    case Slot::Counts:
        // The same limit is checked in read_slot, so a list the reader would refuse is not sent.
        if (r.counts.size() > kMaxCallCounts) return w.fail(DMIERR_ILL_FORMED_COMMAND);
        w.u32(static_cast<uint32_t>(r.counts.size()));
        for (uint32_t n : r.counts) w.u32(n);
        return;
    case Slot::Members:
        // Each member carries its own status next to its data, separate from the status of the
        // whole reply.
        w.u32(static_cast<uint32_t>(r.members.size()));
        for (const auto& m : r.members) {
            w.u32(m.status);
            codec::write(w, static_cast<const DmiAttributeData*>(m.data));
        }
        return;
    }
}

void read_slot(codec::Reader& rd, Reply& r, Slot s, DmiMemDsc dsc) {
    switch (s) {
    case Slot::Handle: rd.u32(r.handle); return;
    case Slot::Id: rd.u32(r.id); return;
    case Slot::String: codec::read(rd, &r.string, dsc); return;
    case Slot::String2: codec::read(rd, &r.string2, dsc); return;
    case Slot::FileTypes: codec::read(rd, &r.fileTypes, dsc); return;
    case Slot::Components: codec::read(rd, &r.components, dsc); return;
    case Slot::Strings: codec::read(rd, &r.strings, dsc); return;
    case Slot::ClassNames: codec::read(rd, &r.classNames, dsc); return;
    case Slot::Groups: codec::read(rd, &r.groups, dsc); return;
    case Slot::Attributes: codec::read(rd, &r.attributes, dsc); return;
    case Slot::Value: codec::read(rd, &r.value, dsc); return;
    case Slot::Rows: codec::read(rd, &r.rows, dsc); return;
    case Slot::AttrData: codec::read(rd, &r.attrData, dsc); return;
    case Slot::Counts: {
        uint32_t n = 0;
        if (!rd.u32(n)) return;
        // Both tests come before the resize, so a false count cannot cause a large allocation.
        // With n = 3 and 8 bytes left, 12 bytes are needed and the body is refused.
        if (n > kMaxCallCounts || rd.remaining() < static_cast<size_t>(n) * 4) return rd.fail(DMIERR_ILL_FORMED_COMMAND);
        r.counts.resize(n);
        for (uint32_t& c : r.counts) rd.u32(c);
        return;
    }
    case Slot::Members: {
        uint32_t n = 0;
        if (!rd.u32(n)) return;
        // A member takes at least its status and a presence byte.
        if (rd.remaining() / 5 < n) return rd.fail(DMIERR_ILL_FORMED_COMMAND);
        r.members.reserve(n);
        for (uint32_t i = 0; i < n && rd.ok(); ++i) {
            Reply::Member m;
            rd.u32(m.status);
            codec::read(rd, &m.data, dsc);
            // Added even if the read of this member just failed, so that Reply::clear() can free
            // whatever its data points to. The loop condition then stops at the next round.
            r.members.push_back(m);
        }
        return;
    }
    }
}

template <class T>
void free_field(T*& p, DmiMemDsc dsc) {
    if (p) dmi_free(p, dsc);
    p = nullptr;
}

}  // namespace

// A request filled in by a caller for sending may point at the caller's own data; only one filled
// by decode_request has owned set and frees its fields.
Request::~Request() {
    if (owned) free_request(*this);
}

// Frees with the current dsc, so it must run before dsc is replaced. The member data has to be
// freed before the vector is emptied, since the vector holds the only pointers to it here.
// Afterwards the reply can be reused; dsc itself is kept.
void Reply::clear() {
    free_field(string, dsc);
    free_field(string2, dsc);
    free_field(fileTypes, dsc);
    free_field(components, dsc);
    free_field(strings, dsc);
    free_field(classNames, dsc);
    free_field(groups, dsc);
    free_field(attributes, dsc);
    free_field(value, dsc);
    free_field(rows, dsc);
    free_field(attrData, dsc);
    for (auto& m : members) free_field(m.data, dsc);
    members.clear();
    counts.clear();
    status = 0;
    handle = 0;
    id = 0;
}

// Gives up ownership without freeing: the caller must have copied the pointers it wants to keep,
// member data included, and must free them itself. Status, handle, id and counts stay readable.
void Reply::release() {
    string = string2 = nullptr;
    fileTypes = nullptr;
    components = nullptr;
    strings = nullptr;
    classNames = nullptr;
    groups = nullptr;
    attributes = nullptr;
    value = nullptr;
    rows = nullptr;
    attrData = nullptr;
    members.clear();
}

// The management operations form one block of consecutive numbers; the upper bound is exclusive.
bool is_management(Op op) {
    const auto v = static_cast<uint16_t>(op);
    return v >= kFirstManagementOp && v < kFirstManagementOp + kManagementOpCount;
}

// This test and the two below compare enumerator values, so they depend on the order in Op. A new
// operation of a group must be numbered between the two ends named here, or the ends must be
// moved.
bool is_switch(Op op) { return op >= Op::SwitchInjectStatus && op <= Op::SwitchLoopRows; }

bool is_delivery(Op op) { return op >= Op::DeliverEvent && op <= Op::GroupDeleted; }

bool is_ci_call(Op op) { return op >= Op::CiGetAttribute && op <= Op::CiGetRow; }

// Accepts a raw number as it comes and lets the table decide, so an operation without a row in
// shapes() counts as unknown.
bool known_op(uint16_t op) { return shape_of(static_cast<Op>(op)) != nullptr; }

std::string_view op_name(Op op) {
    const Shape* s = shape_of(op);
    return s ? s->name : std::string_view{};
}

// An empty span does not prove the operation unknown: ListenDmi11 and SwitchReset have no request
// fields either. known_op() tells the two cases apart.
std::span<const Field> request_fields(Op op) {
    const Shape* s = shape_of(op);
    return s ? std::span<const Field>(s->request) : std::span<const Field>{};
}

// Room for the usual body at once, rather than growing through every size on the way.
constexpr size_t kUsualBody = 256;

// On any failure out is left empty, so half a body cannot be sent by mistake. The fields are only
// read, and ownership of them does not change.
DmiErrorStatus encode_request(const Request& q, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(kUsualBody);
    const Shape* s = shape_of(q.op);
    if (!s) return DMIERR_ILLEGAL_COMMAND;
    codec::Writer w(out);
    for (Field f : s->request) write_request_field(w, q, f);
    if (!w.ok()) out.clear();
    return w.status();
}

// Expects a fresh request or one decoded earlier. From here on q owns all its pointers, so none
// may still refer to borrowed data. Numbers that the operation does not carry keep their earlier
// values on reuse.
DmiErrorStatus decode_request(Op op, std::span<const uint8_t> body, Request& q, DmiMemDsc dsc) {
    // Must come before q.dsc is replaced, because the old fields are freed with the descriptor
    // they were allocated with.
    if (q.owned) free_request(q);
    q.op = op;
    q.owned = true;
    q.dsc = dsc;
    const Shape* s = shape_of(op);
    if (!s) return DMIERR_ILLEGAL_COMMAND;
    codec::Reader r(body);
    for (Field f : s->request) read_request_field(r, q, f, dsc);
    // The fields must use up the body exactly. UnregisterCi takes one 4-byte handle, so a fifth
    // byte makes it ill-formed, and ListenDmi11 accepts only an empty body.
    if (r.ok() && !r.at_end()) r.fail(DMIERR_ILL_FORMED_COMMAND);
    if (!r.ok()) free_request(q);
    return r.status();
}

DmiErrorStatus encode_reply(Op op, const Reply& reply, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(kUsualBody);
    if (!shape_of(op)) return DMIERR_ILLEGAL_COMMAND;
    codec::Writer w(out);
    w.u32(reply.status);
    // The slots are written whatever reply.status says, so the layout depends on the operation
    // alone and the reader needs no special case for a failed call.
    for (Slot s : reply_slots(op)) write_slot(w, reply, s);
    if (!w.ok()) out.clear();
    return w.status();
}

// The return value tells whether the body could be decoded; the outcome of the call itself is in
// reply.status. Check the return value first, because after a failed decode the reply is cleared
// and its status reads 0.
DmiErrorStatus decode_reply(Op op, std::span<const uint8_t> body, Reply& reply, DmiMemDsc dsc) {
    // Clearing first frees the old contents with their own descriptor, before the next line
    // replaces it.
    reply.clear();
    reply.dsc = dsc;
    if (!shape_of(op)) return DMIERR_ILLEGAL_COMMAND;
    codec::Reader r(body);
    r.u32(reply.status);
    for (Slot s : reply_slots(op)) read_slot(r, reply, s, dsc);
    if (r.ok() && !r.at_end()) r.fail(DMIERR_ILL_FORMED_COMMAND);
    if (!r.ok()) {
        reply.clear();
        return r.status();
    }
    return DMIERR_NO_ERROR;
}

// Builds the same leading word as encode_reply but needs no operation, so it also works when the
// op is unknown. It is a complete reply only for operations whose slot list is empty.
std::vector<uint8_t> status_body(DmiErrorStatus status) {
    std::vector<uint8_t> out;
    codec::Writer w(out);
    w.u32(status);
    return out;
}

}  // namespace rwd::dmi::protocol

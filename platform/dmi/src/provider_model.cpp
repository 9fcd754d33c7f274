// The provider's model: components, groups and attribute definitions built from parsed MIFs, row
// keys, checking values against their definitions, dates, class patterns and the names of calls.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "provider_internal.h"

namespace rwd::dmi::provider {
namespace {

using detail::same_no_case;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last. For
    // 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 =
    // 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

#define RWD_DMI_CALL_NAME(name, params, args, wire) "Dmi" #name,
// Indexed by the value of Call, so the names must stand in the order of its enumerators, with
// DmiRegisterCi last. The assertion below checks the count only, not the order.
constexpr const char* kCallNames[] = {DMI_MANAGEMENT_CALLS(RWD_DMI_CALL_NAME) "DmiRegisterCi"};
#undef RWD_DMI_CALL_NAME
static_assert(std::size(kCallNames) == static_cast<size_t>(Call::Count));

}  // namespace

std::string description_for(rwd::site::Kind kind) {
    switch (kind) {
    case rwd::site::Kind::WinNT:
    case rwd::site::Kind::Win9x: return "Rackwarden DMI 2.0 Service Provider for Win32";
    case rwd::site::Kind::NetWare: return "Rackwarden DMI 2.0 Service Provider for Netware";
    case rwd::site::Kind::UnixWare: return "Rackwarden DMI 2.0 Service Provider for UnixWare";
    }
    // Reached for a value that is none of the cases above.
    return "Rackwarden DMI 2.0 Service Provider";
}

std::string date_text(int64_t ms) {
    // Times before 1970 are written as 1970-01-01 00:00:00, so a negative input does not survive a
    // round trip through parse_date.
    if (ms < 0) ms = 0;
    // 9999-12-31 23:59:59.999 is the last time the form can hold.
    constexpr int64_t kLast = 253402300799999;
    if (ms > kLast) ms = kLast;
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    gmtime_r(&seconds, &t);
    char text[64];
    // Always UTC, hence the fixed +000. The fraction has six digits but only millisecond
    // precision: 123 ms is written as .123000.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d.%06d+000", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000) * 1000);
    return text;
}

std::optional<int64_t> parse_date(std::string_view text) {
    // Must come first: it guarantees the length and the digits that `num` reads without checking.
    if (!detail::date_form(text)) return std::nullopt;
    auto num = [&](size_t at, size_t n) {
        int64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = v * 10 + (text[at + i] - '0');
        return v;
    };
    const int64_t year = num(0, 4), month = num(4, 2), day = num(6, 2), hour = num(8, 2), minute = num(10, 2),
                  second = num(12, 2), micro = num(15, 6), offset = num(22, 3);
    // Second 60 is let through for leap seconds, and the sum below carries it into the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    int64_t ms = ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + micro / 1000;
    // The text is local time at that offset east of UTC.
    ms -= (text[21] == '-' ? -offset : offset) * 60000;
    return ms;
}

bool class_matches(std::string_view pattern, std::string_view class_name) {
    // True only for exactly two bars, that is three parts, any of which may be empty. The parts
    // are views into the caller's text.
    auto split = [](std::string_view s, std::string_view out[3]) {
        for (int i = 0; i < 2; ++i) {
            const size_t bar = s.find('|');
            if (bar == std::string_view::npos) return false;
            out[i] = s.substr(0, bar);
            s.remove_prefix(bar + 1);
        }
        out[2] = s;
        return s.find('|') == std::string_view::npos;
    };
    std::string_view p[3], c[3];
    // If either side lacks the three-part form, the two are compared whole, and an empty pattern
    // then matches only an empty name. A caller that wants empty to mean any class must test for
    // it first, as DmiListComponentsByClass does.
    if (!split(pattern, p) || !split(class_name, c)) return same_no_case(pattern, class_name);
    // An empty pattern part matches anything: "|ComponentID|" accepts "DMTF|ComponentID|001",
    // while "|ComponentID|002" does not.
    for (int i = 0; i < 3; ++i)
        if (!p[i].empty() && !same_no_case(p[i], c[i])) return false;
    return true;
}

std::string_view call_name(Call call) {
    const auto i = static_cast<size_t>(call);
    return i < std::size(kCallNames) ? kCallNames[i] : "";
}

std::optional<Call> parse_call(std::string_view name) {
    for (size_t i = 0; i < std::size(kCallNames); ++i) {
        const std::string_view full = kCallNames[i];
        // Accepts the name with or without its prefix, in any case. Dropping three characters
        // relies on every table entry starting with "Dmi".
        if (same_no_case(name, full) || same_no_case(name, full.substr(3))) return static_cast<Call>(i);
    }
    return std::nullopt;
}

}  // namespace rwd::dmi::provider

namespace rwd::dmi::provider::detail {

bool same_no_case(std::string_view a, std::string_view b) {
    // Folds ASCII letters only, so the result does not depend on the locale, and other bytes must
    // be identical.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool date_form(std::string_view text) {
    if (text.size() != DMI_DATE_TEXT_LENGTH) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 14) {
            if (c != '.') return false;
        } else if (i == 21) {
            if (c != '+' && c != '-') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string value_key(const Value& v) {
    // The byte count before the bytes keeps joined keys unambiguous even when a value contains ':'
    // or ';'. A value of type number 7 with the bytes a;b becomes "7:0:3:a;b;".
    std::string k = std::to_string(v.type);
    k += ':';
    k += std::to_string(v.bits);
    k += ':';
    k += std::to_string(v.bytes.size());
    k += ':';
    k += v.bytes;
    k += ';';
    return k;
}

std::string key_text(const GroupDef& g, const Row& row) {
    std::string k;
    // Follows the order of g.keys, not of the attributes. An empty key cell gives "-;", which no
    // value can produce because value_key starts with the type number.
    for (size_t i : g.keys) {
        if (i < row.cells.size() && row.cells[i]) k += value_key(*row.cells[i]);
        else k += "-;";
    }
    return k;
}

DmiErrorStatus value_from(const DmiDataUnion& data, const AttrDef& a, Value& out) {
    out = Value{};
    // `out` was reset above, so a value of the wrong type leaves it empty and not with what it
    // held before.
    if (data.type != a.type) return DMIERR_ILL_FORMED_COMMAND;
    out.type = a.type;
    switch (a.type) {
    case MIF_COUNTER:
    case MIF_GAUGE:
    case MIF_INTEGER: {
        // Kept as 32 unsigned bits, so -1 is stored as 4294967295. The enumeration check below
        // uses the original integer.
        out.bits = static_cast<uint32_t>(data.value.integer);
        if (a.is_enum) {
            const bool known = std::any_of(a.items.begin(), a.items.end(),
                                           [&](const mif::EnumItem& e) { return e.value == data.value.integer; });
            if (!known) return DMIERR_ENUM_ERROR;
        }
        return DMIERR_NO_ERROR;
    }
    case MIF_COUNTER64: out.bits = to_u64(data.value.counter64); return DMIERR_NO_ERROR;
    case MIF_INTEGER64: out.bits = static_cast<uint64_t>(to_i64(data.value.integer64)); return DMIERR_NO_ERROR;
    case MIF_OCTETSTRING: {
        const DmiOctetString* s = data.value.octetstring;
        if (!s || (s->size && !s->body)) return DMIERR_ILL_FORMED_COMMAND;
        if (s->size > a.max_size) return DMIERR_VALUE_EXCEEDS_MAXSIZE;
        out.bytes.assign(reinterpret_cast<const char*>(s->body), s->size);
        return DMIERR_NO_ERROR;
    }
    case MIF_DISPLAYSTRING: {
        const DmiString* s = data.value.string;
        if (!s || (s->size && !s->body)) return DMIERR_ILL_FORMED_COMMAND;
        const std::string_view text = text_of(s);
        if (text.size() > a.max_size) return DMIERR_VALUE_EXCEEDS_MAXSIZE;
        out.bytes.assign(text);
        return DMIERR_NO_ERROR;
    }
    case MIF_DATE: {
        if (!data.value.date) return DMIERR_ILL_FORMED_COMMAND;
        const std::string_view text = text_of(data.value.date);
        if (!date_form(text)) return DMIERR_ILL_FORMED_COMMAND;
        out.bytes.assign(text);
        return DMIERR_NO_ERROR;
    }
    default: return DMIERR_ILL_FORMED_COMMAND;
    }
}

const mif::Component* ComponentDef::texts_for(std::string_view lang) const {
    for (const Translation& t : translations)
        if (same_no_case(t.language, lang)) return t.texts.get();
    // Null also for the component's own language, unless a translation repeats it; callers then
    // use the installed texts.
    return nullptr;
}

std::unique_ptr<GroupDef> build_group(const mif::Group& mg, int64_t seq) {
    auto g = std::make_unique<GroupDef>();
    g->id = mg.id;
    g->seq = seq;
    g->name = mg.name;
    g->class_name = mg.class_name;
    g->description = mg.description;
    g->pragma = mg.pragma;
    for (const mif::Attribute& ma : mg.attributes) {
        AttrDef a;
        a.id = ma.id;
        a.name = ma.name;
        a.description = ma.description;
        a.type = ma.type;
        a.max_size = ma.max_size;
        a.access = ma.access;
        a.storage = ma.storage;
        a.source = ma.source;
        a.path = ma.path;
        a.is_enum = ma.is_enum;
        a.enum_name = ma.enum_name;
        a.items = ma.enum_items;
        // Attributes with another value source get no default, so their cell in a scalar row
        // starts empty.
        if (ma.source == mif::ValueSource::Literal) a.default_value = ma.value;
        const auto k = std::find(mg.keys.begin(), mg.keys.end(), ma.id);
        // Counted from 1 so that 0 can mean not a key. With mg.keys 2, 1, attribute 2 gets
        // position 1 and attribute 1 gets position 2.
        if (k != mg.keys.end()) a.key_pos = static_cast<int>(k - mg.keys.begin()) + 1;
        g->index[a.id] = g->attrs.size();
        g->attrs.push_back(std::move(a));
    }
    // Needs the finished index. at() throws std::out_of_range when the MIF names a key that is not
    // an attribute of the group.
    for (DmiId k : mg.keys) g->keys.push_back(g->index.at(k));
    auto table_row = [&](const std::vector<Value>& values) {
        Row row;
        // Each row gets one cell per attribute: missing trailing values stay empty and surplus
        // ones are ignored.
        row.cells.resize(g->attrs.size());
        for (size_t i = 0; i < values.size() && i < row.cells.size(); ++i) row.cells[i] = values[i];
        return row;
    };
    if (!g->keyed()) {
        // A scalar group: its one row holds the MIF's values (a one-row table gives them instead).
        Row row;
        if (mg.is_table && mg.rows.size() == 1) {
            row = table_row(mg.rows[0]);
        } else {
            row.cells.resize(g->attrs.size());
            for (size_t i = 0; i < g->attrs.size(); ++i) row.cells[i] = g->attrs[i].default_value;
        }
        g->rows.emplace(GroupDef::kScalarRow, std::move(row));
        g->next_row = GroupDef::kScalarRow + 1;
    } else {
        for (const auto& values : mg.rows) {
            // Row ids are given out in MIF order. key_text needs g->keys, so the rows are built
            // after the keys. If two rows have the same key both stay in g->rows, and by_key leads
            // to the later one.
            const int64_t id = g->next_row++;
            auto [it, added] = g->rows.emplace(id, table_row(values));
            g->by_key[key_text(*g, it->second)] = id;
        }
    }
    return g;
}

mif::Component as_mif(const ComponentDef& c) {
    mif::Component m;
    m.name = c.name;
    m.language = c.language;
    for (const auto& g : c.groups) {
        mif::Group mg;
        mg.id = g->id;
        mg.name = g->name;
        mg.class_name = g->class_name;
        for (const AttrDef& a : g->attrs) {
            mif::Attribute ma;
            ma.id = a.id;
            ma.name = a.name;
            ma.type = a.type;
            ma.max_size = a.max_size;
            ma.is_enum = a.is_enum;
            ma.enum_items = a.items;
            mg.attributes.push_back(std::move(ma));
        }
        m.groups.push_back(std::move(mg));
    }
    return m;
}

std::unique_ptr<ComponentDef> build_component(const mif::Component& mc, DmiId id) {
    auto c = std::make_unique<ComponentDef>();
    c->id = id;
    c->name = mc.name;
    c->description = mc.description;
    c->pragma = mc.pragma;
    // A MIF without a language gets the default one, so the first entry of DmiListLanguages is a
    // real name. Translations are not filled here.
    c->language = mc.language.empty() ? std::string(kDefaultLanguage) : mc.language;
    int64_t seq = 0;
    // Groups keep their MIF order, which the list calls answer in, and are numbered from 1.
    for (const mif::Group& g : mc.groups) c->groups.push_back(build_group(g, ++seq));
    return c;
}

}  // namespace rwd::dmi::provider::detail

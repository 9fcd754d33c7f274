// wvrepo: the operator's tool for a machine's object repository.
//   wvrepo [-m MACHINE] COMMAND ...      (see `wvrepo help`)
// Output: one record per line, fields separated by a tab; texts with \t, \n and \\ escaped; UUIDs in
// the 8-4-4-4-12 form. Errors: "wvrepo: CALL: answer N (text)". Exit 0; 1 refused or unreachable; 2 a
// bad command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <algorithm>

#include "base/module.h"
#include "base/rpc.h"
#include "base/resource.h"
#include "base/text_case.h"
#include "site/site.h"
#include "worldview/client.h"
#include "worldview/seed.h"
#include "worldview/wvapi.h"

namespace {

namespace wv = rwd::worldview;
using wv::wire::Message;
using wv::wire::Op;

// A new command needs three edits that nothing ties together: its line here, its name in main's
// `known` set and its branch in main. This text goes to stdout with exit 0, while usage() sends a
// single line to stderr and exits with 2.
constexpr const char* kHelp =
    "usage: wvrepo [-m MACHINE] COMMAND ...\n"
    "  classes                                 NAME<TAB>PARENT<TAB>ATTR:TYPE,... per class\n"
    "  define-class NAME [--parent P] ATTR:text|int|uuid ...\n"
    "  remove-class NAME\n"
    "  list CLASS [ATTR=VALUE ...]             UUID<TAB>CLASS<TAB>NAME<TAB>LABEL per object\n"
    "  show UUID                               ATTR<TAB>TYPE<TAB>VALUE per attribute (- for null)\n"
    "  create CLASS ATTR=VALUE ...             the new object's UUID (through CAWVAPI, as the service)\n"
    "  update CLASS UUID ATTR=VALUE ...        the count changed\n"
    "  delete CLASS [ATTR=VALUE ...]           the count deleted\n"
    "  links UUID                              the Inclusion objects naming it\n"
    "  tree UUID                               the object and the tree below it through its links,\n"
    "                                          UUID<TAB>CLASS<TAB>NAME<TAB>LABEL, two blanks per level\n"
    "  seed FILE | export FILE                 the seed format (one transaction)\n"
    "  check                                   one line per fault of the links and the filed servers\n"
    "  watch [KIND ...]                        KIND<TAB>CLASS<TAB>UUID<TAB>REPOSITORY per notification until\n"
    "                                          SIGINT (kinds created, updated, deleted; none given: all)\n"
    "  fault SWITCH ...                        a daemon's test switches (its local socket only)\n"
    "Exit status: 0 done, 1 refused or unreachable, 2 a bad command line.\n";

// Returns the exit status so that a caller can end with `return usage(...)`. Status 2 is for words
// that cannot be a command; Tool::fail gives 1 for what goes wrong afterwards.
int usage(const std::string& why) {
    std::fprintf(stderr, "wvrepo: %s (see 'wvrepo --help')\n", why.c_str());
    return 2;
}

// Keeps one record on one line whatever a text holds. The backslash has to be escaped as well:
// without that, a text holding the two characters \n would print just like a real line feed, and a
// reader could not undo the escaping.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// Every code other than kInt and kUuid reads as "text", so a type added to the protocol needs its
// own case here.
const char* type_word(int t) { return t == wv::kInt ? "int" : t == wv::kUuid ? "uuid" : "text"; }

// Null is tested before the type because a null value still carries one: a null integer prints
// "-", not a number. Only the text branch needs escape(), since digits and UUID text hold no tab,
// line feed or backslash.
std::string value_text(const wv::Value& v) {
    if (v.null) return "-";
    if (v.type == wv::kInt) return std::to_string(v.as_int());
    if (v.type == wv::kUuid) return wv::uuid_text(v.as_uuid());
    return escape(v.bytes);
}

// An attribute of a row as text; a row that came without it (a test switch of the daemon) shows null.
std::string attribute_text(const wv::Object& o, const char* attribute) {
    const wv::Value* v = o.find(attribute);
    return v ? value_text(*v) : value_text(wv::Value{});
}

// One connection to one repository and the classes read from it. The order matters: `machine` is
// set first, then connect() makes `client`, then load_classes() fills `classes`, on which
// attributes(), fields() and everything() depend.
struct Tool {
    std::string machine;
    std::shared_ptr<wv::Client> client;
    std::vector<wv::ClassInfo> classes;

    // Always returns 1, the exit status for a refusal. The daemon's answer number appears only in
    // the message, so callers can write `return fail(...)` without the number leaking into the
    // exit status.
    int fail(const char* call, int answer, const std::string& text = "") {
        std::fprintf(stderr, "wvrepo: %s: answer %d (%s)\n", call, answer, text.empty() ? "refused" : text.c_str());
        return 1;
    }
    bool connect() {
        const int r = wv::Client::connect(machine, "wvrepo", &client);
        if (r != 0) {
            fail("connect", r, "no repository daemon reachable on " + machine);
            return false;
        }
        return true;
    }
    // Covers the transport only: 0 means that a reply came, not that the daemon agreed. A caller
    // that cares about a refusal must look at rp->answer itself, as query() does. The request is
    // taken by value because it is moved into the client.
    int call(Message rq, Message* rp, const char* what) {
        if (client->call(std::move(rq), rp) != 0) return fail(what, 5, "the connection broke");
        return 0;
    }
    bool load_classes() {
        Message rq, rp;
        rq.op = Op::Classes;
        if (call(rq, &rp, "classes")) return false;
        classes = rp.classes;
        return true;
    }
    // Every attribute of a class with its type, base ones first.
    bool attributes(const std::string& cls, std::vector<wv::Attribute>* out) {
        // Collected from the class up to its root, then read backwards below so that base
        // attributes come first. The pointers go into `classes`, which must not change while the
        // chain is in use.
        std::vector<const wv::ClassInfo*> chain;
        std::string at = cls;
        while (!at.empty()) {
            const wv::ClassInfo* found = nullptr;
            for (const auto& c : classes)
                if (rwd::equal_no_case(c.name, at)) found = &c;
            // The size test ends a loop of parents. With two classes naming each other, the chain
            // grows to 3 entries, 3 > 2 holds, and the class is reported as unknown instead of the
            // walk running for ever.
            if (!found || chain.size() > classes.size()) return false;
            chain.push_back(found);
            at = found->parent;
        }
        *out = wv::base_attributes();
        for (auto c = chain.rbegin(); c != chain.rend(); ++c)
            for (const auto& a : (*c)->attributes) out->push_back(a);
        return true;
    }
    // ATTR=VALUE words as typed fields; false with a message.
    bool fields(const std::string& cls, const std::vector<std::string>& words, std::vector<wv::Field>* out) {
        std::vector<wv::Attribute> attrs;
        if (!attributes(cls, &attrs)) {
            fail("class", 2, "unknown class '" + cls + "'");
            return false;
        }
        for (const std::string& w : words) {
            // Only the first '=' splits the word, so "label=a=b" sets label to "a=b", and "label="
            // gives an empty text, not a null. A word that starts with '=' has no name and is
            // refused.
            const auto eq = w.find('=');
            if (eq == std::string::npos || eq == 0) {
                fail("argument", 10, "'" + w + "' is not ATTR=VALUE");
                return false;
            }
            const std::string name = w.substr(0, eq), value = w.substr(eq + 1);
            // The search does not stop at the first match. As attributes() lists base ones first,
            // a name declared again in a derived class takes the derived type. The field is then
            // sent under the declared spelling, not the one typed.
            const wv::Attribute* a = nullptr;
            for (const auto& x : attrs)
                if (rwd::equal_no_case(x.name, name)) a = &x;
            if (!a) {
                fail("argument", 7, "class '" + cls + "' has no attribute '" + name + "'");
                return false;
            }
            if (a->type == wv::kText) {
                out->push_back({a->name, wv::Value::text(value)});
            } else if (a->type == wv::kInt) {
                char* end = nullptr;
                const long v = std::strtol(value.c_str(), &end, 10);
                // The whole word must be a number: strtol stops at the first character it cannot
                // use, so "12x" leaves `end` at the 'x' and is refused. The empty word needs its
                // own test, because there `end` already stands at the terminator.
                if (value.empty() || *end) {
                    fail("argument", 8, "'" + name + "' needs an integer");
                    return false;
                }
                out->push_back({a->name, wv::Value::integer(int32_t(v))});
            } else {
                wv::Uuid u{};
                if (!wv::parse_uuid(value, &u)) {
                    fail("argument", 8, "'" + value + "' is not a UUID");
                    return false;
                }
                out->push_back({a->name, wv::Value::uuid(u)});
            }
        }
        return true;
    }
    // The rows of a query, every page.
    int query(const std::string& cls, const std::vector<wv::Field>& criteria, std::vector<wv::Object>* rows) {
        // The reply gives a cursor and the total count, perhaps with a first page, and the loop
        // fetches from the number of rows already held. With a count of 250 and pages of 100, the
        // starts are 0, 100 and 200, or 100 and 200 if the first page came along. The caller's
        // `rows` is touched only once all pages are in, so a failure adds nothing to it.
        Message rq, rp;
        rq.op = Op::Query;
        rq.class_name = cls;
        rq.criteria = criteria;
        if (call(rq, &rp, "query")) return 1;
        if (rp.answer) return fail("query", rp.answer);
        const uint32_t cursor = rp.cursor, count = rp.count;
        std::vector<wv::Object> got = std::move(rp.rows);  // the first page, when it came with the reply
        while (got.size() < count) {
            Message f, fr;
            f.op = Op::Fetch;
            f.cursor = cursor;
            f.start = uint32_t(got.size());
            if (call(f, &fr, "fetch")) return 1;
            // An empty page before the count is reached counts as a failure, reported as answer
            // 15. Without this test the next fetch would ask for the same start again and the loop
            // would not end.
            if (fr.answer || fr.rows.empty()) return fail("fetch", fr.answer ? fr.answer : 15);
            for (auto& o : fr.rows) got.push_back(std::move(o));
        }
        for (auto& o : got) rows->push_back(std::move(o));
        Message c, cr;
        c.op = Op::CloseCursor;
        c.cursor = cursor;
        // The result is ignored on purpose: the rows are already complete, so a failed close does
        // not turn a good query into an error.
        call(c, &cr, "close-cursor");
        return 0;
    }
    // Every object, whatever its class (the root classes' queries cover the rest).
    int everything(std::vector<wv::Object>* rows) {
        // Results are appended root class by root class, so one list holds objects of many classes
        // and callers filter by class_name. It stops at the first query that fails, and `rows` may
        // then hold the classes read before it.
        for (const auto& c : classes)
            if (c.parent.empty())
                if (int r = query(c.name, {}, rows)) return r;
        return 0;
    }
};

// create goes through CAWVAPI's ordinals, so that it raises the notifications the service sees.
int create_through_api(const std::string& machine, const std::string& cls, const std::vector<wv::Field>& fields) {
    HMODULE m = LoadLibrary("CAWVAPI.dll");
    if (!m) {
        std::fprintf(stderr, "wvrepo: LoadLibrary: CAWVAPI.dll not found\n");
        return 1;
    }
    auto at = [&](int n) { return reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCE(n))); };
    // decltype takes each signature from the header without using the function itself, so the tool
    // needs no link-time reference to these entry points. The compiler cannot check the numbers:
    // each ordinal must match the function whose type it is cast to.
    auto open = reinterpret_cast<decltype(&WvApiOpen)>(at(1));
    auto close = reinterpret_cast<decltype(&WvApiClose)>(at(2));
    auto connect = reinterpret_cast<decltype(&WvApiConnect)>(at(3));
    auto create_error = reinterpret_cast<decltype(&WvApiCreateError)>(at(5));
    auto new_record = reinterpret_cast<decltype(&WvApiNewRecord)>(at(36));
    auto set_attr = reinterpret_cast<decltype(&WvApiSetAttr)>(at(37));
    auto free_record = reinterpret_cast<decltype(&WvApiFreeRecord)>(at(39));
    auto create = reinterpret_cast<decltype(&WvApiCreate)>(at(40));
    WVHANDLE ctx = 0, conn = 0, rec = 0;
    int r = open("wvrepo", &ctx, 0);
    if (r == 0) r = connect(ctx, machine.c_str(), &conn);
    if (r != 0) {
        std::fprintf(stderr, "wvrepo: connect: answer %d (no repository daemon reachable on %s)\n", r, machine.c_str());
        if (ctx) close(&ctx);
        return 1;
    }
    // The id is settled here, before the create call, because it is printed afterwards: either the
    // caller's own uuid=... field or a new one. The type check in Tool::fields has already made
    // sure that such a field holds a UUID.
    wv::Uuid id{};
    bool has_uuid = false;
    for (const auto& f : fields)
        if (rwd::equal_no_case(f.name, "uuid")) has_uuid = true, id = f.value.as_uuid();
    if (!has_uuid) {
        UUID u;
        // Only this status means that no UUID was made. UuidCreate can also report that the UUID
        // is unique on this computer only, and that one is accepted.
        if (UuidCreate(&u) == RPC_S_UUID_NO_ADDRESS) {
            std::fprintf(stderr, "wvrepo: UuidCreate: answer 1739 (no UUID made)\n");
            close(&ctx);
            return 1;
        }
        std::memcpy(id.data(), &u, 16);
    }
    // One more than the fields given, for the uuid set separately below. Two fields without a uuid
    // make 3 attributes; if uuid was among the fields, the loop skips it so that it is not set
    // twice.
    new_record(&rec, int(fields.size()) + 1);
    set_attr(rec, "uuid", WV_UUID, 16, id.data(), 0);
    for (const auto& f : fields)
        if (!rwd::equal_no_case(f.name, "uuid"))
            set_attr(rec, f.name.c_str(), f.value.type, int(f.value.bytes.size()), f.value.bytes.data(), 0);
    r = create(conn, cls.c_str(), rec);
    // Freed before the result is looked at, so that success and both kinds of failure share one
    // release. The context must stay open longer, because create_error still reads the details
    // from `conn`.
    free_record(&rec);
    if (r == WV_E_CREATE) {
        char text[256];
        int native = 0;
        create_error(conn, text, sizeof text, &native);
        std::fprintf(stderr, "wvrepo: create: answer 29 (%s, detail %d)\n", text, native);
    } else if (r != 0) {
        std::fprintf(stderr, "wvrepo: create: answer %d (%s)\n", r, r == 42 ? "the uuid or the name is taken" : "refused");
    } else {
        std::printf("%s\n", wv::uuid_text(id).c_str());
    }
    close(&ctx);
    return r == 0 ? 0 : 1;
}

// The object `root` and what its links name below it, depth first in the links' creation order. A
// link to a missing object shows "(missing)"; an object met again on its own path is not walked again.
int print_tree(const std::vector<wv::Object>& all, const wv::Uuid& root) {
    // Points into `all`, which must neither change nor go away while the tree is printed. Links
    // are objects too and are indexed like the rest, so a link's own UUID can serve as the root.
    std::map<wv::Uuid, const wv::Object*> by_uuid;
    std::multimap<wv::Uuid, wv::Uuid> children;  // in creation order per parent
    std::vector<std::pair<wv::Uuid, wv::Uuid>> links;
    for (const auto& o : all) {
        by_uuid[o.uuid] = &o;
        if (!rwd::equal_no_case(o.class_name, "Inclusion")) continue;
        const wv::Value* p = o.find("parent_uuid");
        const wv::Value* c = o.find("child_uuid");
        if (p && !p->null && c && !c->null) children.emplace(p->as_uuid(), c->as_uuid());
    }
    if (!by_uuid.count(root)) {
        std::fprintf(stderr, "wvrepo: tree: answer 15 (no object %s)\n", wv::uuid_text(root).c_str());
        return 1;
    }
    std::vector<wv::Uuid> path;
    // A std::function, because the lambda has to call itself by name. `at` refers to `root` or to
    // an entry of `children`, never to an element of `path`, so the push_back below may move the
    // path's storage without harm.
    std::function<void(const wv::Uuid&)> walk = [&](const wv::Uuid& at) {
        // The path's length is the depth: the root prints with no blanks, its children with 2,
        // their children with 4.
        const std::string indent(2 * path.size(), ' ');
        auto it = by_uuid.find(at);
        if (it == by_uuid.end()) {
            std::printf("%s%s\t(missing)\n", indent.c_str(), wv::uuid_text(at).c_str());
            return;
        }
        const wv::Object& o = *it->second;
        // Only the current path is searched, not all that was printed. An object under two
        // different parents is therefore shown in full below each; with A above B above A, the
        // second A gets "(again)" and the walk turns back there.
        const bool again = std::find(path.begin(), path.end(), at) != path.end();
        std::printf("%s%s\t%s\t%s\t%s%s\n", indent.c_str(), wv::uuid_text(o.uuid).c_str(), escape(o.class_name).c_str(),
                    attribute_text(o, "name").c_str(), attribute_text(o, "label").c_str(), again ? "\t(again)" : "");
        if (again) return;
        path.push_back(at);
        auto [from, to] = children.equal_range(at);
        for (auto c = from; c != to; ++c) walk(c->second);
        path.pop_back();
    };
    walk(root);
    return 0;
}

// Global because a signal handler receives no context. The handler writes one byte to end [1], and
// watch() polls end [0]; this keeps the handler to write(), which is allowed in a signal handler,
// and leaves the real work to the loop.
int g_watch_stop[2] = {-1, -1};
void on_watch_signal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_watch_stop[1], &b, 1);
}

// Subscribes to the kinds given and prints each notification as it comes, until SIGINT or SIGTERM
// (exit 0) or until the connection breaks (exit 1).
int watch(Tool& t, const std::vector<std::string>& words) {
    // The position is the kind's number in the protocol: 0 deleted, 1 updated, 2 created.
    // Reordering the names would subscribe to the wrong kinds and mislabel the output. The number
    // itself is accepted as a word too, so "2" means the same as "created".
    static const char* const kinds[] = {"deleted", "updated", "created"};
    std::set<int> wanted;
    for (const std::string& w : words) {
        int k = -1;
        for (int i = 0; i < 3; ++i)
            if (w == kinds[i] || w == std::to_string(i)) k = i;
        if (k < 0) return usage("'" + w + "' is no kind (created, updated, deleted)");
        wanted.insert(k);
    }
    if (wanted.empty()) wanted = {0, 1, 2};
    // Must come before the sigaction calls, since a signal arriving earlier would make the handler
    // write to descriptor -1 and the request to stop would be lost.
    if (::pipe2(g_watch_stop, O_CLOEXEC) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = on_watch_signal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // Set before the first Subscribe goes out, so that a notification arriving straight after the
    // subscription already finds its printer. The lambda needs no capture, as `kinds` is static.
    t.client->on_notify([](const Message& n) {
        const char* kind = n.kind >= 0 && n.kind <= 2 ? kinds[n.kind] : "?";
        std::printf("%s\t%s\t%s\t%s\n", kind, escape(n.class_name).c_str(), wv::uuid_text(n.uuid).c_str(),
                    escape(n.text).c_str());
        // Into a pipe or a file stdout is buffered in blocks; without the flush a reader would see
        // notifications late and in batches.
        std::fflush(stdout);
    });
    std::string names;
    for (int k : wanted) {
        Message rq, rp;
        rq.op = Op::Subscribe;
        rq.kind = k;
        if (t.call(rq, &rp, "subscribe")) return 1;
        if (rp.answer) return t.fail("subscribe", rp.answer);
        names += std::string(names.empty() ? "" : " ") + kinds[k];
    }
    std::fprintf(stderr, "wvrepo: watching %s on %s (SIGINT ends)\n", names.c_str(), t.client->repository().c_str());
    for (;;) {
        pollfd p{g_watch_stop[0], POLLIN, 0};
        // A signal that interrupts poll makes it return -1, which is not taken as the end; the
        // handler's byte is in the pipe by then, so the next round returns at once. The 500 ms
        // limit is what lets the loop notice a broken connection when no signal comes.
        if (::poll(&p, 1, 500) > 0) break;
        if (t.client->broken()) return t.fail("watch", 5, "the connection broke");
    }
    t.client->on_notify(nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    Tool t;
    size_t i = 0;
    if (i < a.size() && (a[i] == "help" || a[i] == "--help" || a[i] == "-h")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (i < a.size() && a[i] == "-m") {
        if (i + 1 >= a.size()) return usage("-m needs a machine name");
        t.machine = a[i + 1];
        i += 2;
    }
    if (i >= a.size()) return usage("no command");
    const std::string cmd = a[i++];
    const std::vector<std::string> rest(a.begin() + long(i), a.end());
    // The command is checked before the site is looked for, so a wrong one is named as such anywhere.
    static const std::set<std::string> known = {"classes", "define-class", "remove-class", "list", "show", "create",
                                                "update", "delete", "links", "tree", "seed", "export", "check", "watch",
                                                "fault"};
    if (!known.count(cmd)) return usage((!cmd.empty() && cmd[0] == '-' ? "unknown option '" : "unknown command '") + cmd + "'");
    try {
        // The site is consulted only when -m gave no name, so a machine named explicitly can be
        // reached even where the site lookup would throw.
        if (t.machine.empty()) t.machine = rwd::site::current_machine().name;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wvrepo: %s\n", e.what());
        return 1;
    }
    // A seed is one call for the whole file, which the daemon works through line by line (a
    // 10,000-object seed takes it 20 to 40 s): its call waits 10 ms a line longer than a call does,
    // so that its answer tells what the daemon did.
    uint32_t seed_wait_ms = 0;
    if (cmd == "seed" && rest.size() == 1) {
        std::ifstream in(rest[0], std::ios::binary);
        const uint64_t lines = uint64_t(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
        uint64_t base = 10000;
        if (const char* set = std::getenv("RWD_WV_CALL_TIMEOUT_MS"); set && *set) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(set, &end, 10);
            // The setting replaces the base only if it is a whole number above 0: "30000" makes
            // the base 30 s, while "abc", "5s" or "0" leave it at 10 s.
            if (*end == '\0' && v > 0) base = v;
        }
        // A file of 10,000 lines gets 10000 + 10 * 10000 = 110000 ms, or 110 s. The sum is kept in
        // 64 bits and capped at one hour before it is narrowed, so a huge file cannot wrap round
        // to a short wait.
        seed_wait_ms = uint32_t(std::min<uint64_t>(base + 10 * lines, 3600000));
        ::setenv("RWD_WV_CALL_TIMEOUT_MS", std::to_string(seed_wait_ms).c_str(), 1);
    }
    if (!t.connect() || !t.load_classes()) return 1;

    if (cmd == "classes") {
        for (const auto& c : t.classes) {
            std::string attrs;
            for (const auto& x : c.attributes) attrs += (attrs.empty() ? "" : ",") + x.name + ":" + type_word(x.type);
            std::printf("%s\t%s\t%s\n", escape(c.name).c_str(), escape(c.parent).c_str(), attrs.c_str());
        }
        return 0;
    }
    if (cmd == "define-class" || cmd == "remove-class") {
        if (rest.empty()) return usage(cmd + " needs a class name");
        Message rq, rp;
        rq.op = cmd == "define-class" ? Op::DefineClass : Op::RemoveClass;
        rq.class_name = rest[0];
        for (size_t k = 1; k < rest.size(); ++k) {
            if (rest[k] == "--parent" && k + 1 < rest.size()) {
                rq.text = rest[++k];
                continue;
            }
            const auto c = rest[k].find(':');
            const std::string tw = c == std::string::npos ? "" : rest[k].substr(c + 1);
            // A word without a colon gives an empty type word and so -1, which is refused below.
            // "size:int" gives the name "size" and type 1.
            const int type = tw == "text" ? 0 : tw == "int" ? 1 : tw == "uuid" ? 10 : -1;
            if (type < 0 || cmd == "remove-class") return usage("'" + rest[k] + "' is not ATTR:text|int|uuid");
            // The value is null and serves only to carry the type: a class definition has
            // attribute names and types but no contents.
            rq.record.push_back({rest[k].substr(0, c), wv::Value{type, true, {}}});
        }
        if (t.call(rq, &rp, cmd.c_str())) return 1;
        return rp.answer ? t.fail(cmd.c_str(), rp.answer) : 0;
    }
    if (cmd == "list" || cmd == "delete") {
        if (rest.empty()) return usage(cmd + " needs a class");
        std::vector<wv::Field> crit;
        // With no ATTR=VALUE words the criteria stay empty, so nothing narrows the request: list
        // shows the whole class, and delete asks for the whole class to be deleted.
        if (!t.fields(rest[0], {rest.begin() + 1, rest.end()}, &crit)) return 1;
        if (cmd == "delete") {
            Message rq, rp;
            rq.op = Op::Delete;
            rq.class_name = rest[0];
            rq.criteria = crit;
            if (t.call(rq, &rp, "delete")) return 1;
            if (rp.answer) return t.fail("delete", rp.answer);
            std::printf("%u\n", rp.count);
            return 0;
        }
        std::vector<wv::Object> rows;
        if (int r = t.query(rest[0], crit, &rows)) return r;
        for (const auto& o : rows)
            std::printf("%s\t%s\t%s\t%s\n", wv::uuid_text(o.uuid).c_str(), escape(o.class_name).c_str(),
                        attribute_text(o, "name").c_str(), attribute_text(o, "label").c_str());
        return 0;
    }
    if (cmd == "show" || cmd == "links") {
        wv::Uuid u{};
        if (rest.size() != 1 || !wv::parse_uuid(rest[0], &u)) return usage(cmd + " needs one UUID");
        std::vector<wv::Object> all;
        // A query needs a class name and a bare UUID does not tell the class, so all objects are
        // read and searched here. The cost grows with the repository, not with the answer.
        if (int r = t.everything(&all)) return r;
        for (const auto& o : all) {
            if (cmd == "show" && o.uuid == u)
                for (const auto& f : o.fields)
                    std::printf("%s\t%s\t%s\n", f.name.c_str(), type_word(f.value.type), value_text(f.value).c_str());
            if (cmd == "links" && rwd::equal_no_case(o.class_name, "Inclusion")) {
                const wv::Value* p = o.find("parent_uuid");
                const wv::Value* c = o.find("child_uuid");
                if ((p && !p->null && p->as_uuid() == u) || (c && !c->null && c->as_uuid() == u))
                    std::printf("%s\t%s\t%s\n", wv::uuid_text(o.uuid).c_str(), p ? value_text(*p).c_str() : "-",
                                c ? value_text(*c).c_str() : "-");
            }
        }
        return 0;
    }
    if (cmd == "tree") {
        wv::Uuid u{};
        if (rest.size() != 1 || !wv::parse_uuid(rest[0], &u)) return usage("tree needs one UUID");
        std::vector<wv::Object> all;
        if (int r = t.everything(&all)) return r;
        return print_tree(all, u);
    }
    if (cmd == "watch") return watch(t, rest);
    if (cmd == "create") {
        if (rest.empty()) return usage("create needs a class");
        std::vector<wv::Field> rec;
        if (!t.fields(rest[0], {rest.begin() + 1, rest.end()}, &rec)) return 1;
        // The connection in `t` served only to load the classes and type the fields; the creation
        // itself runs over a second connection that the library opens to the same machine.
        return create_through_api(t.machine, rest[0], rec);
    }
    if (cmd == "update") {
        wv::Uuid u{};
        if (rest.size() < 3 || !wv::parse_uuid(rest[1], &u)) return usage("update CLASS UUID ATTR=VALUE ...");
        Message rq, rp;
        rq.op = Op::Update;
        rq.class_name = rest[0];
        // The object is picked by its UUID alone, while the class name decides which attributes
        // fields() accepts and how it types them.
        rq.criteria.push_back({"uuid", wv::Value::uuid(u)});
        if (!t.fields(rest[0], {rest.begin() + 2, rest.end()}, &rq.record)) return 1;
        if (t.call(rq, &rp, "update")) return 1;
        if (rp.answer) return t.fail("update", rp.answer);
        std::printf("%u\n", rp.count);
        return 0;
    }
    if (cmd == "seed") {
        if (rest.size() != 1) return usage("seed needs one file");
        std::ifstream in(rest[0], std::ios::binary);
        if (!in) return t.fail("seed", 10, "cannot read " + rest[0]);
        Message rq, rp;
        rq.op = Op::Seed;
        rq.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        rq.text2 = rest[0];
        // Calls the client directly, not through Tool::call, because silence means something else
        // here: the daemon may still be working on the seed, so the message must not claim that it
        // failed.
        if (t.client->call(std::move(rq), &rp) != 0)
            return t.fail("seed", 5,
                          "no answer within " + std::to_string(seed_wait_ms / 1000) +
                              " s: the connection broke, or the daemon still works on the seed, which it commits "
                              "whole or not at all; 'wvrepo check' shows what the repository holds");
        if (rp.answer) {
            std::fprintf(stderr, "wvrepo: %s\n", rp.text.c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "export") {
        if (rest.size() != 1) return usage("export needs one file");
        std::vector<wv::Object> all;
        if (int r = t.everything(&all)) return r;
        // Opened only after everything has been read, because opening empties an existing file; a
        // failed query leaves an earlier export as it was.
        std::ofstream out(rest[0], std::ios::binary);
        out << wv::export_text(t.classes, std::move(all));
        return out ? 0 : t.fail("export", 10, "cannot write " + rest[0]);
    }
    if (cmd == "check") {
        std::vector<wv::Object> all;
        if (int r = t.everything(&all)) return r;
        std::map<wv::Uuid, const wv::Object*> by_uuid;
        for (const auto& o : all) by_uuid[o.uuid] = &o;
        int faults = 0;
        std::set<std::pair<wv::Uuid, wv::Uuid>> seen;
        std::map<wv::Uuid, int> unispace_parents, view_links;
        for (const auto& o : all) {
            if (!rwd::equal_no_case(o.class_name, "Inclusion")) continue;
            const wv::Value* p = o.find("parent_uuid");
            const wv::Value* c = o.find("child_uuid");
            const std::string id = wv::uuid_text(o.uuid);
            // Without a child there is nothing to look up or count, so the link yields this one
            // fault and is skipped. A missing parent does not skip the link: its child is still
            // checked, and one link can add several faults.
            if (!c || c->null) {
                std::printf("link %s\tno child_uuid\n", id.c_str());
                ++faults;
                continue;
            }
            const bool has_parent = p && !p->null && by_uuid.count(p->as_uuid());
            if (!has_parent) std::printf("link %s\tparent missing\n", id.c_str()), ++faults;
            if (!by_uuid.count(c->as_uuid())) std::printf("link %s\tchild missing\n", id.c_str()), ++faults;
            if (p && !p->null && !seen.insert({p->as_uuid(), c->as_uuid()}).second)
                std::printf("link %s\tsame parent and child as another link\n", id.c_str()), ++faults;
            // Only links whose parent object exists are counted. They are counted per link, so two
            // links from the same Unispace to one server are reported as a repeated pair and again
            // as "2 Unispace parents".
            if (has_parent) {
                const std::string& pc = by_uuid[p->as_uuid()]->class_name;
                if (rwd::equal_no_case(pc, "Unispace")) unispace_parents[c->as_uuid()]++;
                if (rwd::equal_no_case(pc, "BusinessView")) view_links[c->as_uuid()]++;
            }
        }
        for (const auto& o : all) {
            if (!rwd::equal_no_case(o.class_name, "Orvik_Rackwarden")) continue;
            const std::string id = wv::uuid_text(o.uuid);
            // Reading through [] adds a 0 for a server that no link names, so servers without
            // links are reported too. Exactly one Unispace parent is required, whereas any number
            // of business-view links above 0 will do.
            if (unispace_parents[o.uuid] != 1)
                std::printf("server %s\t%d Unispace parents\n", id.c_str(), unispace_parents[o.uuid]), ++faults;
            if (view_links[o.uuid] == 0) std::printf("server %s\tno business-view link\n", id.c_str()), ++faults;
        }
        return faults ? 1 : 0;
    }
    // fault
    std::string words;
    // This part runs for whatever no branch above has returned from, which is "fault" alone as
    // long as each other name in `known` has its branch. The words are joined by single blanks
    // into one text, and the daemon interprets them.
    for (const auto& w : rest) words += (words.empty() ? "" : " ") + w;
    Message rq, rp;
    rq.op = Op::Fault;
    rq.text = words;
    if (t.call(rq, &rp, "fault")) return 1;
    std::fputs(rp.text.c_str(), stdout);
    return rp.answer ? t.fail("fault", rp.answer, rp.text) : 0;
}

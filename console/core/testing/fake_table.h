// The answer table of the test double of IKdxCore (FakeKdxCore.so): what each item's ids read, the
// scripted failures, and the switches. The text form, one entry a line, fields separated by tabs:
//
//   PATH<TAB>ID<TAB>TEXT             id ID of the item PATH reads TEXT (written back by SetAttributes)
//   PATH<TAB>ID<TAB>!0xHRESULT       reading or writing that id fails with HRESULT
//   !language<TAB>TEXT               the node's DMI language (default "en|US|iso8859-1")
//   !lose-after<TAB>N                the Nth call (counted from 1 over every object of the process)
//                                    finds the connection lost; 0 never
//   !fail-next-write<TAB>0xHRESULT   the next SetAttributes answers HRESULT and writes nothing
//   !extra-value<TAB>PATH<TAB>TEXT   each GetAttributes of PATH that succeeds answers TEXT after the
//                                    values asked for (one value more than ids: a core out of step)
//   !delay-enumeration<TAB>MS        each EnumerateInstance first sleeps MS ms of the process clock
//                                    (a slow server; other calls go on meanwhile)
//   # ...                            a comment; empty lines are skipped
//
// The enumerations answer from list lines, one line an element, in the order they stand:
//
//   ROWS<TAB>PATH<TAB>CLASS<TAB>ROWPATH<TAB>NAME    a row of the group of CLASS under PATH:
//                                    EnumerateInstance lists (ROWPATH, NAME); GetRowAttributes walks
//                                    the rows, reading each row path's ids from the entries above
//   GROUPS<TAB>PATH<TAB>CLASS<TAB>NAME<TAB>GROUPPATH   a group EnumerateGroups of PATH lists
//   COMPONENTS<TAB>PATH<TAB>STRID<TAB>NAME<TAB>COMPPATH  a component EnumerateComponent of PATH and
//                                    the string STRID lists (its answer's name is NAME)
//   SERVERS<TAB>PATH<TAB>COMPID<TAB>VISIBLE<TAB>NAME   a chassis BuildXHWBServerList of PATH lists
//   HVN<TAB>PATH<TAB>HVNPATH         an alert-action path GetHVNPaths of the item PATH gives
//
// A list line that stops after its key (ROWS PATH CLASS, GROUPS PATH, COMPONENTS PATH STRID NAME,
// SERVERS PATH, HVN PATH) makes the list known and empty; one whose first field after the key is
// !0xHRESULT makes the call fail with HRESULT. A list no line names answers as the class does for
// what does not exist: E_INVALIDARG (ROWS through EnumerateInstance), S_OK and nothing written
// (ROWS through GetRowAttributes), E_FAIL (the others).
//
// A path named by no entry line has no adapter (E_FAIL); an id the path's lines do not name is not
// mapped (E_KDX_NOT_HANDLED).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct KdxFakeEntry {
    std::string text;
    int32_t failure = 0;  // a failing HRESULT, or 0 for a value
};

// One enumeration's answer: its elements (the fields after the key) in order, or a failure.
struct KdxFakeList {
    std::vector<std::vector<std::string>> rows;
    std::string name;     // COMPONENTS: the display name
    int32_t failure = 0;  // a failing HRESULT, or 0
};

struct KdxFakeTable {
    std::map<std::pair<std::string, int>, KdxFakeEntry> values;
    // By KdxFakeListKey of the kind and the key fields.
    std::map<std::string, KdxFakeList> lists;
    std::set<std::string> paths;
    std::string language = "en|US|iso8859-1";
    unsigned loseAfter = 0;
    int32_t failNextWrite = 0;
    unsigned enumerationDelayMs = 0;
    // !extra-value PATH TEXT: by path, the value answered after those asked for.
    std::map<std::string, std::string> extraValues;
    // !hold-row N FILE: the Nth GetRowAttributes call (from 1) waits until FILE (a host path) exists,
    // on the events of its folder, at most one minute (then E_FAIL).
    unsigned holdRow = 0;
    std::string holdFile;
};

// Parses the text form; false (with the line's number and what is wrong in *error) for a line that
// is none of the forms above: the table is then left as the lines before it made it.
bool ParseKdxFakeTable(std::string_view text, KdxFakeTable& table, std::string* error);

// The key of a list in KdxFakeTable::lists: the kind ("ROWS", "GROUPS", "COMPONENTS", "SERVERS",
// "HVN") and its key fields (PATH, and CLASS or STRID), joined by tabs.
std::string KdxFakeListKey(std::string_view kind, std::string_view path, std::string_view arg = {});

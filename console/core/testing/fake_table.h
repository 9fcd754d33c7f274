// The answer table of the test double of IKdxCore (FakeKdxCore.so): what each item's ids read, the
// scripted failures, and the switches. The text form, one entry a line, fields separated by tabs:
//
//   PATH<TAB>ID<TAB>TEXT             id ID of the item PATH reads TEXT (written back by SetAttributes)
//   PATH<TAB>ID<TAB>!0xHRESULT       reading or writing that id fails with HRESULT
//   !language<TAB>TEXT               the node's DMI language (default "en|US|iso8859-1")
//   !lose-after<TAB>N                the Nth call (counted from 1 over every object of the process)
//                                    finds the connection lost; 0 never
//   !fail-next-write<TAB>0xHRESULT   the next SetAttributes answers HRESULT and writes nothing
//   # ...                            a comment; empty lines are skipped
//
// A path named by no line has no adapter (E_FAIL); an id the path's lines do not name is not mapped
// (E_KDX_NOT_HANDLED).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

struct KdxFakeEntry {
    std::string text;
    int32_t failure = 0;  // a failing HRESULT, or 0 for a value
};

struct KdxFakeTable {
    std::map<std::pair<std::string, int>, KdxFakeEntry> values;
    std::set<std::string> paths;
    std::string language = "en|US|iso8859-1";
    unsigned loseAfter = 0;
    int32_t failNextWrite = 0;
};

// Parses the text form; false (with the line's number and what is wrong in *error) for a line that
// is none of the forms above: the table is then left as the lines before it made it.
bool ParseKdxFakeTable(std::string_view text, KdxFakeTable& table, std::string* error);

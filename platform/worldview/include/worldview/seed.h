// The seed format: class definitions, objects and links, one per line, in one transaction.
//
//   # a comment; blank lines are skipped
//   class NAME PARENT|- [ATTR:text|int|uuid ...]
//   object @TAG CLASS [ATTR=VALUE ...]
//   link @PARENT @CHILD [ATTR=VALUE ...]         (an Inclusion object naming both, with their classes)
//
// VALUE is a word or a double-quoted text with \" \\ \t \n escapes; an integer attribute takes a
// decimal number, a UUID attribute a UUID text or @TAG of an object above it. `uuid=` may give an
// object its UUID; otherwise it gets a new one. Class definitions that exist already with the same
// parent are skipped, so a classes file may be seeded twice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "worldview/store.h"

namespace rwd::worldview {

// Applies `text` to the store in one transaction: 0, or the store's answer (or 10 for a malformed
// line) with *reason "FILE:LINE: reason" and nothing written.
int seed_store(Store& store, std::string_view file_name, std::string_view text, std::string* reason,
               std::vector<Change>* changes);

// Every class and object of the store in the seed format, each object with its own UUID (links are
// the Inclusion objects, written as objects), so that seeding it into an empty store gives the same store.
std::string export_store(Store& store);
// The same text from a list of classes and objects (the objects' creation sequences order them).
std::string export_text(const std::vector<ClassInfo>& classes, std::vector<Object> objects);

// Splits a seed line into words (quotes and escapes resolved). False for an unterminated quote, a bad
// escape or a NUL byte.
bool seed_words(std::string_view line, std::vector<std::string>* words);

}  // namespace rwd::worldview

// Menu data handed over in memory (LoadMenuIndirect): the module's compact menu form, whose length
// is not passed along. Kept out of base/resource.h so that only the menu code depends on it.
#pragma once
#include <cstddef>
#include <optional>

#include "base/resource.h"

namespace rwd::base {

// Reads compact menu data from `data` as far as its own structure goes (the version word, the item
// count and each item with its sub-items), never more than `limit` bytes; nullopt for data that is
// damaged or longer than `limit`. *used, when given, gets the bytes the menu took.
std::optional<MenuData> parse_menu_template(const BYTE* data, size_t limit, size_t* used = nullptr);

}  // namespace rwd::base

#pragma once
// The one rule on category names that every path creating or renaming a category keeps: two
// categories under the same parent (or two top-level ones) never share a name, in any letter case,
// since the pickers could not tell them apart. Duplicates already in the books are left as they are.
#include <cstdint>
#include <optional>
#include <string>

#include "store/books_database.h"

namespace kebro::accounts {

// The refusal to give a category `name` under `parentId` (none: top level), naming the sibling that
// has it; none when the name is free. `exceptId` is the category being renamed, which may keep its
// own name. Names compare trimmed and Unicode lower-cased.
std::optional<std::string> siblingNameClash(store::BooksDatabase& database, const std::string& name,
                                            std::optional<std::int64_t> parentId,
                                            std::optional<std::int64_t> exceptId = std::nullopt);

}  // namespace kebro::accounts

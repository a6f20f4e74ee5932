/*
 * Lowers only the searched text before a plain substring search, so a query with capitals left in
 * it finds nothing.
 */
#include "widgets/searchable_dropdown_model.h"

#include <glib.h>

#include "platform/text.h"

namespace kebro::widgets {

std::string lowerCaseText(std::string_view text) { return text::lowerCase(text); }

bool matchesSearch(std::string_view text, std::string_view lowerQuery) {
    if (lowerQuery.empty()) return true;
    return lowerCaseText(text).find(lowerQuery) != std::string::npos;
}

}  // namespace kebro::widgets

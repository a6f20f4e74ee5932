#include "shell/parts/searchable_dropdown_model.h"

#include <glib.h>

namespace kebro::shell {

std::string lowerCaseText(std::string_view text) {
    // Invalid UTF-8 cannot be folded by GLib; compare it byte-wise instead of dropping the entry.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(folded);
    g_free(folded);
    return out;
}

bool matchesSearch(std::string_view text, std::string_view lowerQuery) {
    if (lowerQuery.empty()) return true;
    return lowerCaseText(text).find(lowerQuery) != std::string::npos;
}

}  // namespace kebro::shell

#pragma once
// Text helpers that follow Unicode rather than the C locale: SQL's LOWER and <cctype> fold and trim
// ASCII only, and the program compares names, payees and typed passwords that may not be ASCII.
#include <string>
#include <string_view>
#include <vector>

namespace kebro::text {

// `text` without Unicode white space at either end. Text that is not valid UTF-8 loses only ASCII
// white space, so nothing of it is dropped or mangled.
std::string trimWhitespace(std::string_view text);
// The same, as a view into `text`.
std::string_view trimmedWhitespace(std::string_view text);

// `text` in Unicode lower case. Text that is not valid UTF-8 comes back unchanged, so a comparison
// falls back to bytes instead of losing the entry.
std::string lowerCase(std::string_view text);

// Lines split at LF, CR LF or a lone CR; a break at the very end adds no empty line.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace kebro::text

#pragma once
// Folder platform: errors, log, tasks, providers, SQL, paths, formats, HTTP, zip; includes no other folder.
// Pieces of outside input quoted inside a message the user reads (a toast, a dialog, a log line).
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace kebro {

// `text` as a message quotes it: whole when it has at most `maxChars` characters, otherwise its
// first `maxChars` characters followed by "…", so a field of a megabyte never becomes a megabyte of
// toast. Characters are counted as UTF-8 code points and a cut never splits one.
std::string clipForMessage(std::string_view text, std::size_t maxChars = 40);

// A failure's own words, for a message that gives its own lead-in ("Failed to read …: " + this).
std::string messageOf(const std::exception& e);

}  // namespace kebro

#pragma once
// Reading outside statement files and texts: dropped, picked or pasted paths are read only when they
// name a regular file under a size cap (a FIFO or a device would hang the read), without blocking
// the main loop; the bytes are taken as UTF-16 (with a byte-order mark, or without one when their
// zero bytes show it), else as UTF-8, else as Windows-1252, in which OFX 1.02 files and many exports
// are written.
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace kebro::intake {

inline constexpr std::size_t kStatementFileCap = 256u * 1024u * 1024u;

// Whether `path` names an existing regular file (links followed).
bool isRegularFile(const std::string& path);

// The file's text. Throws kebro::Error when it is no regular file, is larger than `cap` or cannot
// be read.
Task<std::string> readStatementFile(std::string path, std::size_t cap = kStatementFileCap);
// The same file's bytes as they are.
Task<std::string> readStatementBytes(std::string path, std::size_t cap = kStatementFileCap);

// `bytes` as UTF-8: UTF-16 converted (a text without byte-order mark is UTF-16 when its zero bytes
// fall on every other position); bytes that are UTF-8 once their zero bytes are set aside as they
// are, without those zero bytes; anything else converted from Windows-1252.
std::string decodeStatementBytes(std::string_view bytes);

// The path a pasted text names: a file:// URI turned into a local path; a text between double or
// single quotes without them; else the text itself.
std::string pastedPath(const std::string& trimmedText);

// What a statement screen tells of a failure: the failure's own words, as the sentence it ends
// ("Failed to parse statement from X: ...") already says what it is.
std::string statementFailureText(const std::exception& e);

// The last "/"-separated segment of a path, or `fallback` when it has none.
std::string lastPathSegment(const std::string& path, const std::string& fallback);

// The clipboard's text, or none when it holds none.
Task<std::optional<std::string>> readClipboardText(Gtk::Widget* context);

}  // namespace kebro::intake

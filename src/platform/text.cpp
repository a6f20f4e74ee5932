/*
 * Trims, lower-cases and splits UTF-8 text, leaving Unicode rules to GLib. GLib's decoding calls
 * assume valid input, so trimming and lower-casing validate first and fall back to plain byte
 * handling. trimmedWhitespace and splitLines return views into the caller's buffer, which must
 * outlive them.
 */
#include "platform/text.h"

#include <glib.h>

namespace kebro::text {

std::string trimWhitespace(std::string_view text) { return std::string(trimmedWhitespace(text)); }

std::string_view trimmedWhitespace(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    // Ends that are ASCII and no blank need no look at what lies between.
    const auto plain = [&](char c) { return static_cast<unsigned char>(c) < 0x80 && blanks.find(c) == std::string_view::npos; };
    if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        const auto first = text.find_first_not_of(blanks);
        if (first == std::string_view::npos) return {};
        // A non-blank byte exists by now, so the second search cannot fail: "  ab " gives first 2,
        // last 3 and length 2.
        return text.substr(first, text.find_last_not_of(blanks) - first + 1);
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* first = begin;
    while (first < end && g_unichar_isspace(g_utf8_get_char(first))) first = g_utf8_next_char(first);
    const char* last = end;
    // For text that is all white space `first` has reached the end, so this loop never runs and
    // the result is empty.
    while (last > first) {
        const char* previous = g_utf8_prev_char(last);
        if (!g_unichar_isspace(g_utf8_get_char(previous))) break;
        last = previous;
    }
    return text.substr(static_cast<std::size_t>(first - begin), static_cast<std::size_t>(last - first));
}

std::string lowerCase(std::string_view text) {
    // ASCII text, by far the most common, needs neither validation nor GLib's allocation.
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
    gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    // Validation with a length rejects embedded NUL bytes, so reading up to the terminator loses
    // nothing. The result may differ in byte length from the input.
    std::string out(folded);
    g_free(folded);
    return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // Steps over the LF of a CR LF pair, so "a\r\nb" gives two lines, while "a\n\nb" keeps its
        // empty middle one.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace kebro::text

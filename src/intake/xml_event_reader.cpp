/*
 * Cuts a buffer into whole runs of text and whole pieces of markup, checks each and reports it to
 * the handler at once. The read loop asks markupEnd where a piece stops, and readMarkup passes it
 * on by its opening characters. The stack in openNames_ and openEnds_ ties the steps together:
 * start tags push, end tags must match the top, and an empty stack means outside the document
 * element. That stack, offset_ and rootSeen_ carry over between calls and are not reset, so a
 * reader serves one document. Views given to the handler point into the buffer or decoded_ and
 * hold only during the call.
 */
#include "intake/xml_event_reader.h"

#include <cstdint>

#include "platform/error.h"

namespace kebro::intake {
namespace {

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes from 0x80 up pass without being decoded, so a name in UTF-8 may hold letters of other
// scripts.
bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The length of the name starting at `at`; 0 when none starts there.
std::size_t nameLength(std::string_view text, std::size_t at) {
    if (at >= text.size() || !isNameStart(text[at])) return 0;
    std::size_t end = at + 1;
    while (end < text.size() && isNameChar(text[end])) ++end;
    return end - at;
}

// Expects a code characterReference has accepted, so no surrogate and nothing above 0x10FFFF. For
// 0x20AC the third branch writes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The code point of a character reference "&#...;" at the start of `text` and its length; a
// reference that names no character is none.
std::pair<std::uint32_t, std::size_t> characterReference(std::string_view text) {
    if (text.size() < 4 || text[1] != '#') return {0, 0};
    const bool hex = text[2] == 'x';
    std::size_t at = hex ? 3 : 2;
    std::uint32_t code = 0;
    const std::size_t first = at;
    // Eight digits at most keep `code` within 32 bits even in hexadecimal; a ninth digit stands
    // where ";" is required and the reference is refused. "&#x20AC;" stops at index 7 and gives
    // 0x20AC with length 8.
    for (; at < text.size() && at - first < 8; ++at) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (at == first || at >= text.size() || text[at] != ';') return {0, 0};
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
    return {code, at + 1};
}

}  // namespace

void XmlEventReader::fail(const std::string& what, std::size_t at) const {
    throw Error("XmlParserException: " + what + " at offset " + std::to_string(offset_ + at));
}

std::size_t XmlEventReader::read(std::string_view buffer, bool last) {
    std::size_t at = 0;
    while (at < buffer.size()) {
        if (buffer[at] != '<') {
            std::size_t lt = buffer.find('<', at);
            if (lt == std::string_view::npos) {
                // Text is held back until its closing "<" is in the buffer, so that an entity such
                // as "&amp;" or a "\r\n" pair is not split between two calls.
                if (!last) break;
                lt = buffer.size();
            }
            readText(buffer.substr(at, lt - at), at, false);
            at = lt;
            continue;
        }
        const std::size_t end = markupEnd(buffer, at, last);
        if (end == std::string_view::npos) {
            if (!last) break;
            fail("Unexpected end of the document in a tag", at);
        }
        readMarkup(buffer.substr(at, end - at), at);
        at = end;
    }
    if (last) {
        if (!openEnds_.empty()) fail("Start-end tags mismatch", at);
        if (!rootSeen_) fail("No document element found", at);
    }
    // Moved on only at the end, because fail() adds positions in this buffer to it. For "<a>hi"
    // without `last`, 3 bytes are taken and "hi" must be handed over again.
    offset_ += at;
    return at;
}

std::size_t XmlEventReader::markupEnd(std::string_view buffer, std::size_t at, bool last) const {
    const std::string_view rest = buffer.substr(at);
    const auto through = [&](std::string_view close, std::size_t from) -> std::size_t {
        const std::size_t end = rest.find(close, from);
        return end == std::string_view::npos ? end : at + end + close.size();
    };
    // Too little text to tell a comment from a section or a declaration: wait for more.
    if (!last && rest.size() < 9 && rest.starts_with("<!")) return std::string_view::npos;
    // The search starts behind the opening characters, so the dashes of "<!-->" cannot serve as
    // both opening and close.
    if (rest.starts_with("<!--")) return through("-->", 4);
    if (rest.starts_with("<![CDATA[")) return through("]]>", 9);
    if (rest.starts_with("<?")) return through("?>", 2);
    // A tag, or a declaration with its internal subset in brackets: ">" outside quotes and brackets.
    char quote = 0;
    // Brackets count only in "<!" markup. In "<!DOCTYPE a [<!ELEMENT b ANY>]>" the first ">" lies
    // at depth 1 and is passed over; the last one ends the declaration.
    int brackets = 0;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' && rest[1] == '!') {
            ++brackets;
        } else if (c == ']' && brackets > 0) {
            --brackets;
        } else if (c == '>' && brackets == 0) {
            return at + i + 1;
        }
    }
    return std::string_view::npos;
}

void XmlEventReader::readMarkup(std::string_view markup, std::size_t at) {
    if (markup.starts_with("<![CDATA[")) {
        // Refused here even when blank, whereas readText lets plain blanks pass outside the
        // document element.
        if (openEnds_.empty()) fail("Character data outside the document element", at);
        // Drops 9 opening and 3 closing characters: the 15 of "<![CDATA[x<y]]>" leave "x<y".
        readText(markup.substr(9, markup.size() - 12), at, true);
    } else if (markup.starts_with("<!--") || markup.starts_with("<?")) {
        // Passed over; "<?" needs a target name.
        if (markup.starts_with("<?") && nameLength(markup, 2) == 0) fail("Error parsing document declaration/processing instruction", at);
    } else if (markup.starts_with("<!DOCTYPE")) {
        if (rootSeen_) fail("Error parsing document type declaration", at);
    } else if (markup.starts_with("</")) {
        readEndTag(markup, at);
    } else {
        // Any other "<!" markup lands here too and fails, as "!" starts no name.
        readStartTag(markup, at);
    }
}

// Relies on markupEnd having ended `markup` with ">". That character is no blank, name character,
// "=" or quote, so the scans below stop on it and the unchecked markup[i] stays in range.
void XmlEventReader::readStartTag(std::string_view markup, std::size_t at) {
    const std::size_t nameLen = nameLength(markup, 1);
    if (nameLen == 0) fail("Unrecognized tag", at);
    const std::string_view name = markup.substr(1, nameLen);
    // Attributes: blank, name, "=", quoted value, until ">" or "/>".
    std::size_t i = 1 + nameLen;
    bool selfClosing = false;
    while (true) {
        const bool blank = i < markup.size() && isXmlSpace(markup[i]);
        while (i < markup.size() && isXmlSpace(markup[i])) ++i;
        if (markup[i] == '>') break;
        // The slash must stand directly before ">": "<a/>" passes with 2 + 2 == 4, "<a/ >" is
        // refused.
        if (markup[i] == '/' && i + 2 == markup.size()) {
            selfClosing = true;
            break;
        }
        // Without a blank before it an attribute is refused, as in a="1"b="2".
        const std::size_t attrLen = blank ? nameLength(markup, i) : 0;
        if (attrLen == 0) fail("Error parsing start element tag", at + i);
        i += attrLen;
        while (i < markup.size() && isXmlSpace(markup[i])) ++i;
        if (markup[i] != '=') fail("Error parsing attribute", at + i);
        ++i;
        while (i < markup.size() && isXmlSpace(markup[i])) ++i;
        const char quote = markup[i];
        if (quote != '"' && quote != '\'') fail("Error parsing attribute", at + i);
        const std::size_t close = markup.find(quote, i + 1);
        if (close == std::string_view::npos) fail("Error parsing attribute", at + i);
        i = close + 1;
    }
    if (openEnds_.empty()) {
        if (rootSeen_) fail("expected exactly one document element", at);
        rootSeen_ = true;
    }
    handler_.openElement(name);
    // Never pushed on the stack, so a document that is just "<a/>" ends with nothing open.
    if (selfClosing) {
        handler_.closeElement();
        return;
    }
    openNames_.append(name);
    openEnds_.push_back(openNames_.size());
}

void XmlEventReader::readEndTag(std::string_view markup, std::size_t at) {
    const std::size_t nameLen = nameLength(markup, 2);
    std::size_t i = 2 + nameLen;
    while (i < markup.size() && isXmlSpace(markup[i])) ++i;
    if (nameLen == 0 || i + 1 != markup.size()) fail("Error parsing end element tag", at);
    if (openEnds_.empty()) fail("Start-end tags mismatch", at);
    // The innermost name begins where its parent's ends. With "ofx" and "bank" open, openNames_ is
    // "ofxbank" and openEnds_ is {3, 7}; begin is 3, and "bank" is compared, then cut off.
    const std::size_t begin = openEnds_.size() > 1 ? openEnds_[openEnds_.size() - 2] : 0;
    if (std::string_view(openNames_).substr(begin) != markup.substr(2, nameLen)) fail("Start-end tags mismatch", at);
    openNames_.resize(begin);
    openEnds_.pop_back();
    handler_.closeElement();
}

// `verbatim` marks a character data section: "&" stays as it is there, but line ends are still
// turned into "\n".
void XmlEventReader::readText(std::string_view text, std::size_t at, bool verbatim) {
    if (openEnds_.empty()) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!isXmlSpace(text[i])) fail("text outside the document element", at + i);
        return;
    }
    if (text.empty()) return;
    // Text that needs no change goes on as a view of the buffer, without a copy.
    if (text.find_first_of(verbatim ? "\r" : "&\r") == std::string_view::npos) {
        handler_.text(text);
        return;
    }
    decoded_.clear();
    // One pass, and what is written is not read again: "&amp;lt;" becomes "&lt;" and not "<".
    // Likewise a "\r" from "&#13;" stays a "\r".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            decoded_.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        if (c != '&' || verbatim) {
            decoded_.push_back(c);
            continue;
        }
        const std::string_view rest = text.substr(i);
        static constexpr std::pair<std::string_view, char> kEntities[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool replaced = false;
        for (const auto& [entity, plain] : kEntities) {
            if (rest.starts_with(entity)) {
                decoded_.push_back(plain);
                // One less than the length, since the loop itself steps over the last character.
                i += entity.size() - 1;
                replaced = true;
                break;
            }
        }
        if (replaced) continue;
        if (const auto [code, length] = characterReference(rest); length != 0) {
            appendUtf8(decoded_, code);
            i += length - 1;
            continue;
        }
        // A lone "&" or an unknown reference: only the "&" is copied here, and the rest follows as
        // plain text.
        decoded_.push_back(c);
    }
    handler_.text(decoded_);
}

}  // namespace kebro::intake

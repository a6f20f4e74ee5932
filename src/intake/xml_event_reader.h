#pragma once
// Folder intake: a forward-only XML reader. The text, handed over in pieces, becomes a stream of
// element openings, texts and closings, checked for well-formedness as it goes and kept in no tree:
// a statement of a million entries then costs no node per tag, and the text can be made piece by
// piece and dropped as it is read.
//
// What it reads: elements and their attributes (checked, then passed over), the five predefined
// entities and character references (any other "&name;" is left as written), character data
// sections (their text as written), comments, processing instructions and a document type
// declaration (passed over). "\r\n" and a lone "\r" in text become "\n".
// What it does not do: it expands no entity a document type declares and reads nothing outside the
// text. It refuses, with an Error "XmlParserException: <what> at offset <n>", a closing tag that
// does not match, an element left open, a second document element, text outside the document
// element, and a tag, comment, section or instruction it cannot read.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kebro::intake {

class XmlEventHandler {
public:
    virtual ~XmlEventHandler() = default;
    // `name` as written, namespace prefix included.
    virtual void openElement(std::string_view name) = 0;
    // Decoded text of the innermost open element; one element's text may come in several pieces.
    virtual void text(std::string_view text) = 0;
    // The innermost open element ends (its closing tag matched it).
    virtual void closeElement() = 0;
};

class XmlEventReader {
public:
    explicit XmlEventReader(XmlEventHandler& handler) : handler_(handler) {}

    // Reads the whole constructs at the start of `buffer` and answers how many bytes they took; the
    // caller drops those and hands the rest over again with more text after it. With `last`, the
    // buffer holds all that is left of the document: everything is read and the document must be
    // complete.
    std::size_t read(std::string_view buffer, bool last);

private:
    // The end (one past ">") of the markup opening at `at`; npos while the buffer ends first.
    std::size_t markupEnd(std::string_view buffer, std::size_t at, bool last) const;
    void readMarkup(std::string_view markup, std::size_t at);
    void readStartTag(std::string_view markup, std::size_t at);
    void readEndTag(std::string_view markup, std::size_t at);
    void readText(std::string_view text, std::size_t at, bool verbatim);
    [[noreturn]] void fail(const std::string& what, std::size_t at) const;

    XmlEventHandler& handler_;
    // Bytes of the document read before the current buffer, for the offsets of errors.
    std::size_t offset_ = 0;
    // Names of the open elements, one after the other, and where each ends.
    std::string openNames_;
    std::vector<std::size_t> openEnds_;
    bool rootSeen_ = false;
    std::string decoded_;
};

}  // namespace kebro::intake

// The forward-only XML reader: the events of well-formed documents, whole and in pieces, and the
// documents it refuses.
#include "intake/xml_event_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/error.h"

namespace kebro::intake {
namespace {

// The events as one line: "<a>" for an opening, the text as it came, "</>" for a closing.
class Recorder final : public XmlEventHandler {
public:
    // Attributes never reach the handler, so the expected strings hold only the element's name.
    void openElement(std::string_view name) override { events += "<" + std::string(name) + ">"; }
    // Added without any mark, so a run of text reported in several calls looks the same as one
    // reported in a single call. The piecewise readings can be compared with the whole one only
    // because of this.
    void text(std::string_view text) override { events += text; }
    void closeElement() override { events += "</>"; }
    std::string events;
};

std::string readWhole(std::string_view document) {
    Recorder recorder;
    XmlEventReader(recorder).read(document, true);
    return recorder.events;
}

// The document handed over `size` bytes at a time, the unread rest kept as a caller keeps it.
std::string readInPieces(std::string_view document, std::size_t size) {
    Recorder recorder;
    XmlEventReader reader(recorder);
    std::string buffer;
    std::size_t at = 0;
    // The body runs at least once, so that an empty document is still read with the last flag set;
    // otherwise its refusal would never be seen.
    do {
        buffer += document.substr(at, size);
        at += size;
        // read() answers how many bytes it has used; those go, and the rest stays in front of the
        // next piece. Five bytes by two give at = 2, 4, 6, and only the third call is marked as
        // the last.
        buffer.erase(0, reader.read(buffer, at >= document.size()));
    } while (at < document.size());
    return recorder.events;
}

TEST(XmlEventReader, ReadsWellFormedDocumentsWholeAndInPieces) {
    // References that name no allowed character or known entity stay as written, and so does one
    // whose entity the DOCTYPE declares. Line ends become "\n", also where "\r\n" is cut between
    // two pieces.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<a>x</a>", "<a>x</>"},
        {"<?xml version=\"1.0\"?>\n<!-- c --><a b=\"1\" c='>'>x<b/>y</a>\n", "<a>x<b></>y</>"},
        {"<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", "<a>&e;</>"},
        {"<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x20AC;&#0;&nope;</a>", "<a><>&\"'A\xE2\x82\xAC&#0;&nope;</>"},
        {"<a><![CDATA[<b>&amp;</b>]]></a>", "<a><b>&amp;</b></>"},
        {"<a>1\r\n2\r3</a>", "<a>1\n2\n3</>"},
        {"<ofx:A><ofx:B>v</ofx:B ></ofx:A>", "<ofx:A><ofx:B>v</></>"},
        {"<a><?pi x?><!----></a>", "<a></>"},
        {"<a/><!---->", "<a></>"},
    };
    for (const auto& [document, events] : cases) {
        EXPECT_EQ(readWhole(document), events) << document;
        for (std::size_t size : {1, 2, 3, 7}) EXPECT_EQ(readInPieces(document, size), events) << document << " by " << size;
    }
}

TEST(XmlEventReader, RefusesWhatIsNotWellFormed) {
    // Each message is looked for as a part of the error's text. In the first case "<a><b>" takes
    // bytes 0 to 5, so the wrong closing tag starts at offset 6.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<a><b></a>", "Start-end tags mismatch at offset 6"},
        {"<a>", "Start-end tags mismatch"},
        {"</a>", "Start-end tags mismatch"},
        {"<a/><b/>", "expected exactly one document element"},
        {"x<a/>", "text outside the document element at offset 0"},
        {"<a/>x", "text outside the document element"},
        {"", "No document element found"},
        {"<!-- only -->", "No document element found"},
        {"<a>< b</a>", "Unrecognized tag"},
        {"<a>1 < 2</a>", "Unrecognized tag"},
        {"<a b></a>", "Error parsing attribute"},
        {"<a b=c></a>", "Error parsing attribute"},
        {"<a b=\"1\"c=\"2\"></a>", "Error parsing start element tag"},
        {"<a><!-- open</a>", "Unexpected end of the document"},
        {"<a><![CDATA[open</a>", "Unexpected end of the document"},
        {"<a></a", "Unexpected end of the document"},
        {"<a></a x>", "Error parsing end element tag"},
    };
    for (const auto& [document, message] : cases) {
        // The first size takes the document in one go, the second byte by byte. An offset must
        // come out the same both ways, so it counts from the start of the document and not of the
        // shrinking buffer.
        for (std::size_t size : {document.size() + 1, std::size_t{1}}) {
            try {
                readInPieces(document, size);
                ADD_FAILURE() << document << " was read";
            } catch (const Error& e) {
                EXPECT_TRUE(std::string_view(e.what()).starts_with("XmlParserException: ")) << e.what();
                EXPECT_NE(std::string_view(e.what()).find(message), std::string_view::npos) << document << ": " << e.what();
            }
        }
    }
}

// Random markup soup: read whole or a few bytes at a time, a text gives the same events or is
// refused both ways.
TEST(XmlEventReader, PiecesNeverChangeTheOutcomeOnRandomSoup) {
    const std::vector<std::string> parts{"<", ">", "</", "/>", "a", "b", " ", "\"", "'", "=", "&amp;", "&#65;", "&",
                                         "<!--", "-->", "<![CDATA[", "]]>", "<?x", "?>", "<!DOCTYPE a", "[", "]", "\r"};
    // The fixed seed and the plain remainders give the same documents on every run, so a failure
    // can be repeated.
    std::mt19937 random(42);
    // Each refusal becomes the same word: the two readings must agree that the text is refused,
    // but not on the message.
    const auto outcome = [](auto read) {
        try {
            return read();
        } catch (const Error&) {
            return std::string("refused");
        }
    };
    for (int round = 0; round < 3000; ++round) {
        std::string document = "<a>";
        const int length = static_cast<int>(random() % 20);
        for (int i = 0; i < length; ++i) document += parts[random() % parts.size()];
        // Without this, a document could be accepted only when the random parts happened to close
        // "a".
        if (random() % 2) document += "</a>";
        const std::string whole = outcome([&] { return readWhole(document); });
        for (std::size_t size : {1, 4}) EXPECT_EQ(outcome([&] { return readInPieces(document, size); }), whole) << document;
    }
}

}  // namespace
}  // namespace kebro::intake

#pragma once
// A small PDF writer on cairo's PDF surface and pangocairo, for documents laid out by absolute
// position: checks and printable reports. Units are PDF points (1/72 inch) from the page's top-left
// corner; mm() converts millimetres. Pages are written out as they are finished, so memory does not
// grow with the page count (only the embedded font subsets wait for the end).
//
// Fonts: a text style names a family ("Helvetica", "Courier"), which fontconfig resolves to the
// metric-compatible URW faces, or carries a TrueType font loaded from a file. Every font used is
// embedded.
//
// What it does not do: no links, outlines or metadata, no colour spaces beyond RGB, no images.
//
//   pdf::PdfDocument doc;
//   doc.beginPage(612, 792);
//   doc.drawText("Hello", {.size = 12, .weight = pdf::Weight::bold}, pdf::mm(15), pdf::mm(12));
//   doc.endPage();
//   std::string bytes = doc.finish();
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kebro::pdf {

inline constexpr double kPointsPerMm = 72.0 / 25.4;
inline constexpr double mm(double millimetres) { return millimetres * kPointsPerMm; }

// US Letter, in points.
inline constexpr double kLetterWidth = 612;
inline constexpr double kLetterHeight = 792;

struct Colour {
    double r = 0;
    double g = 0;
    double b = 0;
    // 0xRRGGBB
    static constexpr Colour hex(std::uint32_t rgb) {
        return Colour{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
    }
};
inline constexpr Colour kBlack{};

enum class Weight { regular, bold };
enum class Align { left, center, right };

struct Size {
    double width = 0;
    double height = 0;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

// A TrueType (or OpenType) font read from a file, usable in any number of documents.
class TrueTypeFont {
public:
    // Throws kebro::Error when the file cannot be read or holds no font.
    static std::shared_ptr<const TrueTypeFont> load(const std::string& path);
    ~TrueTypeFont();
    TrueTypeFont(const TrueTypeFont&) = delete;
    TrueTypeFont& operator=(const TrueTypeFont&) = delete;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit TrueTypeFont(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct TextStyle {
    std::string family = "Helvetica";
    double size = 10;
    Weight weight = Weight::regular;
    Colour colour = kBlack;
    // Extra space between the lines of a text with line breaks.
    double lineSpacing = 0;
    // When set, the text is drawn in this font (one line, no shaping) instead of the family.
    std::shared_ptr<const TrueTypeFont> font;
};

// One cell text of a table.
struct TableCell {
    std::string text;
};

// A table that flows down the page and continues on new pages, its header repeated there.
struct TableSpec {
    // Relative column widths; the table fills `width`.
    std::vector<double> columnWeights;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    TextStyle headerStyle{.size = 8, .weight = Weight::bold};
    TextStyle cellStyle{.size = 8};
    Align headerAlign = Align::center;
    // Per column; left when missing.
    std::vector<Align> cellAligns;
    std::optional<Colour> headerBackground;
    double padding = 5;
    // Rules around and between all cells; 0 draws none.
    double ruleWidth = 1;
    Colour ruleColour = kBlack;
};

class PdfDocument {
public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Starts a page of the given size (ending an open one first).
    void beginPage(double width = kLetterWidth, double height = kLetterHeight);
    // Writes the open page out.
    void endPage();
    bool pageOpen() const;
    int pageCount() const;
    Size pageSize() const;

    // The size a text takes: its widest line and the height of all its lines.
    Size measureText(const std::string& text, const TextStyle& style) const;
    // Draws `text` with the top of its first line at y. Within a box of `width` (0: the text's own
    // width) starting at x, lines are aligned as asked. Answers the text's size.
    Size drawText(const std::string& text, const TextStyle& style, double x, double y, double width = 0,
                  Align align = Align::left);

    // Everything drawn until popClip() is cut to `area` (nested clips intersect).
    void pushClip(const Rect& area);
    void popClip();

    void drawLine(double x1, double y1, double x2, double y2, double width, Colour colour = kBlack);
    void strokeRect(const Rect& rect, double lineWidth, Colour colour = kBlack, double radius = 0);
    void fillRect(const Rect& rect, Colour colour);

    // Draws a table from (x, y) with the given width. Before a row that would pass `bottomLimit`, it
    // calls `newPage` (which must begin a page) and goes on from the y it answers, header first.
    // Answers the y below the table.
    double drawTable(const TableSpec& table, double x, double y, double width, double bottomLimit,
                     const std::function<double()>& newPage);

    // Ends the open page and answers the whole file. A document without pages is still a valid
    // PDF file, with none.
    std::string finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kebro::pdf

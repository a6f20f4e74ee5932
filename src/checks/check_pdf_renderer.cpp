/*
 * Draws checks onto US Letter pages and returns the PDF as bytes. On plain paper it draws the
 * whole face, with payer, rules, signature lines and MICR line; on preprinted stock it leaves
 * those out and places only the variable data. The generate functions load the MICR font if needed
 * and call renderCheckPdf, which settles the layout, splits the checks into pages and hands each
 * page to a builder. Page builders work in millimetres and add the calibration offsets; the face
 * and stub builders convert to points, and the drawing helpers below them place their parts inside
 * one shared inner rectangle, with y growing downwards.
 */
#include "checks/check_pdf_renderer.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include <glibmm/ustring.h>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace kebro::checks {

using pdf::Align;
using pdf::Colour;
using pdf::mm;
using pdf::PdfDocument;
using pdf::Rect;
using pdf::Size;
using pdf::TextStyle;
using pdf::Weight;

namespace {

constexpr const char* kClass = "CheckPdfRenderer";

constexpr Colour kGrey424242 = Colour::hex(0x424242);
constexpr Colour kGrey616161 = Colour::hex(0x616161);
constexpr Colour kGrey757575 = Colour::hex(0x757575);
constexpr Colour kGreyBDBDBD = Colour::hex(0xBDBDBD);
constexpr Colour kGreyE0E0E0 = Colour::hex(0xE0E0E0);
constexpr Colour kGreyEEEEEE = Colour::hex(0xEEEEEE);

// Size of a check face and of a stub, in millimetres. From the left edge at 15 mm a box ends at
// 195 mm on a page 215.9 mm wide.
constexpr double kBoxWidthMm = 180;
constexpr double kBoxHeightMm = 80;
// The margins are in points, unlike the box size above: they are applied after mm() has converted
// the box.
constexpr double kFaceMargin = 12;
constexpr double kStubMargin = 10;

TextStyle style(double size, Weight weight = Weight::regular, Colour colour = pdf::kBlack) {
    return TextStyle{.size = size, .weight = weight, .colour = colour};
}

// Missing, empty and whitespace-only text all count as blank.
bool blank(const std::optional<std::string>& s) { return !s || text::trimWhitespace(*s).empty(); }

std::string trimmedOrEmpty(const std::optional<std::string>& s) { return s ? text::trimWhitespace(*s) : std::string(); }

// One font shared by the whole process. It is returned by reference so that loadMicrFont can fill
// it, and it stays null until a load succeeds.
MicrFont& cachedMicrFont() {
    static MicrFont font;
    return font;
}

// Draws a text box whose bottom edge is a rule; the text has `below` points of space under it.
void textOnRule(PdfDocument& doc, const std::string& s, const TextStyle& st, double x, double y, double width,
                double below, std::optional<double> ruleWidth, Colour ruleColour) {
    const Size size = doc.drawText(s, st, x, y);
    if (ruleWidth) {
        // The rule hangs from the measured text height, so it moves with the type size, and it
        // spans the given width rather than the width of the text.
        const double bottom = y + size.height + below;
        doc.drawLine(x, bottom, x + width, bottom, *ruleWidth, ruleColour);
    }
}

void drawPayerBlock(PdfDocument& doc, const CheckPrintData& check, const Rect& inner) {
    const TextStyle nameStyle = style(10, Weight::bold);
    const TextStyle addressStyle = style(8, Weight::regular, kGrey424242);
    const TextStyle bankStyle = style(9, Weight::bold, kGrey424242);
    const TextStyle bankAddressStyle = style(7.5, Weight::regular, kGrey616161);

    const std::string payer = check.payerName.value_or("");
    Size s = doc.drawText(payer, nameStyle, inner.x, inner.y);
    // The bank column starts 24 points right of the wider of payer name and address. With a name
    // of 90 points and an address of 140, it starts 164 points from the left edge of the inner
    // area.
    double columnWidth = s.width;
    if (!blank(check.payerAddress)) {
        columnWidth = std::max(columnWidth, doc.drawText(*check.payerAddress, addressStyle, inner.x, inner.y + s.height).width);
    }
    const double bankX = inner.x + columnWidth + 24;
    s = doc.drawText(check.bankName.value_or(""), bankStyle, bankX, inner.y);
    if (!blank(check.bankAddress)) doc.drawText(*check.bankAddress, bankAddressStyle, bankX, inner.y + s.height);
}

// Each line that is drawn pushes y down by its own height. On preprinted stock the number and the
// fractional code are skipped, so the date moves up to 4 points below the top.
void drawNumberAndDate(PdfDocument& doc, const CheckPrintData& check, bool plainPaper, const Rect& inner) {
    double y = inner.y;
    if (plainPaper && check.checkNumber) {
        y += doc.drawText("#" + *check.checkNumber, style(13, Weight::bold), inner.x, y, inner.width, Align::right).height;
    }
    if (plainPaper && !blank(check.fractionalCode)) {
        y += doc.drawText(*check.fractionalCode, style(7, Weight::regular, kGrey616161), inner.x, y, inner.width,
                          Align::right)
                 .height;
    }
    y += 4;
    doc.drawText("Date: " + format::formatUsDate(check.date), style(10), inner.x, y, inner.width, Align::right);
}

// The amount box at the right end of the payee row, sized to the amount.
Rect amountBox(const PdfDocument& doc, const CheckPrintData& check, const Rect& inner) {
    // Must use the same text and style as drawAmountBox, or the figure would no longer fit its
    // box.
    const Size s = doc.measureText(format::formatCents(check.amountCents), style(12, Weight::bold));
    // The text gets 8 points of room on each side and 4 above and below. The right edge is fixed,
    // so a larger amount grows to the left and takes space from the payee.
    return Rect{inner.right() - (s.width + 16), inner.y + mm(27), s.width + 16, s.height + 8};
}

// The payee in at most `width` points: smaller type down to 7 points first, then cut with "…".
std::pair<std::string, TextStyle> fittedPayee(const PdfDocument& doc, const std::string& payee, double width) {
    // Starts from the full size that drawPayeeRow also measures with, then goes down in half
    // points: 11, 10.5, 10 and so on to 7.
    TextStyle st = style(11, Weight::bold);
    while (st.size > 7 && doc.measureText(payee, st).width > width) st.size -= 0.5;
    if (doc.measureText(payee, st).width <= width) return {payee, st};
    // A ustring counts characters, not bytes, so each erase removes one whole UTF-8 character and
    // cannot leave half of one behind. If no room is left at all, the result is the "…" alone.
    Glib::ustring cut(payee);
    while (!cut.empty() && doc.measureText(std::string(cut) + "…", st).width > width) cut.erase(cut.size() - 1);
    return {std::string(cut) + "…", st};
}

void drawPayeeRow(PdfDocument& doc, const CheckPrintData& check, bool plainPaper, const Rect& inner) {
    const double top = inner.y + mm(28);
    const TextStyle labelStyle = style(9, Weight::bold);
    const std::string label = "PAY TO THE ORDER OF:  ";
    // On stock the label is already printed, so it takes no width here and the payee starts at the
    // left edge of the inner area.
    const Size labelSize = plainPaper ? doc.measureText(label, labelStyle) : Size{};
    const double boxX = inner.x + labelSize.width;
    // The payee and its rule end short of the amount box, however long the name.
    const double boxWidth =
        std::max(0.0, std::min(mm(plainPaper ? 110 : 140), amountBox(doc, check, inner).x - 8 - boxX));
    const auto [payee, payeeStyle] = fittedPayee(doc, check.payee, boxWidth);
    // Measured from the uncut name at full size, so the row keeps its height even when the type
    // shrinks. The 2 points added are the same space that textOnRule leaves above the rule.
    const double boxHeight = doc.measureText(check.payee, style(11, Weight::bold)).height + 2;
    const double rowHeight = std::max(labelSize.height, boxHeight);
    if (plainPaper) doc.drawText(label, labelStyle, inner.x, top + (rowHeight - labelSize.height) / 2);
    const double boxTop = top + (rowHeight - boxHeight) / 2;
    // Suppose the full size is 13 points high and the shrunken type 9. The box is then 15 high and
    // the text part 11, so the text starts 4 points lower and its rule falls at 4 + 9 + 2 = 15,
    // the bottom of the box.
    const double textHeight = doc.measureText(payee, payeeStyle).height + 2;
    // Smaller type sits on the same rule as the full size.
    textOnRule(doc, payee, payeeStyle, boxX, boxTop + boxHeight - textHeight, boxWidth, 2,
               plainPaper ? std::optional<double>(0.8) : std::nullopt, pdf::kBlack);
}

void drawAmountBox(PdfDocument& doc, const CheckPrintData& check, bool plainPaper, const Rect& inner) {
    const Rect box = amountBox(doc, check, inner);
    // Half of the padding that amountBox added, which centres the figure in the box. The figure
    // lands on the same spot whether or not the frame is drawn.
    doc.drawText(format::formatCents(check.amountCents), style(12, Weight::bold), box.x + 8, box.y + 4);
    if (plainPaper) doc.strokeRect(box, 1);
}

// The 175 mm set the length of the rule only; the text is not fitted to it. A negative amount
// throws from checkAmountInWords here, and as nothing on the way up catches it, renderCheckPdf
// returns no PDF.
void drawWordsLine(PdfDocument& doc, const CheckPrintData& check, bool plainPaper, const Rect& inner) {
    textOnRule(doc, checkAmountInWords(check) + " ***", style(10, Weight::bold), inner.x, inner.y + mm(42), mm(175), 2,
               plainPaper ? std::optional<double>(0.8) : std::nullopt, pdf::kBlack);
}

void drawMemoRow(PdfDocument& doc, const CheckPrintData& check, bool plainPaper, const Rect& inner) {
    const TextStyle memoStyle = style(9);
    const std::string label = "MEMO: ";
    const std::string memo = check.memo.value_or("");
    const Size labelSize = plainPaper ? doc.measureText(label, memoStyle) : Size{};
    // An empty memo is measured as a space, so the row keeps the height of a text line and the
    // rule stays where it would be under a real memo.
    const double boxHeight = doc.measureText(memo.empty() ? " " : memo, memoStyle).height;
    const double rowHeight = std::max(labelSize.height, boxHeight);
    // The row is placed from the bottom up. On plain paper 10 mm stay free beneath it for the MICR
    // line; on stock it sits at the very bottom of the inner area.
    const double bottom = inner.bottom() - (plainPaper ? mm(10) : 0);
    const double top = bottom - rowHeight;
    if (plainPaper) doc.drawText(label, memoStyle, inner.x, top + (rowHeight - labelSize.height) / 2);
    const double boxX = inner.x + labelSize.width;
    const double boxTop = top + (rowHeight - boxHeight) / 2;
    doc.drawText(memo, memoStyle, boxX, boxTop);
    if (plainPaper) doc.drawLine(boxX, boxTop + boxHeight, boxX + mm(70), boxTop + boxHeight, 0.5, kGrey757575);
}

// A signature box: the caption centred on its rule, the rule at the box's bottom edge `bottom`.
// Answers the box's top.
double drawSignature(PdfDocument& doc, double right, double bottom, double captionSize, double ruleWidth) {
    const TextStyle caption = style(captionSize, Weight::regular, kGrey616161);
    const std::string text = "AUTHORIZED SIGNATURE";
    const double width = mm(75);
    const double height = doc.measureText(text, caption).height;
    const double left = right - width;
    doc.drawText(text, caption, left, bottom - height, width, Align::center);
    doc.drawLine(left, bottom, right, bottom, ruleWidth);
    // Lets the caller stack another signature above this one without measuring the caption again.
    return bottom - height;
}

void drawSignatures(PdfDocument& doc, const CheckPrintData& check, const Rect& inner) {
    // The same 10 mm that drawMemoRow leaves, so both stay above the MICR line.
    const double mainBottom = inner.bottom() - mm(10);
    const double mainTop = drawSignature(doc, inner.right(), mainBottom, 7, 1);
    // The second signature goes above the first, with its rule 10 points over the first caption.
    // With the main rule at 180 and a caption 8 points high, the second rule lies at 162.
    if (check.requireTwoSignatures) drawSignature(doc, inner.right(), mainTop - 10, 6.5, 0.8);
}

void drawMicrLine(PdfDocument& doc, const CheckPrintData& check, const MicrFont& micrFont, const Rect& inner) {
    // Without a MICR font the line is still printed, in bold ordinary type.
    TextStyle st = micrFont ? TextStyle{.size = 12, .font = micrFont} : style(11, Weight::bold);
    // The flag must agree with the font chosen above, because the marker letters differ between
    // the two forms.
    const std::string line = composeMicrLine(check, micrFont != nullptr);
    const Size s = doc.measureText(line, st);
    doc.drawText(line, st, inner.x + mm(10), inner.bottom() - s.height);
}

}  // namespace

std::string toString(CheckLayoutMode mode) {
    // There is no default case, so a compiler with switch warnings on can point out a mode that
    // was added without a name. The return after the switch covers a value outside the enum.
    switch (mode) {
        case CheckLayoutMode::voucher: return "CheckLayoutMode.voucher";
        case CheckLayoutMode::business3PerPage: return "CheckLayoutMode.business3PerPage";
        case CheckLayoutMode::singleCheckPage: return "CheckLayoutMode.singleCheckPage";
        case CheckLayoutMode::prnFile: return "CheckLayoutMode.prnFile";
    }
    return "CheckLayoutMode.voucher";
}

std::string micrFontAssetPath() { return paths::bundleAssetPath("fonts/Micr.TTF"); }

// Answers null rather than throwing when the path is empty, is not a regular file or holds a font
// that cannot be loaded; only the last case is logged. Callers treat null as "print without the
// MICR font".
MicrFont loadMicrFontFrom(const std::string& path) {
    if (path.empty()) return nullptr;
    // With an error code passed in, a file system error counts as "no such file" instead of
    // raising an exception.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    try {
        return pdf::TrueTypeFont::load(path);
    } catch (const std::exception& e) {
        logLine(kClass, std::string("MICR font not usable: ") + e.what());
        return nullptr;
    }
}

Task<MicrFont> loadMicrFont() {
    MicrFont& cached = cachedMicrFont();
    // Only a successful load is kept. After a failure the cache is still null, so the next call
    // tries the file again.
    if (!cached) cached = loadMicrFontFrom(micrFontAssetPath());
    co_return cached;
}

// The result is never prnFile, so the page builders need no case for it. prnFile with a
// singleCheckPage target gives singleCheckPage; prnFile that targets itself falls back to voucher.
CheckLayoutMode resolveCheckLayout(CheckLayoutMode mode, CheckLayoutMode prnTargetMode) {
    if (mode != CheckLayoutMode::prnFile) return mode;
    return prnTargetMode == CheckLayoutMode::prnFile ? CheckLayoutMode::voucher : prnTargetMode;
}

std::string renderCheckPdf(const std::vector<CheckPrintData>& checks, CheckLayoutMode mode, bool plainPaper,
                           CheckLayoutMode prnTargetMode, double offsetXmm, double offsetYmm, const MicrFont& micrFont) {
    PdfDocument doc;
    // A font passed in for preprinted stock is dropped, whatever the caller loaded.
    const MicrFont font = plainPaper ? micrFont : nullptr;
    const CheckLayoutMode layout = resolveCheckLayout(mode, prnTargetMode);
    if (layout == CheckLayoutMode::business3PerPage) {
        // Seven checks make pages of three, three and one. The std::min below keeps the end of the
        // last group inside the vector. An empty list starts no page.
        for (std::size_t i = 0; i < checks.size(); i += 3) {
            const std::vector<CheckPrintData> group(checks.begin() + std::ptrdiff_t(i),
                                                    checks.begin() + std::ptrdiff_t(std::min(i + 3, checks.size())));
            buildBusinessCheckPage(doc, group, plainPaper, font, offsetXmm, offsetYmm);
        }
    } else {
        for (const CheckPrintData& check : checks) buildCheckPage(doc, check, layout, plainPaper, font, offsetXmm, offsetYmm);
    }
    return doc.finish();
}

// The checks are taken by value because this is a coroutine: its frame must own them while it is
// suspended, when a caller's vector might already be gone.
Task<std::string> generateCheckPdf(std::vector<CheckPrintData> checks, CheckLayoutMode mode, bool plainPaper,
                                   CheckLayoutMode prnTargetMode, double offsetXmm, double offsetYmm) {
    // On preprinted forms the font is never loaded.
    MicrFont font;
    if (plainPaper) font = co_await loadMicrFont();
    co_return renderCheckPdf(checks, mode, plainPaper, prnTargetMode, offsetXmm, offsetYmm, font);
}

// The target mode passed on is voucher, so a prnFile request for a single check comes out in the
// voucher layout.
Task<std::string> generateSingleCheckPdf(CheckPrintData check, CheckLayoutMode mode, bool plainPaper, double offsetXmm,
                                         double offsetYmm) {
    std::vector<CheckPrintData> checks;
    checks.push_back(std::move(check));
    // Made before the co_await: g++ 12 may destroy temporaries made inside one twice.
    Task<std::string> generating =
        generateCheckPdf(std::move(checks), mode, plainPaper, CheckLayoutMode::voucher, offsetXmm, offsetYmm);
    co_return co_await std::move(generating);
}

// Draws one check on a page of its own. A layout other than singleCheckPage gets the voucher form,
// whose boxes cover 12 to 92, 105 to 185 and 195 to 275 mm of the 279.4 mm page. The offsets are
// added to each box alike, so face and stubs move together.
void buildCheckPage(PdfDocument& doc, const CheckPrintData& check, CheckLayoutMode layout, bool plainPaper,
                    const MicrFont& micrFont, double offsetXmm, double offsetYmm) {
    doc.beginPage(pdf::kLetterWidth, pdf::kLetterHeight);
    if (layout == CheckLayoutMode::singleCheckPage) {
        buildCheckFace(doc, check, micrFont, plainPaper, 15 + offsetXmm, 95 + offsetYmm);
    } else {
        buildCheckFace(doc, check, micrFont, plainPaper, 15 + offsetXmm, 12 + offsetYmm);
        buildVoucherStub(doc, check, kRemittanceStubTitle, 15 + offsetXmm, 105 + offsetYmm);
        buildVoucherStub(doc, check, kPayeeRecordStubTitle, 15 + offsetXmm, 195 + offsetYmm);
    }
    doc.endPage();
}

void buildBusinessCheckPage(PdfDocument& doc, const std::vector<CheckPrintData>& group, bool plainPaper,
                            const MicrFont& micrFont, double offsetXmm, double offsetYmm) {
    // Tops of the three faces in millimetres. They are 88 apart and a face is 80 high, which
    // leaves a gap of 8, and the last one ends at 268.
    static constexpr std::array<double, 3> kTops{12, 100, 188};
    doc.beginPage(pdf::kLetterWidth, pdf::kLetterHeight);
    // A short group leaves the lower places empty, and checks beyond the third are not drawn.
    // renderCheckPdf passes at most three.
    for (std::size_t i = 0; i < group.size() && i < kTops.size(); ++i) {
        buildCheckFace(doc, group[i], micrFont, plainPaper, 15 + offsetXmm, kTops[i] + offsetYmm);
    }
    doc.endPage();
}

void buildCheckFace(PdfDocument& doc, const CheckPrintData& check, const MicrFont& micrFont, bool plainPaper,
                    double leftMm, double topMm) {
    const Rect box{mm(leftMm), mm(topMm), mm(kBoxWidthMm), mm(kBoxHeightMm)};
    // The frame lies outside the inner rectangle, so it has to be drawn before the clip is set.
    if (plainPaper) doc.strokeRect(box, 0.5, kGreyBDBDBD, 4);
    const Rect inner{box.x + kFaceMargin, box.y + kFaceMargin, box.width - 2 * kFaceMargin,
                     box.height - 2 * kFaceMargin};
    // Keeps long text from running past the face. The matching popClip() at the end is essential:
    // otherwise what is drawn next on the page, such as a stub or another face, would be cut to
    // this area too.
    doc.pushClip(inner);
    if (plainPaper) drawPayerBlock(doc, check, inner);
    drawNumberAndDate(doc, check, plainPaper, inner);
    drawPayeeRow(doc, check, plainPaper, inner);
    drawAmountBox(doc, check, plainPaper, inner);
    drawWordsLine(doc, check, plainPaper, inner);
    drawMemoRow(doc, check, plainPaper, inner);
    if (plainPaper) {
        drawSignatures(doc, check, inner);
        drawMicrLine(doc, check, micrFont, inner);
    }
    doc.popClip();
}

// Draws the frame, the title, a row of check details and then either the payee's address lines or
// a small table. It takes no plainPaper flag, so a stub comes out the same on stock as on blank
// paper.
void buildVoucherStub(PdfDocument& doc, const CheckPrintData& check, const std::string& title, double leftMm,
                      double topMm) {
    const Rect box{mm(leftMm), mm(topMm), mm(kBoxWidthMm), mm(kBoxHeightMm)};
    doc.strokeRect(box, 0.5, kGreyE0E0E0);
    const Rect inner{box.x + kStubMargin, box.y + kStubMargin, box.width - 2 * kStubMargin,
                     box.height - 2 * kStubMargin};
    double y = inner.y;
    y += doc.drawText(title, style(8, Weight::bold, kGrey616161), inner.x, y).height + 6;

    // Three items spread over the width: first at the left edge, last at the right, equal gaps.
    const std::array<std::pair<std::string, TextStyle>, 3> items{{
        {"Check #: " + (check.checkNumber ? *check.checkNumber : std::string("N/A")), style(9)},
        {"Date: " + format::formatUsDate(check.date), style(9)},
        {"Amount: " + format::formatCents(check.amountCents), style(9, Weight::bold)},
    }};
    // The row is measured in full before anything is drawn, because the gap depends on the total
    // width and the vertical centring on the tallest item.
    std::array<Size, 3> sizes;
    double totalWidth = 0;
    double rowHeight = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        sizes[i] = doc.measureText(items[i].first, items[i].second);
        totalWidth += sizes[i].width;
        rowHeight = std::max(rowHeight, sizes[i].height);
    }
    // With 490 points of room and items 60, 70 and 60 wide, the gap is 150: they start at 0, 210
    // and 430, and the last ends at 490. If they are too wide together, the gap becomes 0 and they
    // follow one another without overlapping.
    const double gap = std::max(0.0, (inner.width - totalWidth) / 2);
    double x = inner.x;
    for (std::size_t i = 0; i < items.size(); ++i) {
        doc.drawText(items[i].first, items[i].second, x, y + (rowHeight - sizes[i].height) / 2);
        x += sizes[i].width + gap;
    }
    y += rowHeight + 8;

    // Address lines take the place of the table, hence the early return below. A list that is
    // present but empty still gets the table.
    if (check.payeeAddressLines && !check.payeeAddressLines->empty()) {
        std::string lines;
        // Lines after the twelfth are left out.
        const std::size_t count = std::min<std::size_t>(12, check.payeeAddressLines->size());
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) lines += '\n';
            lines += (*check.payeeAddressLines)[i];
        }
        doc.drawText(lines, TextStyle{.family = "Courier", .size = 8, .lineSpacing = 1.5}, inner.x, y);
        return;
    }
    pdf::TableSpec table;
    table.columnWeights = {1, 1, 1};
    table.header = {"Payee", "Memo", "Check Amount"};
    // The default text stands in only for a missing memo; one that is present but empty leaves its
    // cell empty.
    table.rows = {{check.payee, check.memo.value_or("General Payment"), format::formatCents(check.amountCents)}};
    table.headerBackground = kGreyEEEEEE;
    doc.drawTable(table, inner.x, y, inner.width, pdf::kLetterHeight * 10, nullptr);
}

// For routing 123456789, account 5551 and number 1001 the font form is "A123456789A   5551C
// 1001" and the plain form "o123456789o   5551d   1001". The font form drops an empty part along
// with its markers and spacing, while the plain form keeps its markers in place.
std::string composeMicrLine(const CheckPrintData& check, bool withFont) {
    const std::string routing = trimmedOrEmpty(check.routingNumber);
    const std::string account = trimmedOrEmpty(check.accountNumber);
    const std::string number = trimmedOrEmpty(check.checkNumber);
    if (!withFont) return "o" + routing + "o   " + account + "d   " + number;
    std::vector<std::string> parts;
    if (!routing.empty()) parts.push_back("A" + routing + "A");
    if (!account.empty()) parts.push_back(account + "C");
    if (!number.empty()) parts.push_back(number);
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i > 0 ? "   " : "") + parts[i];
    return line;
}

// Splits off thousands and hundreds and calls itself for what remains. 12345 gives "Twelve
// Thousand" from 12 and "Three Hundred Forty Five" from 345. The remainder is passed on only when
// it is not zero, so 5000 is "Five Thousand" with no "Zero" after it.
std::string checkNumberToWords(std::int64_t n) {
    static constexpr std::array<const char*, 20> kOnes{
        "",        "One",     "Two",       "Three",    "Four",     "Five",    "Six",
        "Seven",   "Eight",   "Nine",      "Ten",      "Eleven",   "Twelve",  "Thirteen",
        "Fourteen", "Fifteen", "Sixteen",  "Seventeen", "Eighteen", "Nineteen"};
    // The first two entries are never read, as numbers below 20 are answered before this table is
    // used.
    static constexpr std::array<const char*, 10> kTens{"",      "",      "Twenty",  "Thirty", "Forty",
                                                       "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
    if (n == 0) return "Zero";
    // Must come before the table lookups, where a negative number cast to std::size_t would become
    // a huge index.
    if (n < 0) throw Error("Check amount cannot be negative");
    if (n < 20) return kOnes[std::size_t(n)];
    if (n < 100) {
        std::string words = kTens[std::size_t(n / 10)];
        if (n % 10 != 0) words += std::string(" ") + kOnes[std::size_t(n % 10)];
        return words;
    }
    if (n < 1000) {
        std::string words = std::string(kOnes[std::size_t(n / 100)]) + " Hundred";
        if (n % 100 != 0) words += " " + checkNumberToWords(n % 100);
        return words;
    }
    if (n < 1'000'000) {
        std::string words = checkNumberToWords(n / 1000) + " Thousand";
        if (n % 1000 != 0) words += " " + checkNumberToWords(n % 1000);
        return words;
    }
    // From one million upwards the number is given in digits, so 1234567 becomes "1234567".
    return std::to_string(n);
}

// 123405 cents split into 1234 dollars and 5 cents and give "One Thousand Two Hundred Thirty Four
// and 05/100"; 50 cents give "Zero and 50/100".
std::string checkAmountInWords(const CheckPrintData& check) {
    // checkNumberToWords cannot catch every negative amount: -50 cents divide to 0 dollars, which
    // it would accept as "Zero".
    if (check.amountCents < 0) throw Error("Check amount cannot be negative");
    const std::int64_t dollars = check.amountCents / 100;
    const std::int64_t cents = check.amountCents % 100;
    return checkNumberToWords(dollars) + " and " + (cents < 10 ? "0" : "") + std::to_string(cents) + "/100";
}

}  // namespace kebro::checks

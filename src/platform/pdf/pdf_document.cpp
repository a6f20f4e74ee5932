/*
 * Writes a PDF in memory with cairo and sets text in two ways: through Pango for a font family, or
 * straight through cairo when the style carries a loaded TrueType font. The first beginPage()
 * creates the PDF surface, whose bytes collect in Impl::out, and finish() closes it and hands that
 * string over. Drawing takes its context from Impl::drawing(), which throws unless a page is open,
 * while measuring needs no page. Cairo remembers an error once it has happened, so a failed
 * drawing call surfaces as an exception at endPage().
 */
#include "platform/pdf/pdf_document.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>

#include "platform/error.h"

namespace kebro::pdf {

// ------------------------------------------------------------------------------------------------
// TrueType fonts

namespace {

FT_Library freeTypeLibrary() {
    // One library for the life of the process: cairo may keep faces made from it in its caches.
    static FT_Library library = [] {
        // When this lambda throws, the static stays uninitialised and the next call tries again.
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) throw Error("FreeType could not be initialised");
        return lib;
    }();
    return library;
}

// What an FT_Face needs alive; freed by cairo when the last user of the font face lets go.
struct FaceData {
    // FreeType makes no copy and reads from this buffer while the face lives, so it must not
    // change or be freed earlier.
    std::string bytes;
    FT_Face face = nullptr;
};

// Cairo identifies user data by the address of this key; its contents play no part.
const cairo_user_data_key_t kFaceDataKey{};

void releaseFaceData(void* data) {
    auto* faceData = static_cast<FaceData*>(data);
    // The face goes first, since it still points into the bytes that the delete frees.
    if (faceData->face != nullptr) FT_Done_Face(faceData->face);
    delete faceData;
}

}  // namespace

struct TrueTypeFont::Impl {
    cairo_font_face_t* face = nullptr;
};

TrueTypeFont::TrueTypeFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrueTypeFont::~TrueTypeFont() {
    // Gives up one reference only. Cairo may hold the face longer, which is why the font bytes
    // hang on the cairo face and not on Impl.
    if (impl_ && impl_->face != nullptr) cairo_font_face_destroy(impl_->face);
}

std::shared_ptr<const TrueTypeFont> TrueTypeFont::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot read font file " + path);
    auto data = std::make_unique<FaceData>();
    data->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (data->bytes.empty()) throw Error("Font file is empty: " + path);
    // Index 0 opens the first face in the file. On failure the unique_ptr frees the buffer.
    if (FT_New_Memory_Face(freeTypeLibrary(), reinterpret_cast<const FT_Byte*>(data->bytes.data()),
                           static_cast<FT_Long>(data->bytes.size()), 0, &data->face) != 0) {
        throw Error("Not a usable font file: " + path);
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(data->face, 0);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face, &kFaceDataKey, data.get(), releaseFaceData) != CAIRO_STATUS_SUCCESS) {
        // The release callback is not attached when either check fails, so the FT_Face is closed
        // by hand, before `data` frees the bytes it reads.
        cairo_font_face_destroy(face);
        FT_Done_Face(data->face);
        throw Error("Not a usable font file: " + path);
    }
    data.release();  // owned by the cairo face from here on
    auto impl = std::make_unique<Impl>();
    impl->face = face;
    return std::shared_ptr<const TrueTypeFont>(new TrueTypeFont(std::move(impl)));
}

// ------------------------------------------------------------------------------------------------
// The document

namespace {

void checkStatus(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS) throw Error(std::string("PDF writer failed: ") + cairo_status_to_string(status));
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A valid PDF file without pages; cairo cannot write one (it always ends with at least one page).
std::string emptyPdf() {
    // Each offset is taken just before its object is appended. This header is 15 bytes long, so
    // object 1 starts at 15 and, being 49 bytes long, puts object 2 at 64.
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    offsets.push_back(out.size());
    out += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    offsets.push_back(out.size());
    out += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    const std::size_t xref = out.size();
    // "0 3" announces three entries from number 0: the free entry written here and the two
    // objects. /Size in the trailer must agree.
    out += "xref\n0 3\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        // A table entry must be exactly 20 bytes, counting the space before the newline: offset 15
        // becomes "0000000015 00000 n " and a newline.
        g_snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

}  // namespace

struct PdfDocument::Impl {
    // The surface keeps a pointer to this string while it lives, so the string must stay at one
    // address.
    std::string out;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    // Measures TrueType text before the first page exists.
    cairo_surface_t* scratchSurface = nullptr;
    cairo_t* scratch = nullptr;
    PangoContext* pango = nullptr;
    bool pageOpen = false;
    int pages = 0;
    Size pageSize{kLetterWidth, kLetterHeight};
    // Saves made by pushClip() and not yet restored; endPage() brings it back to 0.
    int clipDepth = 0;

    Impl() {
        scratchSurface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        scratch = cairo_create(scratchSurface);
        pango = pango_font_map_create_context(pango_cairo_font_map_get_default());
        // Unhinted metrics: text widths must not depend on a screen's pixel grid.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(pango, options);
        cairo_font_options_destroy(options);
        // At 72 dots per inch one point equals one unit of the PDF surface.
        pango_cairo_context_set_resolution(pango, 72);
    }

    ~Impl() {
        // Destroying a surface that finish() never closed can still write to `out`, which is alive
        // here because members are destroyed after this body.
        if (cr != nullptr) cairo_destroy(cr);
        if (surface != nullptr) cairo_surface_destroy(surface);
        cairo_destroy(scratch);
        cairo_surface_destroy(scratchSurface);
        g_object_unref(pango);
    }

    cairo_t* drawing() const {
        if (!pageOpen) throw Error("PDF writer: no page is open");
        return cr;
    }

    LayoutPtr layout(const std::string& text, const TextStyle& style, double wrapWidth) const {
        LayoutPtr l(pango_layout_new(pango));
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family(desc, style.family.c_str());
        pango_font_description_set_weight(desc, style.weight == Weight::bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // Pango counts in units of 1/1024, so size 12 is passed as 12288.
        pango_font_description_set_absolute_size(desc, style.size * PANGO_SCALE);
        pango_layout_set_font_description(l.get(), desc);
        pango_font_description_free(desc);
        if (style.lineSpacing > 0) pango_layout_set_spacing(l.get(), int(style.lineSpacing * PANGO_SCALE));
        // A wrapWidth of 0 means no wrapping: lines then end only where the text itself breaks
        // them.
        if (wrapWidth > 0) {
            pango_layout_set_width(l.get(), int(wrapWidth * PANGO_SCALE));
            // Breaks between words, and inside a word only when it is too wide for a line by
            // itself.
            pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
        }
        pango_layout_set_text(l.get(), text.data(), int(text.size()));
        return l;
    }

    static Size layoutSize(PangoLayout* l) {
        PangoRectangle logical;
        // The logical rectangle, unlike the ink one, counts spaces and full line height, so the
        // size does not depend on letter shapes.
        pango_layout_get_extents(l, nullptr, &logical);
        return Size{double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
    }

    // A TrueType text's advance width and line height, set up on `c`.
    static Size trueTypeExtents(cairo_t* c, const std::string& text, const TextStyle& style, double* ascent) {
        // The face and size stay set on `c` for the drawing that follows; both callers put a save
        // and restore around this.
        cairo_set_font_face(c, style.font->impl().face);
        cairo_set_font_size(c, style.size);
        cairo_font_extents_t font;
        cairo_font_extents(c, &font);
        cairo_text_extents_t extents;
        cairo_text_extents(c, text.c_str(), &extents);
        if (ascent != nullptr) *ascent = font.ascent;
        return Size{extents.x_advance, font.ascent + font.descent};
    }

    Size measure(const std::string& text, const TextStyle& style, double wrapWidth) const {
        // TrueType text is measured as a single line, so wrapWidth plays no part here.
        if (style.font) {
            cairo_save(scratch);
            const Size s = trueTypeExtents(scratch, text, style, nullptr);
            cairo_restore(scratch);
            return s;
        }
        LayoutPtr l = layout(text, style, wrapWidth);
        return layoutSize(l.get());
    }

    Size draw(const std::string& text, const TextStyle& style, double x, double y, double boxWidth, Align align,
              double wrapWidth) {
        cairo_t* c = drawing();
        cairo_save(c);
        cairo_set_source_rgb(c, style.colour.r, style.colour.g, style.colour.b);
        Size size;
        if (style.font) {
            double ascent = 0;
            size = trueTypeExtents(c, text, style, &ascent);
            // cairo_show_text puts the baseline at the current point; adding the ascent makes y
            // the top of the text, as it is for Pango.
            cairo_move_to(c, x + alignOffset(boxWidth, size.width, align), y + ascent);
            cairo_show_text(c, text.c_str());
        } else {
            LayoutPtr l = layout(text, style, wrapWidth);
            pango_layout_set_alignment(l.get(), align == Align::right    ? PANGO_ALIGN_RIGHT
                                                : align == Align::center ? PANGO_ALIGN_CENTER
                                                                         : PANGO_ALIGN_LEFT);
            size = layoutSize(l.get());
            // With a wrap width Pango has already aligned each line inside it, so adding an offset
            // would shift the text twice.
            cairo_move_to(c, x + (wrapWidth > 0 ? 0 : alignOffset(boxWidth, size.width, align)), y);
            pango_cairo_show_layout(c, l.get());
        }
        cairo_restore(c);
        return size;
    }

    static double alignOffset(double boxWidth, double textWidth, Align align) {
        // Without a box, x is simply the left edge. For a box of 100 and a text of 40 the offset
        // is 60 at right and 30 at centre; a text wider than the box gets a negative one.
        if (boxWidth <= 0) return 0;
        if (align == Align::right) return boxWidth - textWidth;
        if (align == Align::center) return (boxWidth - textWidth) / 2;
        return 0;
    }
};

PdfDocument::PdfDocument() : impl_(std::make_unique<Impl>()) {}
PdfDocument::~PdfDocument() = default;

void PdfDocument::beginPage(double width, double height) {
    if (impl_->pageOpen) endPage();
    if (impl_->surface == nullptr) {
        impl_->surface = cairo_pdf_surface_create_for_stream(appendToString, &impl_->out, width, height);
        checkStatus(cairo_surface_status(impl_->surface));
        impl_->cr = cairo_create(impl_->surface);
        checkStatus(cairo_status(impl_->cr));
    } else {
        // Cairo accepts a new size only before anything is drawn on the page, which holds here
        // because the previous page has just been shown.
        cairo_pdf_surface_set_size(impl_->surface, width, height);
    }
    impl_->pageSize = Size{width, height};
    impl_->pageOpen = true;
}

void PdfDocument::endPage() {
    if (!impl_->pageOpen) return;
    while (impl_->clipDepth > 0) popClip();
    // Showing a page does not reset the clip, so the clips had to be undone first or they would
    // cut the next page too.
    cairo_show_page(impl_->cr);
    checkStatus(cairo_status(impl_->cr));
    impl_->pageOpen = false;
    ++impl_->pages;
}

bool PdfDocument::pageOpen() const { return impl_->pageOpen; }
int PdfDocument::pageCount() const { return impl_->pages + (impl_->pageOpen ? 1 : 0); }
Size PdfDocument::pageSize() const { return impl_->pageSize; }

Size PdfDocument::measureText(const std::string& text, const TextStyle& style) const {
    return impl_->measure(text, style, 0);
}

Size PdfDocument::drawText(const std::string& text, const TextStyle& style, double x, double y, double width,
                           Align align) {
    return impl_->draw(text, style, x, y, width, align, 0);
}

void PdfDocument::pushClip(const Rect& area) {
    cairo_t* c = impl_->drawing();
    // This save stays open until popClip() restores it. Nested clips intersect, so an inner one
    // can only narrow the area.
    cairo_save(c);
    cairo_rectangle(c, area.x, area.y, area.width, area.height);
    cairo_clip(c);
    ++impl_->clipDepth;
}

void PdfDocument::popClip() {
    // A surplus pop is ignored; a restore without its save would leave the context in a lasting
    // error state.
    if (impl_->clipDepth == 0) return;
    cairo_restore(impl_->cr);
    --impl_->clipDepth;
}

void PdfDocument::drawLine(double x1, double y1, double x2, double y2, double width, Colour colour) {
    cairo_t* c = impl_->drawing();
    cairo_save(c);
    cairo_set_source_rgb(c, colour.r, colour.g, colour.b);
    cairo_set_line_width(c, width);
    cairo_move_to(c, x1, y1);
    cairo_line_to(c, x2, y2);
    cairo_stroke(c);
    cairo_restore(c);
}

void PdfDocument::strokeRect(const Rect& r, double lineWidth, Colour colour, double radius) {
    cairo_t* c = impl_->drawing();
    cairo_save(c);
    cairo_set_source_rgb(c, colour.r, colour.g, colour.b);
    cairo_set_line_width(c, lineWidth);
    if (radius <= 0) {
        cairo_rectangle(c, r.x, r.y, r.width, r.height);
    } else {
        // Keeps opposite corners from overlapping: radius 8 on a 10 by 30 rectangle becomes min(8,
        // 5, 15) = 5.
        const double rad = std::min({radius, r.width / 2, r.height / 2});
        // Starts without a current point, so no stray line leads to the first arc. The arcs run
        // clockwise from the top right, and cairo joins them with the straight sides.
        cairo_new_sub_path(c);
        cairo_arc(c, r.right() - rad, r.y + rad, rad, -G_PI / 2, 0);
        cairo_arc(c, r.right() - rad, r.bottom() - rad, rad, 0, G_PI / 2);
        cairo_arc(c, r.x + rad, r.bottom() - rad, rad, G_PI / 2, G_PI);
        cairo_arc(c, r.x + rad, r.y + rad, rad, G_PI, 3 * G_PI / 2);
        cairo_close_path(c);
    }
    cairo_stroke(c);
    cairo_restore(c);
}

void PdfDocument::fillRect(const Rect& r, Colour colour) {
    cairo_t* c = impl_->drawing();
    cairo_save(c);
    cairo_set_source_rgb(c, colour.r, colour.g, colour.b);
    cairo_rectangle(c, r.x, r.y, r.width, r.height);
    cairo_fill(c);
    cairo_restore(c);
}

// Draws row by row from `y` and returns the y below the last one. Rows that do not fit go to the
// page opened by `newPage`, which returns the y to continue at; the header is repeated there. With
// an empty `newPage` the table never breaks.
double PdfDocument::drawTable(const TableSpec& table, double x, double y, double width, double bottomLimit,
                              const std::function<double()>& newPage) {
    const std::size_t columns = table.columnWeights.size();
    if (columns == 0) return y;
    const double total = std::accumulate(table.columnWeights.begin(), table.columnWeights.end(), 0.0);
    std::vector<double> widths;
    // Weights 1 and 3 over a width of 400 give 100 and 300; weights that do not add up to more
    // than 0 give equal columns.
    for (double w : table.columnWeights) widths.push_back(total > 0 ? width * w / total : width / double(columns));

    auto rowHeight = [&](const std::vector<std::string>& cells, const TextStyle& style) {
        double h = 0;
        for (std::size_t i = 0; i < columns; ++i) {
            const std::string& text = i < cells.size() ? cells[i] : std::string();
            // At least 1, because a wrap width of 0 would turn wrapping off in layout(). drawRow
            // must use the same value, or the text would wrap differently from its measured
            // height.
            const double inner = std::max(1.0, widths[i] - 2 * table.padding);
            // A space stands in for an empty or absent cell, so a blank row keeps the height of a
            // line.
            h = std::max(h, impl_->measure(text.empty() ? " " : text, style, inner).height);
        }
        return h + 2 * table.padding;
    };
    auto drawRow = [&](const std::vector<std::string>& cells, const TextStyle& style, double height, bool header) {
        double cx = x;
        for (std::size_t i = 0; i < columns; ++i) {
            const Rect cell{cx, y, widths[i], height};
            // Background, text, then rule: each is painted over the one before.
            if (header && table.headerBackground) fillRect(cell, *table.headerBackground);
            const std::string& text = i < cells.size() ? cells[i] : std::string();
            const Align align = header ? table.headerAlign : (i < table.cellAligns.size() ? table.cellAligns[i] : Align::left);
            const double inner = std::max(1.0, widths[i] - 2 * table.padding);
            impl_->draw(text, style, cell.x + table.padding, cell.y + table.padding, inner, align, inner);
            if (table.ruleWidth > 0) strokeRect(cell, table.ruleWidth, table.ruleColour);
            cx += widths[i];
        }
        // Moves the `y` of drawTable itself, so the next row starts right below this one.
        y += height;
    };

    const bool hasHeader = !table.header.empty();
    const double headerHeight = hasHeader ? rowHeight(table.header, table.headerStyle) : 0;
    if (hasHeader) drawRow(table.header, table.headerStyle, headerHeight, true);
    bool rowOnPage = false;
    for (const auto& row : table.rows) {
        const double h = rowHeight(row, table.cellStyle);
        // With y 700, height 40 and limit 720 the row moves on, while one ending exactly at the
        // limit stays. The check runs once per row, so a row taller than a page is drawn past the
        // limit instead of asking for pages without end.
        if (y + h > bottomLimit && newPage && (rowOnPage || hasHeader)) {
            y = newPage();
            rowOnPage = false;
            if (hasHeader) drawRow(table.header, table.headerStyle, headerHeight, true);
        }
        drawRow(row, table.cellStyle, h, false);
        rowOnPage = true;
    }
    return y;
}

std::string PdfDocument::finish() {
    // No surface means that no page was ever begun since the last finish.
    if (impl_->surface == nullptr) return emptyPdf();
    endPage();
    cairo_destroy(impl_->cr);
    impl_->cr = nullptr;
    // Finishing writes the rest of the file into `out`, so the string is complete only after this
    // call.
    cairo_surface_finish(impl_->surface);
    const cairo_status_t status = cairo_surface_status(impl_->surface);
    cairo_surface_destroy(impl_->surface);
    impl_->surface = nullptr;
    // Checked only after the surface is released and its pointer cleared, so a throw leaves
    // nothing for ~Impl to destroy twice.
    checkStatus(status);
    return std::move(impl_->out);
}

}  // namespace kebro::pdf

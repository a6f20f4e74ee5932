#pragma once
// Reads a PDF the program wrote with poppler-glib, for tests: page count and size, the text of a
// page and where a piece of it stands (points from the page's top-left corner), and the fonts used.
#include <glib.h>
#include <poppler.h>

#include <optional>
#include <string>
#include <vector>

namespace kebro::test {

struct TextBox {
    double x = 0;  // left of the first character
    double y = 0;  // top of the first character
    double right = 0;
    double bottom = 0;
};

class PdfProbe {
public:
    explicit PdfProbe(const std::string& bytes) {
        bytes_ = g_bytes_new(bytes.data(), bytes.size());
        GError* error = nullptr;
        doc_ = poppler_document_new_from_bytes(bytes_, nullptr, &error);
        if (error != nullptr) {
            error_ = error->message;
            g_error_free(error);
        }
    }
    ~PdfProbe() {
        if (doc_ != nullptr) g_object_unref(doc_);
        g_bytes_unref(bytes_);
    }
    PdfProbe(const PdfProbe&) = delete;
    PdfProbe& operator=(const PdfProbe&) = delete;

    bool valid() const { return doc_ != nullptr; }
    const std::string& error() const { return error_; }
    int pageCount() const { return doc_ ? poppler_document_get_n_pages(doc_) : 0; }

    std::pair<double, double> pageSize(int page) const {
        double w = 0, h = 0;
        withPage(page, [&](PopplerPage* p) { poppler_page_get_size(p, &w, &h); });
        return {w, h};
    }

    std::string text(int page) const {
        std::string out;
        withPage(page, [&](PopplerPage* p) {
            char* t = poppler_page_get_text(p);
            if (t) out = t;
            g_free(t);
        });
        return out;
    }

    // Where the `occurrence`-th appearance of `needle` on the page stands: the first character's
    // top-left and the last character's bottom-right.
    std::optional<TextBox> find(int page, const std::string& needle, int occurrence = 0) const {
        std::optional<TextBox> found;
        withPage(page, [&](PopplerPage* p) {
            char* t = poppler_page_get_text(p);
            PopplerRectangle* rects = nullptr;
            guint n = 0;
            if (t == nullptr || !poppler_page_get_text_layout(p, &rects, &n)) {
                g_free(t);
                return;
            }
            const std::string all = t;
            std::size_t at = std::string::npos;
            std::size_t from = 0;
            for (int i = 0; i <= occurrence; ++i) {
                at = all.find(needle, from);
                if (at == std::string::npos) break;
                from = at + 1;
            }
            if (at != std::string::npos) {
                const glong first = g_utf8_pointer_to_offset(t, t + at);
                const glong last = g_utf8_pointer_to_offset(t, t + at + needle.size()) - 1;
                if (last < glong(n)) {
                    found = TextBox{rects[first].x1, rects[first].y1, rects[last].x2, rects[last].y2};
                }
            }
            g_free(rects);
            g_free(t);
        });
        return found;
    }

    bool contains(int page, const std::string& needle) const { return text(page).find(needle) != std::string::npos; }

    // The names of the fonts used in the document ("NimbusSans-Bold", possibly with a subset prefix).
    std::vector<std::string> fontNames() const {
        std::vector<std::string> names;
        if (!doc_) return names;
        PopplerFontInfo* info = poppler_font_info_new(doc_);
        PopplerFontsIter* iter = nullptr;
        while (poppler_font_info_scan(info, 100, &iter)) {
            if (iter == nullptr) continue;
            do {
                const char* name = poppler_fonts_iter_get_name(iter);
                names.push_back(name ? name : "");
                if (!poppler_fonts_iter_is_embedded(iter)) names.back() += " (not embedded)";
            } while (poppler_fonts_iter_next(iter));
            poppler_fonts_iter_free(iter);
            iter = nullptr;
        }
        g_object_unref(info);
        return names;
    }

private:
    template <class F>
    void withPage(int page, F&& f) const {
        if (!doc_) return;
        PopplerPage* p = poppler_document_get_page(doc_, page);
        if (!p) return;
        f(p);
        g_object_unref(p);
    }

    GBytes* bytes_ = nullptr;
    PopplerDocument* doc_ = nullptr;
    std::string error_;
};

}  // namespace kebro::test

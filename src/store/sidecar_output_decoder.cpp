#include "store/sidecar_output_decoder.h"

#include <glib.h>

namespace kebro {

namespace {

// The length a UTF-8 sequence announces by its lead byte; 0 for a byte that cannot lead one.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Where a trailing unfinished sequence starts, or text.size() when the text ends on a boundary.
size_t completeLength(const std::string& text) {
    const size_t n = text.size();
    // Look back over at most three continuation bytes for the lead of the last sequence.
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80) continue;
        const size_t want = sequenceLength(c);
        return want > back ? n - back : n;
    }
    return n;
}

std::string makeValid(const std::string& bytes) {
    if (g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) return bytes;
    gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

}  // namespace

std::string SidecarOutputDecoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    const size_t complete = completeLength(pending_);
    std::string text = makeValid(pending_.substr(0, complete));
    pending_.erase(0, complete);
    return text;
}

std::string SidecarOutputDecoder::finish() {
    // What is held back is always the start of one unfinished character: one replacement stands for it.
    std::string text = pending_.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    pending_.clear();
    return text;
}

}  // namespace kebro

#pragma once
// Turns the raw pieces a child writes into UTF-8 text pieces: a character split across two reads is
// held back until its last byte arrives, and bytes that are not UTF-8 become U+FFFD.
#include <string>
#include <string_view>

namespace kebro {

class SidecarOutputDecoder {
public:
    // The text of this piece that is complete so far; may be empty.
    std::string feed(std::string_view bytes);
    // U+FFFD when an unfinished character is still held back, else nothing; empties the decoder.
    std::string finish();

private:
    std::string pending_;
};

}  // namespace kebro

/*
 * Takes an Error's own message, and what() for other exceptions.
 */
#include "platform/error.h"

namespace kebro {

std::string describeError(const std::exception& e) {
    if (auto* own = dynamic_cast<const Error*>(&e)) return own->message();
    return e.what();
}

}  // namespace kebro

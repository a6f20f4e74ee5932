#include "platform/error.h"

namespace kebro {

std::string describeError(const std::exception& e) {
    if (auto* own = dynamic_cast<const Error*>(&e)) return "Exception: " + own->message();
    return std::string("Exception: ") + e.what();
}

}  // namespace kebro

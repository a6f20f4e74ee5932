#pragma once
// Folder platform: errors, log, tasks, providers, SQL, paths, formats, HTTP, zip; includes no other folder.
// The one failure kind of the program: an exception that carries a message text. Screens show the
// message after their own lead-in ("Failed to create account: disk full"); there are no error codes
// and no hierarchy.
#include <stdexcept>
#include <string>

namespace kebro {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_{what()};
};

// The text a screen shows for a caught failure: the failure's own words, with nothing put before
// them, since the sentence a screen shows already says what failed.
std::string describeError(const std::exception& e);

}  // namespace kebro

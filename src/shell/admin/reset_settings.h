#pragma once
// The three settings of the master reset: the administrator's user name and the two passphrases its
// login accepts (the first also encrypts the safety backup). They live in
// "master_reset_settings.json" in the application-support directory, readable by the user only,
// written with the defaults the first time they are needed; the user changes them by editing it.
#include <string>

namespace kebro::admin {

inline constexpr const char* kResetSettingsFileName = "master_reset_settings.json";

struct ResetSettings {
    std::string resetAdminUserName = "zorph";
    std::string resetAdminPassphrase = "zorph";
    std::string resetAlternativePassphrase = "BLIMSOVA";
};

// Reads the settings file in `supportDirectory`, first writing it with the defaults when it is
// missing; a key the file leaves out keeps its default. Throws kebro::Error when the file cannot be
// read or written, is not a JSON object, or holds a value that is not text.
ResetSettings loadResetSettings(const std::string& supportDirectory);

// The login of the reset: the user name and the password, each trimmed of blanks at both ends, match
// the user name and either passphrase without regard to letter case.
bool verifyResetAuthorization(const ResetSettings& settings, const std::string& userName, const std::string& password);

}  // namespace kebro::admin

/*
 * Loads the settings of the master reset and checks a typed login against them. loadResetSettings
 * creates the file with the defaults when it is missing, restricts its mode, then parses it and
 * lays the values found over a default ResetSettings. verifyResetAuthorization works on the loaded
 * struct and touches no file.
 */
#include "shell/admin/reset_settings.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/text.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "shell/admin/scratch_file.h"

namespace kebro::admin {

namespace {

// These keys are used for both writing and reading; after a renamed key, existing files would
// quietly fall back to that default.
constexpr const char* kUserNameKey = "resetAdminUserName";
constexpr const char* kPassphraseKey = "resetAdminPassphrase";
constexpr const char* kAlternativeKey = "resetAlternativePassphrase";

std::string readAll(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &contents, &length, &error)) {
        // The message is copied before the GError that owns it is freed.
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw Error("The master reset settings cannot be read: " + message);
    }
    std::string out(contents, length);
    g_free(contents);
    return out;
}

void writeDefaults(const std::string& supportDirectory, const std::string& path) {
    const ResetSettings defaults;
    nlohmann::ordered_json j;
    j[kUserNameKey] = defaults.resetAdminUserName;
    j[kPassphraseKey] = defaults.resetAdminPassphrase;
    j[kAlternativeKey] = defaults.resetAlternativePassphrase;
    const std::string text = j.dump(2) + "\n";
    // The scratch file lies in the same directory as path, so the rename stays within one file
    // system and path never shows a half-written file.
    ScratchFile file = ScratchFile::create(supportDirectory, ".master_reset_settings_", ".json");
    file.write(text.data(), text.size());
    file.renameOnto(path);
}

// An absent key leaves into untouched, while a key that is present with null or a number throws.
void readText(const nlohmann::json& j, const char* key, std::string& into) {
    auto it = j.find(key);
    if (it == j.end()) return;
    if (!it->is_string()) throw Error(std::string("The master reset setting ") + key + " must be text");
    into = it->get<std::string>();
}

std::string trimmed(const std::string& s) { return text::trimWhitespace(s); }

std::string lower(const std::string& s) { return text::lowerCase(s); }

}  // namespace

ResetSettings loadResetSettings(const std::string& supportDirectory) {
    const std::string path = paths::join(supportDirectory, kResetSettingsFileName);
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) writeDefaults(supportDirectory, path);
    // The file holds passphrases: whoever made it, only the user may read it.
    if (::chmod(path.c_str(), 0600) != 0)
        throw Error("The master reset settings file " + path + " cannot be made private: " + std::strerror(errno));
    // With exceptions switched off, broken JSON comes back as a discarded value, which the next
    // check turns into an Error.
    nlohmann::json j = nlohmann::json::parse(readAll(path), nullptr, false);
    // Without the object check, find on an array would find nothing and the defaults would be used
    // silently.
    if (j.is_discarded() || !j.is_object()) throw Error("The master reset settings file " + path + " is not valid");
    ResetSettings s;
    readText(j, kUserNameKey, s.resetAdminUserName);
    readText(j, kPassphraseKey, s.resetAdminPassphrase);
    readText(j, kAlternativeKey, s.resetAlternativePassphrase);
    return s;
}

// Typed values are trimmed and lower-cased, stored ones lower-cased: " Admin " matches a stored
// "ADMIN".
bool verifyResetAuthorization(const ResetSettings& settings, const std::string& userName, const std::string& password) {
    const std::string user = lower(trimmed(userName));
    const std::string pass = lower(trimmed(password));
    return user == lower(settings.resetAdminUserName) &&
           (pass == lower(settings.resetAdminPassphrase) || pass == lower(settings.resetAlternativePassphrase));
}

}  // namespace kebro::admin

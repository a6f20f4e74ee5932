#pragma once
// Where the program keeps its files: the application-support directory ($XDG_DATA_HOME, else
// $HOME/.local/share, joined with the application identifier) and the temporary directory.
#include <string>

namespace kebro::paths {

// The reversed-domain application identifier; also the name of the application-support folder.
inline constexpr const char* kApplicationId = "com.sorvane.sorvane_kebro";

// The application-support directory, created with mode 0700 when missing. Throws kebro::Error when
// it cannot be created.
std::string applicationSupportDirectory();
// TMPDIR when set and not empty, else "/tmp".
std::string temporaryDirectory();
// The path of a bundled asset ("images/app_icon.png") beside the running executable, or "" when
// the executable cannot be found.
std::string bundleAssetPath(const std::string& relative);
// dir + "/" + name, without doubling a trailing slash.
std::string join(const std::string& dir, const std::string& name);
// Creates dir (and its parents) with the given mode when missing; throws kebro::Error on failure.
void ensureDirectory(const std::string& dir, int mode = 0700);

}  // namespace kebro::paths

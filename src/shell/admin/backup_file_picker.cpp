/*
 * Opens the shared file picker in the backups folder under the support directory and hands its
 * answer back unchecked.
 */
#include "shell/admin/backup_file_picker.h"

#include <vector>

#include "platform/error.h"
#include "platform/paths.h"
#include "shell/admin/backup_manager.h"
#include "widgets/file_picker.h"
#include "widgets/modal_host.h"

namespace kebro::admin {

Task<std::optional<std::string>> pickBackupFile(kebro::widgets::ModalHost* host) {
    std::string start;
    try {
        start = paths::join(paths::applicationSupportDirectory(), kBackupsDirectoryName);
    } catch (const kebro::Error&) {
        // Without a support directory the dialog opens where the desktop chooses.
    }
    std::vector<kebro::widgets::FileFilter> filters;
    filters.push_back({"Encrypted backups", {"*.zip.enc"}});
    // This filter lets a file of any name through, so a caller that needs an encrypted backup must
    // test the returned path itself.
    filters.push_back({"All files", {"*"}});
    co_return co_await kebro::widgets::pickFile(host, "Choose a backup to restore", std::move(filters),
                                                std::move(start));
}

}  // namespace kebro::admin

/*
 * Checks the sweep that removes scratch files left behind in the support folder and its backups
 * and data subfolders. Files are laid out in three groups: leftovers that must go, files that
 * resemble them but must stay, and one that is still held by a live ScratchFile. The sweep runs
 * twice, so both its choice and its count are tested.
 */
#include "shell/admin/scratch_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/admin/admin_fixture.h"

namespace kebro::admin::test {
namespace {

using kebro::test::writeFile;

TEST(StaleScratchFiles, OnlyUnheldLeftoversOfOursAreRemoved) {
    const std::string support = kebro::test::makeTempDir("support");
    const std::string backups = paths::join(support, "backups");
    const std::string data = paths::join(support, "data");
    paths::ensureDirectory(backups);
    paths::ensureDirectory(data);
    // Each name has a leading dot, a known prefix, six random characters and a known ending, and
    // lies in the folder where that kind is made.
    const std::vector<std::string> stale{
        paths::join(support, ".sorvane_kebro_backup_20240101_120000_a1B2c3.zip"),
        paths::join(support, ".sorvane_kebro_restore_Xy12Zz.zip"),
        paths::join(support, ".sorvane_kebro_restore_Qq34Rr.sqlite"),
        paths::join(support, ".master_reset_settings_Mm56Nn.json"),
        paths::join(backups, ".sorvane_kebro_backup_20240101_120000_Pp78Oo.zip.enc.part"),
        paths::join(data, ".0_0_restore_Kk90Ll.tigerbeetle"),
    };
    const std::vector<std::string> kept{
        paths::join(support, "sorvane_kebro.sqlite"),
        paths::join(backups, "sorvane_kebro_backup_20240101_120000.zip.enc"),
        paths::join(support, ".sorvane_kebro_restore_.zip"),  // not a name the program makes
        paths::join(backups, ".sorvane_kebro_restore_Xy12Zz.zip"),  // ours, but not in this folder
        paths::join(data, "0_0.tigerbeetle"),
    };
    for (const auto& f : stale) writeFile(f, "left behind");
    for (const auto& f : kept) writeFile(f, "the user's");
    // A file of another run's backup that is still under way.
    ScratchFile live = ScratchFile::create(support, ".sorvane_kebro_backup_20240101_120001_", ".zip");
    // The file must stay protected after its descriptor is closed, for as long as the object
    // lives.
    live.closeFd();

    // The count is six, so neither the kept files nor the live one may be included.
    EXPECT_EQ(removeStaleScratchFiles(support), int(stale.size()));
    for (const auto& f : stale) EXPECT_FALSE(exists(f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(exists(f)) << f;
    EXPECT_TRUE(exists(live.path()));
    // Nothing stale remains, and the live file is passed over again because its owner is still in
    // scope.
    EXPECT_EQ(removeStaleScratchFiles(support), 0);
}

}  // namespace
}  // namespace kebro::admin::test

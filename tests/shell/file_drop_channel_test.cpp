/*
 * Checks how dropped URIs become local paths: percent escapes are decoded, and entries that name
 * no file on this machine are skipped.
 */
#include "shell/app/file_drop_channel.h"

#include <gtest/gtest.h>

namespace kebro::shell {
namespace {

TEST(FileDropChannel, DropDeliversLocalPathsOnly) {
    // The null entry ends the array, since no length is passed.
    const char* uris[] = {"file:///home/me/March%20statement.qfx",
                          "file://localhost/tmp/a.qif",
                          "file://otherhost/etc/passwd",  // someone else's file, not ours
                          "https://bank.example/statement.ofx",
                          "not a uri",
                          nullptr};
    EXPECT_EQ(FileDropChannel::pathsFromUris(const_cast<char**>(uris)),
              (std::vector<std::string>{"/home/me/March statement.qfx", "/tmp/a.qif"}));
    EXPECT_TRUE(FileDropChannel::pathsFromUris(nullptr).empty());
}

}  // namespace
}  // namespace kebro::shell

// A crash of the program with open books must leave their key and the master password nowhere on
// disk. Each case crashes a child process of this test (the same executable, run for one case) in a
// folder of its own and looks at what the kernel wrote there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/async/process.h"
#include "platform/paths.h"
#include "platform/secret_memory.h"
#include "store/books_database.h"
#include "support/test_env.h"

namespace kebro {
namespace {

constexpr const char* kCrashEnv = "KEBRO_TEST_CRASH_CASE";
constexpr const char* kFolderEnv = "KEBRO_TEST_CRASH_FOLDER";
// Spelt out at run time, so that the executable's own pages never hold the patterns whole.
std::string pattern(char tag) { return std::string("kebro-") + tag + "-" + std::string(40, tag) + "-secret"; }

// Writes pattern(tag) to `out` one character at a time, so that no other copy of it is ever made.
void writePattern(char tag, volatile unsigned char* out) {
    std::size_t at = 0;
    for (const char c : {'k', 'e', 'b', 'r', 'o', '-', tag, '-'}) out[at++] = static_cast<unsigned char>(c);
    for (int i = 0; i < 40; ++i) out[at++] = static_cast<unsigned char>(tag);
    for (const char c : {'-', 's', 'e', 'c', 'r', 'e', 't'}) out[at++] = static_cast<unsigned char>(c);
}
const std::string kPassword = std::string("master-") + "Pw-" + std::string(12, 'q');

// Lets the child write a core file of any size where the hard limit allows one.
void allowCoreFiles() {
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_CORE, &limit);
}

[[noreturn]] void crash() {
    // SIGABRT with its default action writes a core file, even under the sanitizers.
    std::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
    std::_Exit(99);
}

// The cores the kernel wrote in `folder` ("core", "core.<pid>"), whole.
std::vector<std::string> coresIn(const std::string& folder) {
    std::vector<std::string> cores;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return cores;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, "core", 4) != 0) continue;
        std::ifstream in(paths::join(folder, e->d_name), std::ios::binary);
        cores.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::closedir(dir);
    return cores;
}

// The kernel writes a plain core file into the crashing process's folder only when its pattern is
// not a pipe to a collector and the hard limit allows one.
bool coreFilesAreWrittenHere() {
    std::ifstream in("/proc/sys/kernel/core_pattern");
    std::string corePattern;
    std::getline(in, corePattern);
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    return !corePattern.empty() && corePattern[0] != '|' && corePattern.find('/') == std::string::npos &&
           limit.rlim_max > 0;
}

// Runs `testCase` of this file in a child that crashes in a fresh folder; answers the folder.
std::string crashInChild(const std::string& testCase) {
    const std::string folder = test::makeTempDir("crash");
    ::setenv(kCrashEnv, testCase.c_str(), 1);
    ::setenv(kFolderEnv, folder.c_str(), 1);
    std::vector<std::string> argv{"/proc/self/exe", "--gtest_filter=SecretsInCoreDumps.Child" + testCase};
    const ProcessResult child = runSync(runProcess(argv), 60000);
    ::unsetenv(kCrashEnv);
    ::unsetenv(kFolderEnv);
    EXPECT_EQ(child.exitStatus, -SIGABRT) << child.stdoutText << child.stderrText;
    return folder;
}

bool childFor(const char* testCase) {
    const char* wanted = std::getenv(kCrashEnv);
    if (!wanted || std::strcmp(wanted, testCase) != 0) return false;
    if (::chdir(std::getenv(kFolderEnv)) != 0) std::_Exit(98);
    allowCoreFiles();
    return true;
}

// Crashes holding one pattern in secret pages and another in ordinary memory.
TEST(SecretsInCoreDumps, ChildWithSecretBytes) {
    if (!childFor("WithSecretBytes")) GTEST_SKIP() << "crashed on purpose by SecretPagesAreLeftOutOfACoreDump";
    SecretBytes secret(64);
    writePattern('h', secret.data());
    volatile unsigned char* plain = new unsigned char[64];
    writePattern('s', plain);
    crash();
}

// Crashes as the program would, with its books open and the password at hand.
TEST(SecretsInCoreDumps, ChildWithOpenBooks) {
    if (!childFor("WithOpenBooks")) GTEST_SKIP() << "crashed on purpose by AProgramWithOpenBooksWritesNoCore";
    keepProcessOutOfCoreDumps();
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) std::_Exit(97);
    store::BooksDatabase books(store::EncryptedConnection(kPassword, paths::join(std::getenv(kFolderEnv), "x.sqlite")));
    books.getAllAccounts();
    volatile char* copy = new char[64];
    for (std::size_t i = 0; i < kPassword.size(); ++i) copy[i] = kPassword[i];
    crash();
}

TEST(SecretsInCoreDumps, SecretPagesAreLeftOutOfACoreDump) {
    if (!coreFilesAreWrittenHere()) GTEST_SKIP() << "this machine hands core dumps to a collector";
    const std::vector<std::string> cores = coresIn(crashInChild("WithSecretBytes"));
    ASSERT_EQ(cores.size(), 1u) << "the child wrote its core";
    EXPECT_NE(cores[0].find(pattern('s')), std::string::npos) << "ordinary memory is in the core";
    EXPECT_EQ(cores[0].find(pattern('h')), std::string::npos) << "the secret pages are not";
}

TEST(SecretsInCoreDumps, AProgramWithOpenBooksWritesNoCore) {
    // The child checks its own flag first (exit 97 otherwise), so this holds where cores go elsewhere too.
    const std::string folder = crashInChild("WithOpenBooks");
    for (const std::string& core : coresIn(folder)) {
        ADD_FAILURE() << "a core was written";
        EXPECT_EQ(core.find(kPassword), std::string::npos) << "the password is in the core";
    }
}

}  // namespace
}  // namespace kebro

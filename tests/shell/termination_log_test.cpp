/*
 * Checks that log lines still queued when the process ends reach standard output. Each ending runs
 * in a death-test child whose standard output is redirected to a file. The parent requires exit
 * status 0, then reads that file and counts the lines.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "platform/log.h"
#include "platform/paths.h"
#include "shell/app/entry.h"
#include "support/test_env.h"

namespace kebro {
namespace {

// Resumes one character past each hit, so overlapping matches count too: "aa" in "aaa" gives 2.
int countLines(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

// The lines a burst leaves behind the rate limit are printed before the program ends, on a signal or
// by a normal exit (the window closed).
TEST(TerminationLog, EveryQueuedLineIsPrintedBeforeTheExit) {
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"SIGTERM",
         [] {
             start(shell::onTerminationSignal(SIGTERM));
             test::runLoopFor(5000);
             // Reached only if the handler has not ended the process within the 5 seconds above;
             // status 3 then fails the check for 0.
             std::_Exit(3);
         }},
        {"normal exit", [] { std::exit(0); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        const std::string out = paths::join(test::makeTempDir("exit"), "stdout.txt");
        EXPECT_EXIT(
            {
                const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(fd, STDOUT_FILENO);
                const std::string filler(300, 'x');
                for (int i = 1; i <= 101; ++i) logLine("Burst", std::to_string(i) + " " + filler);
                end();
            },
            ::testing::ExitedWithCode(0), "");
        const std::string printed = test::readFile(out);
        EXPECT_EQ(countLines(printed, "[Burst] "), 101);
        EXPECT_NE(printed.find("[Burst] 101 "), std::string::npos);
    }
}

}  // namespace
}  // namespace kebro

#include <gtest/gtest.h>

#include <csignal>

namespace kebro::test {
void setUpProcessEnvironment();
void tearDownProcessEnvironment();
}  // namespace kebro::test

int main(int argc, char** argv) {
    // A child that closes its end of a pipe must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    kebro::test::setUpProcessEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    kebro::test::tearDownProcessEnvironment();
    return rc;
}

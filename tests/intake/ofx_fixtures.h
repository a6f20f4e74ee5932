#pragma once
// Shared helpers of the statement tests: the demo statement, the statement corpus beside the
// project (read in place, never copied) and small fixtures in tests/fixtures/intake.
#include <filesystem>
#include <string>

#include "intake/demo_statement.h"
#include "support/test_env.h"

namespace kebro::intake::test {

inline std::string demoStatement() { return std::string(kDemoOfxStatement); }

// The shared corpus of real statements: beside the checkout, or beside the folder of worktrees.
inline std::string corpusDirectory() {
    for (const char* relative : {"/../shared/corpus", "/../../shared/corpus"}) {
        const std::string candidate = std::string(KEBRO_SOURCE_DIR) + relative;
        if (std::filesystem::is_directory(candidate)) return candidate;
    }
    return std::string(KEBRO_SOURCE_DIR) + "/../shared/corpus";
}

inline std::string fixture(const std::string& name) {
    return std::string(KEBRO_SOURCE_DIR) + "/tests/fixtures/intake/" + name;
}

inline std::string readFileText(const std::string& path) { return kebro::test::readFile(path); }

}  // namespace kebro::intake::test

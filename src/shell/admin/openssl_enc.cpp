/*
 * Encrypts or decrypts a file by running the openssl command line as a child process. The password
 * is checked first and then goes in through standard input, so it does not appear in the argument
 * list. A failed run comes back as an outcome with openssl's error text, while a refused password
 * is thrown as an Error.
 */
#include "shell/admin/openssl_enc.h"

#include <glib.h>

#include <optional>
#include <vector>

#include "platform/async/process.h"
#include "platform/error.h"

namespace kebro::admin {

namespace {

// openssl reads a password line into a buffer of this many bytes, the terminator included.
constexpr std::size_t kOpensslPasswordBytes = 1023;

std::string readableError(const std::string& bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text = valid;
    g_free(valid);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

void checkCipherPassword(const std::string& password) {
    // openssl takes one line as the password, so with a line break between "ab" and "cd" it would
    // use only "ab".
    if (password.find('\n') != std::string::npos || password.find('\0') != std::string::npos)
        throw Error("The backup password must not contain line breaks");
    if (password.size() > kOpensslPasswordBytes)
        throw Error("The backup password must not be longer than " + std::to_string(kOpensslPasswordBytes) + " bytes");
}

Task<OpensslOutcome> runOpensslEnc(std::string program, bool decrypt, std::string input, std::string output,
                                   std::string password) {
    checkCipherPassword(password);
    std::vector<std::string> argv{std::move(program), "enc"};
    if (decrypt) argv.push_back("-d");
    // Both directions need the same cipher and key derivation; changing either makes files
    // encrypted earlier unreadable.
    argv.insert(argv.end(), {"-aes-256-cbc", "-pbkdf2"});
    if (!decrypt) argv.push_back("-salt");
    argv.insert(argv.end(), {"-in", std::move(input), "-out", std::move(output), "-pass", "stdin"});
    // The line break ends the password line openssl reads; it is not part of the password.
    std::optional<std::string> stdinText = password + "\n";
    ProcessResult result = co_await runProcess(std::move(argv), std::move(stdinText));
    OpensslOutcome outcome;
    outcome.ok = !result.signaled && result.exitStatus == 0;
    // Filled on success too, as openssl may print warnings; only `ok` tells whether the run
    // succeeded.
    outcome.errorText = readableError(result.stderrText);
    co_return outcome;
}

}  // namespace kebro::admin

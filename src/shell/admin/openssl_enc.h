#pragma once
// The backup cipher: the outside `openssl enc` program with AES-256-CBC and a PBKDF2 key from a
// salted password (openssl's default digest and iteration count). The program is started without a
// shell; the password reaches it on its standard input (a pipe) and never stands in its argument
// list, a log line or a file. Data goes through files named by -in and -out.
#include <string>

#include "platform/async/task.h"

namespace kebro::admin {

struct OpensslOutcome {
    bool ok = false;
    // openssl's standard error, made valid UTF-8 and without its trailing line break.
    std::string errorText;
};

// Throws kebro::Error when the password cannot be handed over whole (a line break or NUL in it, or
// longer than openssl reads), since openssl would quietly use only a part of it.
void checkCipherPassword(const std::string& password);

// Encrypts (or with `decrypt`, decrypts) the file `input` into `output`, which openssl overwrites.
// Throws kebro::Error with the process error's text when `program` cannot be started.
Task<OpensslOutcome> runOpensslEnc(std::string program, bool decrypt, std::string input, std::string output,
                                   std::string password);

}  // namespace kebro::admin

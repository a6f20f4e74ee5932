// The engine's keying call is declared only where this is defined before its header.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include "store/reader_connections.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/secret_memory.h"

namespace kebro::store {

namespace {

// The engine's page key: 256 bits.
constexpr std::size_t kKeyBytes = 32;
// The random salt the engine keeps at the very start of the file.
constexpr std::size_t kSaltBytes = 16;

const EVP_MD* digestOf(const std::string& algorithm) {
    if (algorithm == "PBKDF2_HMAC_SHA512") return EVP_sha512();
    if (algorithm == "PBKDF2_HMAC_SHA256") return EVP_sha256();
    if (algorithm == "PBKDF2_HMAC_SHA1") return EVP_sha1();
    return nullptr;
}

// Which file stands at the path: a connection opened later must reach the very file the books
// were opened on, not one put in its place since.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::pair(st.st_dev, st.st_ino);
}

bool readSalt(const std::string& path, std::array<unsigned char, kSaltBytes>& salt) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const bool read = std::fread(salt.data(), 1, salt.size(), f) == salt.size();
    std::fclose(f);
    return read;
}

}  // namespace

struct ReaderConnections::State {
    enum class Key { deriving, ready, unusable };
    std::mutex mutex;
    std::condition_variable changed;
    Key key = Key::deriving;
    // The derived key: never swapped out nor written to a core dump, wiped when this goes.
    SecretBytes bytes{kKeyBytes};
    std::thread deriving;

    ~State() {
        if (deriving.joinable()) deriving.join();
    }

    void settle(Key outcome) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            key = outcome;
            if (outcome != Key::ready) bytes.wipe();
        }
        changed.notify_all();
    }
};

ReaderConnections::ReaderConnections(std::string path) : path_(std::move(path)), state_(std::make_shared<State>()) {}

ReaderConnections::~ReaderConnections() = default;

std::shared_ptr<ReaderConnections> ReaderConnections::start(const std::string& password, std::string path,
                                                            std::int64_t rounds, const std::string& algorithm) {
    const EVP_MD* digest = digestOf(algorithm);
    if (digest == nullptr || rounds <= 0 || rounds > std::int64_t(1) << 30 || password.empty()) return nullptr;
    std::shared_ptr<ReaderConnections> readers(new ReaderConnections(std::move(path)));
    readers->identity_ = fileIdentity(readers->path_);
    if (!readers->identity_) return nullptr;
    State* state = readers->state_.get();
    // The thread works on its own copy of the password, wiped as soon as the key is made.
    auto secret = std::shared_ptr<std::string>(new std::string(password), [](std::string* s) {
        OPENSSL_cleanse(s->data(), s->size());
        delete s;
    });
    state->deriving = std::thread([state, digest, rounds, file = readers->path_, secret]() {
        std::array<unsigned char, kSaltBytes> salt{};
        bool made = false;
        if (readSalt(file, salt)) {
            std::lock_guard<std::mutex> hold(state->mutex);
            made = PKCS5_PBKDF2_HMAC(secret->data(), static_cast<int>(secret->size()), salt.data(),
                                     static_cast<int>(salt.size()), static_cast<int>(rounds), digest,
                                     static_cast<int>(kKeyBytes), state->bytes.data()) == 1;
        }
        state->settle(made ? State::Key::ready : State::Key::unusable);
    });
    return readers;
}

std::optional<sql::Connection> ReaderConnections::open(std::int64_t cacheKiB) {
    // The key as the engine takes a raw one: x'…' around its 64 hexadecimal digits.
    std::array<char, 2 * kKeyBytes + 3> text{};
    {
        std::unique_lock<std::mutex> hold(state_->mutex);
        state_->changed.wait(hold, [&] { return state_->key != State::Key::deriving; });
        if (state_->key != State::Key::ready) return std::nullopt;
        static const char kHex[] = "0123456789abcdef";
        std::size_t at = 0;
        text[at++] = 'x';
        text[at++] = '\'';
        for (std::size_t i = 0; i < kKeyBytes; ++i) {
            const unsigned char b = state_->bytes.data()[i];
            text[at++] = kHex[b >> 4];
            text[at++] = kHex[b & 0xf];
        }
        text[at++] = '\'';
    }
    if (fileIdentity(path_) != identity_) {
        OPENSSL_cleanse(text.data(), text.size());
        return std::nullopt;
    }
    std::optional<sql::Connection> c;
    bool fits = false;
    try {
        c = sql::Connection::openReadOnly(path_);
        // Through the call rather than a statement, whose text the engine would keep a copy of.
        const int keyed = sqlite3_key(c->handle(), text.data(), static_cast<int>(text.size()));
        OPENSSL_cleanse(text.data(), text.size());
        if (keyed == SQLITE_OK) {
            // A key that does not fit would otherwise be reported on standard error by the engine.
            c->tryExecute("PRAGMA cipher_log_source = NONE;");
            const sql::ExecResult first = c->tryExecute("SELECT count(*) FROM sqlite_master;");
            fits = first.ok();
            if (!fits && (first.code & 0xff) == SQLITE_NOTADB) state_->settle(State::Key::unusable);
        }
        if (fits) c->execute("PRAGMA cache_size = -" + std::to_string(cacheKiB) + ";");
    } catch (...) {
        OPENSSL_cleanse(text.data(), text.size());
        fits = false;
    }
    if (!fits) return std::nullopt;
    return c;
}

}  // namespace kebro::store

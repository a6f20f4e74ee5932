#pragma once
// Alive: a token a screen or dialog owns for as long as it is shown. A coroutine started by the screen
// keeps a Watch and asks it after every co_await whether the screen is still there; when it is gone the
// coroutine stops quietly instead of touching a destroyed widget.
#include <memory>

namespace kebro {

class Alive {
public:
    class Watch {
    public:
        Watch() = default;
        bool alive() const noexcept { return !token_.expired(); }
        explicit operator bool() const noexcept { return alive(); }

    private:
        friend class Alive;
        explicit Watch(std::weak_ptr<const int> token) : token_(std::move(token)) {}
        std::weak_ptr<const int> token_;
    };

    Alive() : token_(std::make_shared<const int>(0)) {}
    Alive(const Alive&) = delete;
    Alive& operator=(const Alive&) = delete;
    ~Alive() = default;

    Watch watch() const { return Watch(token_); }
    // Ends every watch now, before the owner itself goes (a screen being taken down).
    void revoke() noexcept { token_.reset(); }
    bool revoked() const noexcept { return !token_; }

private:
    std::shared_ptr<const int> token_;
};

}  // namespace kebro

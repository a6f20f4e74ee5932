#pragma once
// Child processes through GSubprocess: argument lists only, never a shell. runProcess runs a program
// to its end and collects its output; ChildProcess keeps a long-lived child (a server) and streams its
// output as it arrives.
//
// Exit codes follow one convention everywhere: the exit status when the program ended by itself, the
// negative signal number when a signal ended it (-15 after SIGTERM, -9 after SIGKILL).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.h"

namespace kebro {

struct ProcessResult {
    // The exit status, or minus the signal number when `signaled`.
    int exitStatus = 0;
    bool signaled = false;
    int termSignal = 0;
    // Raw bytes as the program wrote them; not necessarily UTF-8.
    std::string stdoutText;
    std::string stderrText;
};

// Runs argv[0] (searched in PATH when it holds no slash) with the given arguments and waits for it to
// end. When stdinText is given it is written to the program's standard input, which is then closed;
// otherwise standard input is /dev/null. The child ends with the program (ChildOptions::endsWithProgram).
// Throws kebro::Error when the program cannot be started.
Task<ProcessResult> runProcess(std::vector<std::string> argv, std::optional<std::string> stdinText = std::nullopt);

struct ChildOptions {
    std::optional<std::string> workingDirectory;
    // The child's whole environment as "NAME=value" entries; absent: the program's own.
    std::optional<std::vector<std::string>> environment;
    // Gives the child a pipe from the program as standard input instead of /dev/null.
    bool stdinPipe = false;
    // The child is killed when the program ends, however it ends (a crash included): for helpers
    // whose work means nothing without the program (openssl), never for the ledger server.
    bool endsWithProgram = false;
};

struct ChildHandlers {
    // Raw pieces of output as they arrive, in order; the consumer decides about UTF-8.
    std::function<void(std::string_view)> onStdout;
    std::function<void(std::string_view)> onStderr;
    // Runs once with the exit code, after the output that reached the program was delivered.
    std::function<void(int)> onExit;
};

class ChildProcess {
    struct State;

public:
    // Starts the child; throws kebro::Error when it cannot be started. Handlers run on the main loop.
    static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, ChildHandlers handlers,
                                               ChildOptions options = {});
    // The same, with the child started on the launcher thread (platform/async/worker.h): the main loop
    // does not wait for the fork and exec, which take tens of milliseconds on a busy machine.
    static Task<std::unique_ptr<ChildProcess>> spawnOffLoop(std::vector<std::string> argv, ChildHandlers handlers,
                                                            ChildOptions options = {});

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Stops the relays and handlers; the child itself keeps running. Pending wait() awaiters still
    // resume when it ends.
    ~ChildProcess();

    int pid() const noexcept;
    bool hasExited() const noexcept;
    // The exit code once the end has been reported.
    std::optional<int> exitCode() const noexcept;
    // Sends a signal; does nothing once the child has been reaped.
    void sendSignal(int signal) const noexcept;
    // Writes data to the child's standard input (spawned with stdinPipe) and then closes it, without
    // blocking. A child that ends without reading it is not an error.
    void sendInputAndClose(std::string data) const;

    class ExitAwaiter {
    public:
        // timeoutMs < 0: wait for as long as it takes.
        explicit ExitAwaiter(std::shared_ptr<State> state, int timeoutMs = -1) noexcept
            : state_(std::move(state)), timeoutMs_(timeoutMs) {}
        ExitAwaiter(const ExitAwaiter&) = delete;
        ExitAwaiter& operator=(const ExitAwaiter&) = delete;
        ~ExitAwaiter();
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> h);
        int await_resume() const noexcept;

    protected:
        bool timedOut_ = false;

    private:
        friend struct ChildProcess::State;
        static int onTimeout(void* self) noexcept;
        void stopTimer() noexcept;
        std::shared_ptr<State> state_;
        int timeoutMs_;
        unsigned timer_ = 0;
        std::coroutine_handle<> waiting_;
        bool registered_ = false;
    };

    class TimedExitAwaiter : public ExitAwaiter {
    public:
        using ExitAwaiter::ExitAwaiter;
        // The exit code, or nothing when the time ran out first.
        std::optional<int> await_resume() const noexcept {
            if (timedOut_) return std::nullopt;
            return ExitAwaiter::await_resume();
        }
    };

    // co_await child->wait(): the exit code once the child has ended.
    ExitAwaiter wait() const noexcept { return ExitAwaiter(state_); }
    // co_await child->waitFor(2000): the exit code, or nothing when the child is still running then.
    TimedExitAwaiter waitFor(int timeoutMs) const noexcept { return TimedExitAwaiter(state_, timeoutMs < 0 ? 0 : timeoutMs); }

private:
    explicit ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Starts relaying the output of the child in state->proc and watching for its end.
    static std::unique_ptr<ChildProcess> watch(std::shared_ptr<State> state, ChildHandlers handlers);
    std::shared_ptr<State> state_;
};

}  // namespace kebro

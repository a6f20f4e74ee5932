/*
 * Starts child programs, relays their output to handlers as it arrives and announces their end
 * once. Both spawn paths meet in watch(), which begins one chain of reads for each output pipe and
 * one wait for the process. Every pending GIO call holds its own reference to State, so State can
 * outlive the ChildProcess. Finished reads, the finished wait and the grace timer lead to
 * report(), which calls onExit and then resumes the waiting coroutines. State has no lock, so
 * everything except launch() belongs on one main loop.
 */
#include "platform/async/process.h"

#include <gio/gio.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/async/gio_call.h"
#include "platform/async/worker.h"
#include "platform/error.h"

namespace kebro {

namespace {

// The program ignores SIGPIPE; a child should start with the usual disposition, as from a shell.
void resetChildSignals(gpointer) { std::signal(SIGPIPE, SIG_DFL); }

// Runs in the child between fork and exec: only async-signal-safe calls.
void resetChildSignalsAndFollowParent(gpointer parentPid) {
    std::signal(SIGPIPE, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program may have ended before the request above was made.
    if (::getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parentPid))) ::_exit(127);
}

// The pointers borrow from argv, so the result is valid only while argv and its strings stay
// unchanged. {"ls", "-l"} gives three entries, the last one null, which is how GLib finds the end.
std::vector<const char*> cArgv(const std::vector<std::string>& argv) {
    std::vector<const char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv) out.push_back(a.c_str());
    out.push_back(nullptr);
    return out;
}

// Returns a reference that the caller must release. It also runs on the launcher thread, so it
// works only with its arguments and touches no State.
GSubprocess* launch(const std::vector<std::string>& argv, GSubprocessFlags flags, const ChildOptions& options) {
    if (argv.empty() || argv.front().empty()) throw Error("No program to run.");
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(flags);
    if (options.workingDirectory) g_subprocess_launcher_set_cwd(launcher, options.workingDirectory->c_str());
    if (options.environment) {
        // This vector is gone before the spawn below; that works because the launcher keeps its
        // own copy of the environment.
        std::vector<const char*> env = cArgv(*options.environment);
        g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(env.data()));
    }
    // The pid is taken here, before the fork, so that the child can compare it with getppid() and
    // leave with 127 if its parent is already gone. Linux ties the death signal to the thread that
    // forked, so the launching thread has to last as long as the child should.
    if (options.endsWithProgram)
        g_subprocess_launcher_set_child_setup(launcher, resetChildSignalsAndFollowParent,
                                              GINT_TO_POINTER(static_cast<int>(::getpid())), nullptr);
    else
        g_subprocess_launcher_set_child_setup(launcher, resetChildSignals, nullptr, nullptr);
    std::vector<const char*> args = cArgv(argv);
    GErrorHolder error;
    GSubprocess* proc = g_subprocess_launcher_spawnv(launcher, args.data(), error.out());
    // Released before the check, so the throw does not leak it.
    g_object_unref(launcher);
    if (!proc) throw Error(error.message());
    return proc;
}

// Needs a finished wait, since GLib has no status to give before that. A program that returns 3
// gives 3; one ended by SIGSEGV gives -11.
int exitCodeOf(GSubprocess* proc) {
    if (g_subprocess_get_if_exited(proc)) return g_subprocess_get_exit_status(proc);
    if (g_subprocess_get_if_signaled(proc)) return -g_subprocess_get_term_sig(proc);
    return -1;
}

// Copies by size, so zero bytes inside the output survive. GLib may return null data for an empty
// block, and std::string must not be built from a null pointer. The caller still owns bytes.
std::string bytesToString(GBytes* bytes) {
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ChildProcess
//
// The end of a child is reported once both of its output pipes have closed after it was reaped, so the
// exit handler sees every piece the child wrote. A grandchild that keeps a pipe open must not hold the
// report back for ever: after kExitGraceMs the end is reported all the same.

namespace {
constexpr guint kExitGraceMs = 250;
constexpr gsize kReadSize = 8192;
}  // namespace

// The part of a child that outlives its ChildProcess. `reaped` says that the exit status is known,
// `reported` that the end has been announced; the first always comes before the second, and
// hasExited() and exitCode() go by the second.
struct ChildProcess::State {
    GSubprocess* proc = nullptr;
    GCancellable* readCancel = g_cancellable_new();
    ChildHandlers handlers;
    int pid = 0;
    bool stdoutOpen = false;
    bool stderrOpen = false;
    bool reaped = false;
    bool reported = false;
    int code = 0;
    guint graceSource = 0;
    // Borrowed pointers to awaiters inside suspended coroutine frames. An awaiter takes itself out
    // when it is destroyed or times out, so no entry is left dangling.
    std::vector<ExitAwaiter*> waiters;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        g_object_unref(readCancel);
        if (proc) g_object_unref(proc);
    }

    // User data of a single read: onRead frees it, and the next read gets a new one.
    struct ReadHolder {
        std::shared_ptr<State> state;
        bool isStdout;
    };

    // A GIO stream accepts one pending operation at a time, so after the first call from watch()
    // the next read is queued only from onRead, when the previous one is finished. This also keeps
    // the pieces in order.
    static void startRead(const std::shared_ptr<State>& self, bool isStdout) {
        GInputStream* stream = isStdout ? g_subprocess_get_stdout_pipe(self->proc)
                                        : g_subprocess_get_stderr_pipe(self->proc);
        g_input_stream_read_bytes_async(stream, kReadSize, G_PRIORITY_DEFAULT, self->readCancel, &State::onRead,
                                        new ReadHolder{self, isStdout});
    }

    // Handles one finished read. A size above zero is output to pass on, an empty block is end of
    // file, and null bytes mean an error or a cancelled read. The last two mark the pipe closed,
    // which may be what the report was waiting for.
    static void onRead(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<ReadHolder> holder(static_cast<ReadHolder*>(data));
        std::shared_ptr<State> self = holder->state;
        GErrorHolder error;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out());
        const gsize size = bytes ? g_bytes_get_size(bytes) : 0;
        if (size > 0) {
            std::string piece = bytesToString(bytes);
            g_bytes_unref(bytes);
            auto& handler = holder->isStdout ? self->handlers.onStdout : self->handlers.onStderr;
            if (handler) handler(piece);
            // Once the relay is cancelled the chain stops here and the pipe counts as closed, so a
            // reaped child can be reported without waiting for end of file.
            if (!g_cancellable_is_cancelled(self->readCancel)) {
                startRead(self, holder->isStdout);
                return;
            }
        } else if (bytes) {
            g_bytes_unref(bytes);
        }
        (holder->isStdout ? self->stdoutOpen : self->stderrOpen) = false;
        self->maybeReport();
    }

    // With both pipes closed the end is reported at once. Otherwise output may still be on its
    // way: if the last pipe closes 40 ms later, maybeReport() reports then and the timer is
    // removed; if it stays open, onGrace reports after 250 ms.
    static void onWaited(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
        std::shared_ptr<State> self = *holder;
        g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
        self->reaped = true;
        self->code = exitCodeOf(self->proc);
        if (!self->stdoutOpen && !self->stderrOpen) {
            self->report();
            return;
        }
        // The timer owns this reference. Its destroy function frees it both when the timer fires
        // and when report() removes the source.
        self->graceSource = g_timeout_add_full(
            G_PRIORITY_DEFAULT, kExitGraceMs, &State::onGrace, new std::shared_ptr<State>(self),
            [](gpointer d) { delete static_cast<std::shared_ptr<State>*>(d); });
    }

    static gboolean onGrace(gpointer data) noexcept {
        std::shared_ptr<State> self = *static_cast<std::shared_ptr<State>*>(data);
        // Cleared first, or report() would try to remove the very source that is running now.
        self->graceSource = 0;
        self->report();
        return G_SOURCE_REMOVE;
    }

    // Called when a pipe closes. Before the child is reaped it does nothing, and onWaited later
    // decides for itself.
    void maybeReport() {
        if (reaped && !stdoutOpen && !stderrOpen) report();
    }

    void report() {
        if (reported) return;
        // Set before anything is called, so hasExited() is already true inside onExit and a new
        // wait() there does not suspend. A pipe that closes after the grace period leads here
        // again and is turned away by the check above.
        reported = true;
        if (graceSource != 0) {
            g_source_remove(graceSource);
            graceSource = 0;
        }
        // The handler may drop the ChildProcess (and so clear the handlers): call a copy.
        if (auto onExit = handlers.onExit) onExit(code);
        // A resumed waiter may destroy other awaiters; each removes itself from the list as it goes.
        while (!waiters.empty()) {
            ExitAwaiter* w = waiters.front();
            waiters.erase(waiters.begin());
            // The awaiter is fully detached before resume(), which may destroy it: its destructor
            // then finds no list entry and no timer to undo.
            w->registered_ = false;
            w->stopTimer();
            w->waiting_.resume();
        }
    }
};

namespace {

// Both outputs are always piped, because watch() starts a read on each of them.
GSubprocessFlags childFlags(const ChildOptions& options) {
    return GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE |
                            (options.stdinPipe ? G_SUBPROCESS_FLAGS_STDIN_PIPE : G_SUBPROCESS_FLAGS_NONE));
}

// A child started on the launcher thread and not yet watched; one nobody takes any more is killed.
class LaunchedChild {
public:
    explicit LaunchedChild(GSubprocess* proc) : proc_(proc) {}
    // The source is left with null, so one destructor alone kills and releases the child.
    LaunchedChild(LaunchedChild&& other) noexcept : proc_(std::exchange(other.proc_, nullptr)) {}
    LaunchedChild& operator=(LaunchedChild&&) = delete;
    LaunchedChild(const LaunchedChild&) = delete;
    LaunchedChild& operator=(const LaunchedChild&) = delete;
    ~LaunchedChild() {
        if (!proc_) return;
        g_subprocess_force_exit(proc_);
        g_object_unref(proc_);
    }
    // Passes the reference to the caller and disarms the destructor.
    GSubprocess* take() noexcept { return std::exchange(proc_, nullptr); }

private:
    GSubprocess* proc_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, ChildHandlers handlers,
                                                  ChildOptions options) {
    // If launch() throws, proc is still null and no callback is pending, so this State simply goes
    // away.
    auto state = std::make_shared<State>();
    state->proc = launch(argv, childFlags(options), options);
    return watch(std::move(state), std::move(handlers));
}

Task<std::unique_ptr<ChildProcess>> ChildProcess::spawnOffLoop(std::vector<std::string> argv, ChildHandlers handlers,
                                                               ChildOptions options) {
    // The function owns its argv and options, so the launcher thread does not read from this
    // coroutine's frame.
    std::function<LaunchedChild()> start = [argv = std::move(argv), options] {
        return LaunchedChild(launch(argv, childFlags(options), options));
    };
    LaunchedChild launched = co_await runOnLauncherThread<LaunchedChild>(std::move(start));
    // GIO delivers callbacks to the main context of the thread that starts a call, so watch()
    // comes after the co_await and is not part of the function run on the launcher thread.
    auto state = std::make_shared<State>();
    state->proc = launched.take();
    co_return watch(std::move(state), std::move(handlers));
}

// Expects state->proc to be set. Both pipes are marked open here; otherwise onWaited would take
// the output for finished and report too early.
std::unique_ptr<ChildProcess> ChildProcess::watch(std::shared_ptr<State> state, ChildHandlers handlers) {
    state->handlers = std::move(handlers);
    // GLib gives no identifier for a child that has already been reaped; pid then stays 0.
    if (const char* id = g_subprocess_get_identifier(state->proc))
        std::from_chars(id, id + std::strlen(id), state->pid);
    state->stdoutOpen = true;
    state->stderrOpen = true;
    State::startRead(state, true);
    State::startRead(state, false);
    // Not cancellable: the state lives until the child is reaped, so late waiters still resume.
    g_subprocess_wait_async(state->proc, nullptr, &State::onWaited, new std::shared_ptr<State>(state));
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

// The handlers are emptied first, so a read that has completed but not yet been delivered finds
// nothing to call. The cancelled reads still come back to onRead, which marks their pipes closed.
ChildProcess::~ChildProcess() {
    state_->handlers = ChildHandlers{};
    g_cancellable_cancel(state_->readCancel);
}

int ChildProcess::pid() const noexcept { return state_->pid; }

// Goes by the report, not the reaping, so it can stay false for a short while after the process
// itself has ended.
bool ChildProcess::hasExited() const noexcept { return state_->reported; }

std::optional<int> ChildProcess::exitCode() const noexcept {
    if (!state_->reported) return std::nullopt;
    return state_->code;
}

void ChildProcess::sendSignal(int signal) const noexcept {
    // Tests `reaped` and not `reported`, because after the reaping the system may give the same
    // pid to another process.
    if (!state_->reaped) g_subprocess_send_signal(state_->proc, signal);
}

void ChildProcess::sendInputAndClose(std::string data) const {
    GOutputStream* in = g_subprocess_get_stdin_pipe(state_->proc);
    if (!in) return;
    // GIO reads the text in place until the write ends, so it needs an owner that outlives this
    // call. The State reference keeps the process object alive meanwhile.
    struct Pending {
        std::shared_ptr<State> state;
        std::string data;
    };
    auto* pending = new Pending{state_, std::move(data)};
    g_output_stream_write_all_async(
        in, pending->data.data(), pending->data.size(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer d) {
            std::unique_ptr<Pending> done(static_cast<Pending*>(d));
            // A broken pipe only means the child ended or closed its input first.
            g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
            // Closing is what gives the child end of file; a program that reads its input to the
            // end would wait for ever without it.
            g_output_stream_close(G_OUTPUT_STREAM(source), nullptr, nullptr);
        },
        pending);
}

// ---------------------------------------------------------------------------------------------
// runProcess: a ChildProcess whose output is collected. GLib's own communicate call is not used: it
// fails as a whole when the child exits without reading its input, and the exit status and the error
// text are lost with it.

namespace {
// Keeps a runProcess child from outliving an abandoned await: the frame's destruction kills it.
struct KillUnlessEnded {
    const ChildProcess* child;
    explicit KillUnlessEnded(const ChildProcess* c) : child(c) {}
    KillUnlessEnded(const KillUnlessEnded&) = delete;
    KillUnlessEnded& operator=(const KillUnlessEnded&) = delete;
    ~KillUnlessEnded() {
        if (!child->hasExited()) child->sendSignal(SIGKILL);
    }
};
}  // namespace

Task<ProcessResult> runProcess(std::vector<std::string> argv, std::optional<std::string> stdinText) {
    ProcessResult r;
    // The handlers write into r in this frame. child is declared after r and so is destroyed
    // first, which empties the handlers before r goes.
    ChildHandlers handlers{
        [&r](std::string_view piece) { r.stdoutText.append(piece); },
        [&r](std::string_view piece) { r.stderrText.append(piece); },
        {},
    };
    ChildOptions options;
    options.stdinPipe = stdinText.has_value();
    options.endsWithProgram = true;
    std::unique_ptr<ChildProcess> child =
        co_await ChildProcess::spawnOffLoop(std::move(argv), std::move(handlers), std::move(options));
    // Declared after child, so its destructor runs while the pointer is still valid. After a
    // normal end hasExited() is true and no signal is sent.
    KillUnlessEnded guard(child.get());
    // The write runs beside the output reads, so a child that fills its output pipe before it has
    // read all its input does not block both sides.
    if (stdinText) child->sendInputAndClose(std::move(*stdinText));
    const int code = co_await child->wait();
    // A code of 2 gives exitStatus 2 and termSignal 0; a code of -9 gives exitStatus -9, signaled
    // and termSignal 9.
    r.exitStatus = code;
    r.signaled = code < 0;
    r.termSignal = code < 0 ? -code : 0;
    co_return r;
}

// A coroutine destroyed while it waits ends here. The timer and the list both hold this address,
// so both must let go of it.
ChildProcess::ExitAwaiter::~ExitAwaiter() {
    stopTimer();
    if (!registered_) return;
    auto& w = state_->waiters;
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
}

bool ChildProcess::ExitAwaiter::await_ready() const noexcept { return state_->reported; }

void ChildProcess::ExitAwaiter::await_suspend(std::coroutine_handle<> h) {
    waiting_ = h;
    registered_ = true;
    state_->waiters.push_back(this);
    // A negative time-out sets no timer. Zero sets one that fires on a coming turn of the loop, so
    // waitFor(0) still suspends unless the end was already reported.
    if (timeoutMs_ >= 0) timer_ = g_timeout_add(guint(timeoutMs_), &ExitAwaiter::onTimeout, this);
}

// After a time-out the code may not be known yet and still be 0, which is why TimedExitAwaiter
// looks at timedOut_ first.
int ChildProcess::ExitAwaiter::await_resume() const noexcept { return state_->code; }

int ChildProcess::ExitAwaiter::onTimeout(void* data) noexcept {
    auto* self = static_cast<ExitAwaiter*>(data);
    self->timer_ = 0;
    auto& w = self->state_->waiters;
    // Leaving the list keeps a later report() from resuming the same coroutine a second time.
    w.erase(std::remove(w.begin(), w.end(), self), w.end());
    self->registered_ = false;
    self->timedOut_ = true;
    // The resumed coroutine may destroy this awaiter: nothing of it is touched afterwards.
    self->waiting_.resume();
    return G_SOURCE_REMOVE;
}

void ChildProcess::ExitAwaiter::stopTimer() noexcept {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
}

}  // namespace kebro

// Stand-in ledger server, installed in the bundle where the real server executable would go. It honours
// the two command lines the program uses and nothing more:
//
//   format --cluster=N --replica=N --replica-count=N [--development] DATA_FILE
//       creates DATA_FILE; fails with a message on standard error and status 1 when it exists.
//   start --addresses=[HOST:]PORT [--development] DATA_FILE
//       listens on HOST:PORT (127.0.0.1 when no host is given), writes one line when it listens,
//       accepts connections and closes them at once. SIGTERM or SIGINT closes the listener and ends the
//       process by that signal, as a server without a handler would.
//
// It keeps no ledger: the program never sends it requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Written as the first line of each new data file. Starting checks only that the file exists and
// is a regular one; it does not read this line back.
constexpr const char* kDataFileHeader = "kebro ledger stand-in data file, version 1\n";

// The read end [0] is polled by start, the write end [1] belongs to the signal handler. Both are
// -1 until start opens the pipe.
int wakePipe[2] = {-1, -1};
// Zero means that no stop was asked for, as no signal has that number. The type is one that a
// handler may write while the main flow reads it.
volatile sig_atomic_t stopSignal = 0;

// Runs in signal context, so it does no more than store a number and call write, which is allowed
// there. The signal is stored before the byte is sent, so a loop woken by the byte finds it set.
void onStopSignal(int sig) {
    stopSignal = sig;
    const char byte = 1;
    // Nothing to do when the pipe is full: one byte already wakes the loop.
    ssize_t ignored = ::write(wakePipe[1], &byte, 1);
    (void)ignored;
}

// Returns the status instead of exiting, so that callers can report and leave in one return
// statement.
int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    return status;
}

int usage() {
    // Status 2 tells a wrong command line from a failed operation, which gives 1.
    return fail(
        "usage: tigerbeetle format --cluster=N --replica=N --replica-count=N [--development] DATA_FILE\n"
        "       tigerbeetle start --addresses=[HOST:]PORT [--development] DATA_FILE",
        2);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

struct Arguments {
    std::vector<std::pair<std::string, std::string>> options;  // "--name=value" or "--flag" (empty value)
    std::vector<std::string> positional;

    // Names are looked up with their leading dashes. The first of several equal options wins; null
    // means not given, while a bare flag yields a pointer to an empty string. The pointer is valid
    // only as long as this object is.
    const std::string* option(std::string_view name) const {
        for (const auto& [n, v] : options)
            if (n == name) return &v;
        return nullptr;
    }
};

// Only the first "=" splits, so "--cluster=0" becomes "--cluster" and "0", and a value may itself
// contain "=". Unknown options are stored without complaint, which is also how --development is
// accepted.
Arguments parse(int argc, char** argv, int from) {
    Arguments a;
    for (int i = from; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (startsWith(arg, "--")) {
            const auto eq = arg.find('=');
            if (eq == std::string_view::npos)
                a.options.emplace_back(std::string(arg), "");
            else
                a.options.emplace_back(std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1)));
        } else {
            a.positional.emplace_back(arg);
        }
    }
    return a;
}

// One write may take only part of the data, so the loop drops what was taken and goes on with the
// rest. A call interrupted by a signal is repeated.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    return true;
}

int format(const Arguments& args) {
    if (args.positional.size() != 1) return usage();
    for (const char* required : {"--cluster", "--replica", "--replica-count"})
        if (!args.option(required)) return fail(std::string("missing option ") + required);
    const std::string& path = args.positional.front();
    // O_EXCL makes the test for an existing file and its creation one step, so two runs cannot
    // both create it. Mode 0600 leaves the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return fail("data file already exists: " + path);
        return fail("cannot create data file " + path + ": " + std::strerror(errno));
    }
    const std::string content = std::string(kDataFileHeader) + "cluster=" + *args.option("--cluster") +
                                "\nreplica=" + *args.option("--replica") +
                                "\nreplica-count=" + *args.option("--replica-count") + "\n";
    // Success is reported only once the content has been flushed to disk.
    const bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
    ::close(fd);
    // A half-written file must not stay behind, or the next attempt would fail because the file
    // already exists.
    if (!ok) {
        ::unlink(path.c_str());
        return fail("cannot write data file " + path + ": " + std::strerror(errno));
    }
    std::printf("info: formatted %s\n", path.c_str());
    return 0;
}

// Splits "[HOST:]PORT"; an IPv6 host is written in brackets ("[::1]:3000").
bool splitAddress(const std::string& address, std::string& host, std::string& port) {
    host = "127.0.0.1";
    if (!address.empty() && address.front() == '[') {
        // In "[::1]:3000" the "]:" is found at index 4, so the host is the 3 characters from index
        // 1, "::1", and the port starts at index 6. Brackets without a port are refused.
        const auto close = address.find("]:");
        if (close == std::string::npos) return false;
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else if (const auto colon = address.rfind(':'); colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    } else {
        port = address;
    }
    // The order matters: std::stoi throws on text without digits and on overflow, so it runs only
    // on one to five digits, at most 99999. After that "70000" and "0" are refused by range.
    return !host.empty() && !port.empty() && port.find_first_not_of("0123456789") == std::string::npos &&
           port.size() <= 5 && std::stoi(port) > 0 && std::stoi(port) <= 65535;
}

// Returns a listening socket that the caller must close, or -1 with the reason in `error`.
int openListener(const std::string& host, const std::string& port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Only numeric hosts and ports are taken, so no name lookup is made and "localhost" is
    // refused.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = ::gai_strerror(rc);
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Allows a restart to bind the port again while connections of the previous process are still
    // in TIME_WAIT.
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
    ::freeaddrinfo(found);
    if (!ok) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

int start(const Arguments& args) {
    if (args.positional.size() != 1) return usage();
    const std::string* addresses = args.option("--addresses");
    if (!addresses) return fail("missing option --addresses");
    std::string host;
    std::string port;
    if (!splitAddress(*addresses, host, port)) return fail("invalid address: " + *addresses);
    const std::string& path = args.positional.front();
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("data file not found: " + path);

    // The pipe has to exist before the handlers are installed, since they write to it. Being
    // non-blocking, it cannot hold up a handler when it is full.
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);

    std::string error;
    const int listener = openListener(host, port, error);
    if (listener < 0) return fail("cannot listen on " + *addresses + ": " + error);
    std::printf("info: listening on %s:%s\n", host.c_str(), port.c_str());
    // Output to a pipe or file is buffered in full, so without the flush a parent process waiting
    // for this line would not see it while the loop below sleeps.
    std::fflush(stdout);

    // A signal that arrives between this test and poll is not lost: its byte is waiting in the
    // pipe, so poll returns at once and the flag is tested again.
    while (stopSignal == 0) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            // A signal can interrupt poll itself; going back to the loop condition then sees the
            // flag.
            if (errno == EINTR) continue;
            return fail(std::string("poll: ") + std::strerror(errno));
        }
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) ::close(client);
        }
    }
    ::close(listener);
    // With the default action restored, raising the same signal again ends the process by it, so
    // the parent sees a death by signal and not an ordinary exit.
    const int sig = stopSignal;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // Reached only if the raised signal did not end the process. It follows the shell's
    // convention, so SIGTERM, 15, gives 143.
    return 128 + sig;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    if (command == "version") {
        std::printf("kebro ledger stand-in 1\n");
        return 0;
    }
    // Parsing starts at index 2, after the program name and the command, so the positional list
    // holds only what follows them.
    const Arguments args = parse(argc, argv, 2);
    if (command == "format") return format(args);
    if (command == "start") return start(args);
    return usage();
}

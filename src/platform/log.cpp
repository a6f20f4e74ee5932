#include "platform/log.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>

#include "platform/error.h"

namespace kebro {

namespace {

// Up to this many characters a second reach standard output; the rest waits in a queue that the
// main loop drains, so a flood of lines never stalls the program or interleaves mid-line.
constexpr std::size_t kBudgetPerSecond = 12 * 1024;

struct Printer {
    ~Printer();

    std::deque<std::string> queue;
    std::size_t usedThisWindow = 0;
    std::chrono::steady_clock::time_point windowStart = std::chrono::steady_clock::now();
    std::size_t queuedBytes = 0;
    // Lines dropped from the queue since the last notice was printed.
    std::size_t dropped = 0;
    bool drainScheduled = false;
    std::vector<LogCapture*> captures;
};

Printer& printer() {
    static Printer p;
    return p;
}

void writeOut(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool drainSome();

// Says, before the lines that remain, how many older ones were dropped.
void printDropNotice(Printer& p) {
    if (p.dropped == 0) return;
    const std::string notice = "[Log] " + std::to_string(p.dropped) + " queued log lines were dropped.";
    p.dropped = 0;
    p.usedThisWindow += notice.size() + 1;
    writeOut(notice);
}

void popFront(Printer& p) {
    p.queuedBytes -= p.queue.front().size() + 1;
    p.queue.pop_front();
}

void printEveryQueuedLine(Printer& p) noexcept {
    try {
        while (!p.queue.empty()) {
            printDropNotice(p);
            writeOut(p.queue.front());
            popFront(p);
        }
        printDropNotice(p);
    } catch (...) {
        // Nothing more can be said about a log that cannot be written.
    }
    std::fflush(stdout);
}

// A normal exit (the window closed) must not lose what the rate limit still holds either.
Printer::~Printer() { printEveryQueuedLine(*this); }

gboolean drainCallback(gpointer) {
    printer().drainScheduled = false;
    if (!drainSome()) {
        printer().drainScheduled = true;
        g_timeout_add(100, drainCallback, nullptr);
    }
    return G_SOURCE_REMOVE;
}

// Prints queued lines while the budget lasts; answers whether the queue is empty.
bool drainSome() {
    Printer& p = printer();
    auto now = std::chrono::steady_clock::now();
    if (now - p.windowStart >= std::chrono::seconds(1)) {
        p.windowStart = now;
        p.usedThisWindow = 0;
    }
    while (!p.queue.empty()) {
        const std::string& line = p.queue.front();
        if (p.usedThisWindow > 0 && p.usedThisWindow + line.size() > kBudgetPerSecond) return false;
        printDropNotice(p);
        p.usedThisWindow += line.size() + 1;
        writeOut(line);
        popFront(p);
    }
    return true;
}

void print(std::string line) {
    deliverToCaptures(line);
    Printer& p = printer();
    p.queuedBytes += line.size() + 1;
    p.queue.push_back(std::move(line));
    // A flood (one line per entry of a large import) would otherwise hold megabytes and print for
    // many minutes; the newest lines say the most about where the program stands.
    while (p.queuedBytes > kMaxQueuedLogBytes && p.queue.size() > 1) {
        popFront(p);
        ++p.dropped;
    }
    if (p.drainScheduled) return;
    if (!drainSome()) {
        p.drainScheduled = true;
        g_timeout_add(100, drainCallback, nullptr);
    }
}

}  // namespace

void deliverToCaptures(const std::string& line) {
    for (LogCapture* c : printer().captures) c->lines_.push_back(line);
}

void logLine(std::string_view className, std::string_view message) {
    std::string line;
    line.reserve(className.size() + message.size() + 3);
    line += '[';
    line += className;
    line += "] ";
    line += message;
    print(std::move(line));
}

void logRaw(std::string_view line) { print(std::string(line)); }

void flushLog() noexcept { printEveryQueuedLine(printer()); }

std::size_t queuedLogBytes() noexcept { return printer().queuedBytes; }

void guarded(std::string_view className, const std::function<void()>& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        logLine(className, "Exception: " + describeError(e));
    } catch (...) {
        logLine(className, "Exception: unknown failure");
    }
}

LogCapture::LogCapture() { printer().captures.push_back(this); }

LogCapture::~LogCapture() {
    auto& c = printer().captures;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
}

bool LogCapture::contains(std::string_view line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

bool LogCapture::containsSubstring(std::string_view part) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace kebro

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
    std::deque<std::string> queue;
    std::size_t usedThisWindow = 0;
    std::chrono::steady_clock::time_point windowStart = std::chrono::steady_clock::now();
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
        p.usedThisWindow += line.size() + 1;
        writeOut(line);
        p.queue.pop_front();
    }
    return true;
}

void print(std::string line) {
    deliverToCaptures(line);
    Printer& p = printer();
    p.queue.push_back(std::move(line));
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

void guarded(std::string_view className, const std::function<void()>& fn) noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        logLine(className, describeError(e));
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

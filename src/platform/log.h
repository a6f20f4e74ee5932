#pragma once
// The program's one log: a rate-limited debug print to standard output, each line
// "[ClassName] message". No levels, no file. Tests capture the lines with LogCapture.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kebro {

class LogCapture;
void deliverToCaptures(const std::string& line);

// Prints "[className] message" through the throttled printer.
void logLine(std::string_view className, std::string_view message);
// Prints a line as it stands (the relayed output of a child process, say).
void logRaw(std::string_view line);

// Prints every queued line at once, whatever the rate limit: the last thing before the process ends.
void flushLog() noexcept;
// The characters waiting in the queue. When a flood passes kMaxQueuedLogBytes the oldest queued lines
// are dropped and one line says how many.
std::size_t queuedLogBytes() noexcept;
inline constexpr std::size_t kMaxQueuedLogBytes = 256 * 1024;

// Runs `fn` and logs (never rethrows) anything it throws. Every GTK signal handler goes through this,
// since an exception leaving a C callback would end the program.
void guarded(std::string_view className, const std::function<void()>& fn) noexcept;

// Records every line logged while it lives (all captures see each line), printed or not.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(std::string_view line) const;
    bool containsSubstring(std::string_view part) const;
    void clear() { lines_.clear(); }

private:
    friend void deliverToCaptures(const std::string& line);
    std::vector<std::string> lines_;
};

}  // namespace kebro

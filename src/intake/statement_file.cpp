#include "intake/statement_file.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <sys/stat.h>

#include <algorithm>
#include <coroutine>
#include <memory>

#include "platform/async/gio_call.h"
#include "platform/error.h"
#include "platform/message_text.h"

namespace kebro::intake {

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// `bytes` converted from `encoding` to UTF-8; none when they do not read in it.
std::optional<std::string> convertToUtf8(std::string_view bytes, const char* encoding, std::string* why = nullptr) {
    gsize written = 0;
    GError* error = nullptr;
    gchar* converted =
        g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", encoding, nullptr, &written, &error);
    if (!converted) {
        if (why) *why = error ? error->message : "invalid text";
        if (error) g_error_free(error);
        return std::nullopt;
    }
    std::string out(converted, written);
    g_free(converted);
    return out;
}

// UTF-16 written without a byte-order mark shows itself by its zero bytes: the high byte of every
// Latin character is zero, at the odd positions in little-endian order and at the even ones in
// big-endian order. A UTF-8 or single-byte text holds a zero byte rarely, and not at every other
// position.
const char* utf16WithoutMark(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return nullptr;
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
    const std::size_t units = bytes.size() / 2;
    // Most units Latin, and the zeros almost all on one side.
    if (odd * 4 >= units && even * 8 <= odd) return "UTF-16LE";
    if (even * 4 >= units && odd * 8 <= even) return "UTF-16BE";
    return nullptr;
}

bool isUtf8(std::string_view bytes) {
    // g_utf8_validate stops at a zero byte; every other byte must read as UTF-8.
    for (std::size_t start = 0; start <= bytes.size();) {
        const std::size_t nul = std::min(bytes.find('\0', start), bytes.size());
        if (!g_utf8_validate(bytes.data() + start, static_cast<gssize>(nul - start), nullptr)) return false;
        start = nul + 1;
    }
    return true;
}

}  // namespace

std::string decodeStatementBytes(std::string_view bytes) {
    // UTF-16, as some exports write it, says so with its byte-order mark.
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
        const char* utf16 = b0 == 0xFF && b1 == 0xFE ? "UTF-16LE" : (b0 == 0xFE && b1 == 0xFF ? "UTF-16BE" : nullptr);
        if (utf16) {
            std::string why;
            if (auto text = convertToUtf8(bytes.substr(2), utf16, &why)) return std::move(*text);
            throw Error("The file says it is UTF-16 text but does not read as such: " + why);
        }
    }
    if (const char* utf16 = utf16WithoutMark(bytes))
        if (auto text = convertToUtf8(bytes, utf16)) return std::move(*text);
    // A stray zero byte (a padded record, a cut download) makes no UTF-8 text another encoding: it
    // is set aside and the rest read as it is.
    if (isUtf8(bytes)) {
        std::string text;
        text.reserve(bytes.size());
        for (char c : bytes)
            if (c != '\0') text.push_back(c);
        return text;
    }
    if (auto text = convertToUtf8(bytes, "WINDOWS-1252")) return std::move(*text);
    // Bytes Windows-1252 leaves undefined (0x81, 0x8D...) fall back to Latin-1, which maps every byte.
    std::string why;
    if (auto text = convertToUtf8(bytes, "ISO-8859-1", &why)) return std::move(*text);
    throw Error("The file is neither UTF-8 nor Windows-1252 text: " + why);
}

Task<std::string> readStatementBytes(std::string path, std::size_t cap) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw Error("No file at " + path);
    if (!S_ISREG(info.st_mode)) throw Error(path + " is not a regular file");
    if (static_cast<std::size_t>(info.st_size) > cap)
        throw Error(path + " is larger than " + std::to_string(cap / (1024 * 1024)) + " MB");

    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GFile* raw = file.get();
    GioCall call([raw](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { g_file_load_contents_async(raw, c, cb, d); });
    GAsyncResult* result = co_await call;
    char* contents = nullptr;
    gsize length = 0;
    GErrorHolder error;
    if (!g_file_load_contents_finish(raw, result, &contents, &length, nullptr, error.out()))
        throw Error(error.message());
    std::string bytes(contents, length);
    g_free(contents);
    if (bytes.size() > cap) throw Error(path + " is larger than " + std::to_string(cap / (1024 * 1024)) + " MB");
    co_return bytes;
}

Task<std::string> readStatementFile(std::string path, std::size_t cap) {
    Task<std::string> reading = readStatementBytes(std::move(path), cap);
    co_return decodeStatementBytes(co_await reading);
}

std::string pastedPath(const std::string& text) {
    if (text.rfind("file://", 0) == 0) {
        gchar* local = g_filename_from_uri(text.c_str(), nullptr, nullptr);
        if (!local) return text;
        std::string out(local);
        g_free(local);
        return out;
    }
    if (text.size() >= 2 && ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
        return text.substr(1, text.size() - 2);
    return text;
}

std::string lastPathSegment(const std::string& path, const std::string& fallback) {
    const auto slash = path.find_last_of('/');
    const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
    return segment.empty() ? fallback : segment;
}

namespace {

struct ClipboardWait {
    std::coroutine_handle<> waiting;
    std::optional<std::string> text;
    bool done = false;
    bool abandoned = false;
};

void clipboardReady(GtkClipboard*, const gchar* text, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<ClipboardWait>*>(data);
    std::shared_ptr<ClipboardWait> wait = *holder;
    delete holder;
    if (text) wait->text = std::string(text);
    wait->done = true;
    if (!wait->abandoned && wait->waiting) wait->waiting.resume();
}

class ClipboardAwaiter {
public:
    explicit ClipboardAwaiter(GtkClipboard* clipboard) : clipboard_(clipboard) {}
    ~ClipboardAwaiter() {
        if (wait_) wait_->abandoned = true;
    }
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) {
        wait_ = std::make_shared<ClipboardWait>();
        gtk_clipboard_request_text(clipboard_, clipboardReady, new std::shared_ptr<ClipboardWait>(wait_));
        if (wait_->done) return false;  // answered at once, by our own process
        wait_->waiting = h;
        return true;
    }
    std::optional<std::string> await_resume() const { return wait_->text; }

private:
    GtkClipboard* clipboard_;
    std::shared_ptr<ClipboardWait> wait_;
};

}  // namespace

Task<std::optional<std::string>> readClipboardText(Gtk::Widget* context) {
    GdkDisplay* display = context ? gtk_widget_get_display(context->gobj()) : gdk_display_get_default();
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    ClipboardAwaiter waiting(clipboard);
    co_return co_await waiting;
}

std::string statementFailureText(const std::exception& e) { return messageOf(e); }

}  // namespace kebro::intake

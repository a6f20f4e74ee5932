#include "intake/statement_file.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <sys/stat.h>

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

std::string decodeStatementBytes(std::string_view bytes) {
    // UTF-16, as some exports write it, says so with its byte-order mark.
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
        const char* utf16 = b0 == 0xFF && b1 == 0xFE ? "UTF-16LE" : (b0 == 0xFE && b1 == 0xFF ? "UTF-16BE" : nullptr);
        if (utf16) {
            gsize written = 0;
            GError* error = nullptr;
            gchar* converted = g_convert(bytes.data() + 2, static_cast<gssize>(bytes.size() - 2), "UTF-8", utf16,
                                         nullptr, &written, &error);
            if (!converted) {
                const std::string message = error ? error->message : "invalid text";
                if (error) g_error_free(error);
                throw Error("The file says it is UTF-16 text but does not read as such: " + message);
            }
            std::string out(converted, written);
            g_free(converted);
            return out;
        }
    }
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
    gsize written = 0;
    GError* error = nullptr;
    gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "WINDOWS-1252", nullptr,
                                 &written, &error);
    if (!converted) {
        // Bytes Windows-1252 leaves undefined (0x81, 0x8D...) fall back to Latin-1, which maps every byte.
        if (error) g_error_free(error);
        error = nullptr;
        converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", "ISO-8859-1", nullptr, &written,
                              &error);
        if (!converted) {
            const std::string message = error ? error->message : "unknown encoding";
            if (error) g_error_free(error);
            throw Error("The file is neither UTF-8 nor Windows-1252 text: " + message);
        }
    }
    std::string out(converted, written);
    g_free(converted);
    return out;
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

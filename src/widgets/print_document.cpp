/*
 * Runs one GTK print operation as an awaitable job. When printing begins, the layout callback
 * supplies PDF bytes, poppler opens them and the page count goes to GTK, which then asks for the
 * pages one by one. The end of the operation records either a result or an exception, and an idle
 * callback resumes the waiting coroutine, which returns or rethrows it. The coroutine owns the
 * job, so the job outlives the wait.
 */
#include "widgets/print_document.h"

#include <poppler.h>

#include <coroutine>
#include <exception>
#include <memory>

#include "platform/error.h"
#include "platform/log.h"

namespace kebro::widgets {

namespace {

constexpr const char* kClass = "PrintDocument";

// One print job: the operation, the document it draws from and the coroutine waiting for it.
class PrintJob : public sigc::trackable {
public:
    explicit PrintJob(PrintLayoutCallback layout) : layout_(std::move(layout)) {}
    ~PrintJob() {
        idle_.disconnect();
        if (document_ != nullptr) g_object_unref(document_);
    }
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    void start(Gtk::Window* parent, const PrintDocumentOptions& options) {
        operation_ = Gtk::PrintOperation::create();
        operation_->set_job_name(kPrintJobName);
        // Lets run() return with "in progress" while the dialog is still open, where the platform
        // supports it; the outcome then arrives through the done signal.
        operation_->set_allow_async(true);
        operation_->set_default_page_setup(letterWithoutMargins());
        // Puts the origin at the paper's corner instead of the printable area's. Together with
        // points, the unit of PDF pages, this makes poppler's drawing land at its true size and
        // place.
        operation_->set_use_full_page(true);
        operation_->set_unit(Gtk::UNIT_POINTS);
        if (options.settings) operation_->set_print_settings(options.settings);
        operation_->signal_begin_print().connect(sigc::mem_fun(*this, &PrintJob::onBeginPrint));
        operation_->signal_draw_page().connect(sigc::mem_fun(*this, &PrintJob::onDrawPage));
        operation_->signal_done().connect(sigc::mem_fun(*this, &PrintJob::onDone));
        Gtk::PrintOperationResult result = Gtk::PRINT_OPERATION_RESULT_ERROR;
        try {
            result = operation_->run(Gtk::PRINT_OPERATION_ACTION_PRINT_DIALOG, *parentOrDummy(parent));
        } catch (const Glib::Error& e) {
            throw Error("Print failed: " + std::string(e.what()));
        }
        // A run that ended before returning may not have said so through "done".
        if (result != Gtk::PRINT_OPERATION_RESULT_IN_PROGRESS) onDone(result);
    }

    // Holds a bare pointer; the shared_ptr in printDocument's frame keeps the job alive across the
    // wait.
    struct Done {
        PrintJob* job;
        // A job that already ended inside start() does not suspend at all, so no resume is needed.
        bool await_ready() const noexcept { return job->finished_; }
        void await_suspend(std::coroutine_handle<> h) noexcept { job->waiting_ = h; }
        bool await_resume() const {
            // The failure is looked at first: a failed layout cancels the operation, which would
            // otherwise read as the user's own cancel.
            if (job->failure_) std::rethrow_exception(job->failure_);
            return job->applied_;
        }
    };

private:
    static Glib::RefPtr<Gtk::PageSetup> letterWithoutMargins() {
        auto setup = Gtk::PageSetup::create();
        setup->set_paper_size(Gtk::PaperSize(Gtk::PAPER_NAME_LETTER));
        setup->set_orientation(Gtk::PAGE_ORIENTATION_PORTRAIT);
        setup->set_top_margin(0, Gtk::UNIT_POINTS);
        setup->set_bottom_margin(0, Gtk::UNIT_POINTS);
        setup->set_left_margin(0, Gtk::UNIT_POINTS);
        setup->set_right_margin(0, Gtk::UNIT_POINTS);
        return setup;
    }

    // gtkmm's run() wants a window reference; without a parent the dialog gets a hidden one.
    Gtk::Window* parentOrDummy(Gtk::Window* parent) {
        if (parent != nullptr) return parent;
        // Kept as a member because an asynchronous dialog is still open after start() has
        // returned.
        if (!dummy_) dummy_ = std::make_unique<Gtk::Window>();
        return dummy_.get();
    }

    // Exceptions must not travel through GTK's C code, so each one is stored, the operation is
    // cancelled, and the awaiter rethrows it later.
    void onBeginPrint(const Glib::RefPtr<Gtk::PrintContext>& context) {
        try {
            auto setup = context->get_page_setup();
            PrintPageFormat format{setup->get_paper_width(Gtk::UNIT_POINTS),  setup->get_paper_height(Gtk::UNIT_POINTS),
                                   setup->get_top_margin(Gtk::UNIT_POINTS),   setup->get_bottom_margin(Gtk::UNIT_POINTS),
                                   setup->get_left_margin(Gtk::UNIT_POINTS),  setup->get_right_margin(Gtk::UNIT_POINTS)};
            bytes_ = layout_(format);
            // Should printing begin again for the same job, the earlier document is released
            // before it is replaced.
            if (document_ != nullptr) g_object_unref(document_);
            document_ = nullptr;
            // g_bytes_new copies the data, so the document does not depend on `bytes_` staying
            // unchanged.
            GBytes* data = g_bytes_new(bytes_.data(), bytes_.size());
            GError* error = nullptr;
            document_ = poppler_document_new_from_bytes(data, nullptr, &error);
            g_bytes_unref(data);
            if (document_ == nullptr) {
                // The text is copied before the GError that owns it is freed.
                const std::string message = error != nullptr ? error->message : "unknown error";
                if (error != nullptr) g_error_free(error);
                throw Error("The document to print is not a readable PDF: " + message);
            }
            const int pages = poppler_document_get_n_pages(document_);
            if (pages <= 0) {
                // Nothing to print: the job ends as if cancelled.
                operation_->cancel();
                return;
            }
            // GTK draws nothing without a page count. With 3 pages it asks for numbers 0, 1 and 2,
            // which is also how poppler counts.
            operation_->set_n_pages(pages);
        } catch (...) {
            failure_ = std::current_exception();
            operation_->cancel();
        }
    }

    void onDrawPage(const Glib::RefPtr<Gtk::PrintContext>& context, int pageNumber) {
        if (document_ == nullptr) return;
        // Returns a new reference, which is given back after drawing.
        PopplerPage* page = poppler_document_get_page(document_, pageNumber);
        if (page == nullptr) return;
        poppler_page_render_for_printing(page, context->get_cairo_context()->cobj());
        g_object_unref(page);
    }

    void onDone(Gtk::PrintOperationResult result) {
        // The end can be reported twice, by the done signal and by start(); the first report
        // stands.
        if (finished_) return;
        // A failure stored while printing began is more precise than GTK's general error, so it is
        // not overwritten.
        if (result == Gtk::PRINT_OPERATION_RESULT_ERROR && !failure_) {
            std::string message = "unknown error";
            GError* error = nullptr;
            gtk_print_operation_get_error(operation_->gobj(), &error);
            if (error != nullptr) {
                message = error->message;
                g_error_free(error);
            }
            failure_ = std::make_exception_ptr(Error("Print failed: " + message));
        }
        // A cancel leaves `failure_` empty and this false, so the caller gets a plain false and no
        // exception.
        applied_ = result == Gtk::PRINT_OPERATION_RESULT_APPLY && !failure_;
        finished_ = true;
        // Resumed from the main loop, not from inside GTK's signal emission: the waiting code may
        // drop this job, and the operation with it.
        if (waiting_) idle_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &PrintJob::resumeWaiting));
    }

    bool resumeWaiting() {
        // The handle is cleared before resuming because the coroutine may run to its end and
        // destroy this job; no member may be touched after the resume. Returning false makes the
        // idle callback run once.
        std::coroutine_handle<> h = std::exchange(waiting_, {});
        if (h) h.resume();
        return false;
    }

    PrintLayoutCallback layout_;
    Glib::RefPtr<Gtk::PrintOperation> operation_;
    std::unique_ptr<Gtk::Window> dummy_;
    std::string bytes_;
    PopplerDocument* document_ = nullptr;
    std::exception_ptr failure_;
    bool applied_ = false;
    bool finished_ = false;
    std::coroutine_handle<> waiting_;
    sigc::connection idle_;
};

}  // namespace

Task<bool> printDocument(Gtk::Window* parent, PrintLayoutCallback layout, PrintDocumentOptions options) {
    auto job = std::make_shared<PrintJob>(std::move(layout));
    job->start(parent, options);
    // Throws when the job failed, so the log line below covers only sent and cancelled jobs.
    const bool applied = co_await PrintJob::Done{job.get()};
    logLine(kClass, applied ? "Print job sent" : "Print job cancelled");
    co_return applied;
}

PrintRunner printRunnerFor(Gtk::Widget& context) {
    // A bare pointer: the widget must still exist when the runner is called. If its toplevel is
    // not a window, the cast gives null and the job uses its hidden window.
    Gtk::Widget* widget = &context;
    return [widget](PrintLayoutCallback layout) {
        auto* window = dynamic_cast<Gtk::Window*>(widget->get_toplevel());
        return printDocument(window, std::move(layout));
    };
}

}  // namespace kebro::widgets

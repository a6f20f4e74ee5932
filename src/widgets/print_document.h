#pragma once
// The print hand-off: finished PDF bytes go to the platform's print dialog as one print job named
// "Document". The pages are drawn from the PDF as they are (poppler, 1:1 from the paper's corner),
// never laid out again for the dialog's paper: check positions are millimetres from the corner of
// the stock. The job starts on US Letter portrait without margins, the documents' own format; the
// user may still pick another paper, which then shows the same unscaled page.
//
// The dialog runs without a nested main loop: printDocument completes when GTK reports the job done.
//
//   bool printed = co_await printDocument(window, [bytes](const PrintPageFormat&) { return bytes; });
#include <gtkmm.h>

#include <functional>
#include <string>

#include "platform/async/task.h"

namespace kebro::widgets {

// The page format the dialog asks the document for, in points.
struct PrintPageFormat {
    double width = 0;
    double height = 0;
    double marginTop = 0;
    double marginBottom = 0;
    double marginLeft = 0;
    double marginRight = 0;
};

// Answers the document as PDF bytes for a page format; callers answer bytes they already rendered.
using PrintLayoutCallback = std::function<std::string(const PrintPageFormat&)>;

struct PrintDocumentOptions {
    // Settings the dialog starts from (a chosen printer, an output file); empty: GTK's own.
    Glib::RefPtr<Gtk::PrintSettings> settings;
};

inline constexpr const char* kPrintJobName = "Document";

// Opens the print dialog over `parent` (may be null) and completes once it has closed and the job
// is done: true when the document went to a printer (or a file), false when the user cancelled.
// A failing layout callback or print job fails the task with kebro::Error.
Task<bool> printDocument(Gtk::Window* parent, PrintLayoutCallback layout, PrintDocumentOptions options = {});

// How screens print, so that tests can put a fake in its place.
using PrintRunner = std::function<Task<bool>(PrintLayoutCallback layout)>;
// The real dialog over the toplevel window of `context` (looked up when the runner is called).
PrintRunner printRunnerFor(Gtk::Widget& context);

}  // namespace kebro::widgets

#pragma once
// "Bulk QIF Workspace Importer": a 500-pixel card in a movable panel. Without a workspace it shows
// the drop zone and a browse button; with one, what it holds and "Execute Bulk Import"; while the
// import runs, a bar and the stage text; when done, the summary and a close button.
#include <gtkmm.h>

#include <memory>

#include "intake/bulk_qif_import_model.h"
#include "platform/providers.h"
#include "widgets/colour.h"

namespace kebro::intake {

// The dialog's colours in one theme: text tones that read at 4.5:1 on the card, and a progress fill
// that stands out 3:1 from its track.
struct BulkImportPalette {
    widgets::Rgb card;
    widgets::Rgb text;
    widgets::Rgb muted;
    widgets::Rgb error;
    widgets::Rgb success;
    widgets::Rgb track;
    widgets::Rgb fill;
};
const BulkImportPalette& bulkImportPalette(bool dark);

class BulkQifImportDialog : public Gtk::Box {
public:
    explicit BulkQifImportDialog(ProviderScope& scope = appScope());
    ~BulkQifImportDialog() override;

    BulkQifImportDialogState& state() { return state_; }
    void dropFiles(std::vector<std::string> paths);

private:
    void buildHeader();
    void buildEmptyPage();
    void buildReadyPage();
    void buildDonePage();
    void render();

    ProviderScope& scope_;
    BulkQifImportDialogState state_;

    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> header_;
    Gtk::Stack pages_;

    Gtk::Box empty_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::EventBox dropZone_;
    Gtk::Stack zoneContent_;
    Gtk::Box zoneIdle_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Image zoneIcon_;
    Gtk::Box zoneBusy_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Spinner spinner_;
    Gtk::Label zoneStatus_;
    Gtk::Label emptyStatus_;

    Gtk::Box ready_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Label accountsLine_;
    Gtk::Label categoriesLine_;
    Gtk::Label transactionsLine_;
    Gtk::Label readyStatus_;
    Gtk::Box readyButtons_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Button* execute_ = nullptr;
    Gtk::Box importing_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::ProgressBar bar_;
    Gtk::Label progressLine_;
    sigc::connection pulse_;

    Gtk::Box done_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Image doneIcon_;
    Gtk::Label doneStatus_;

    sigc::connection stateWatch_;
    sigc::connection darkWatch_;
};

// The dialog in its movable panel, as the modal host shows it.
std::unique_ptr<Gtk::Widget> makeBulkQifImportDialog(ProviderScope& scope = appScope());

}  // namespace kebro::intake

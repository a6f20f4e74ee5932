#pragma once
// The "Import Quicken Category CSV" dialog: a 500-pixel card in a movable panel with a drop zone that
// takes one file, a "Browse CSV File" button, and a red error box. A successful import closes it and
// shows the "Quicken Chart of Accounts Imported" result.
#include <gtkmm.h>

#include <memory>
#include <string>

#include "intake/quicken_category_import_model.h"
#include "platform/providers.h"
#include "widgets/modal_host.h"

namespace kebro::intake {

class QuickenCategoryImportDialog : public Gtk::Box {
public:
    explicit QuickenCategoryImportDialog(ProviderScope& scope = appScope());
    ~QuickenCategoryImportDialog() override;

    QuickenCategoryImportDialogState& state() { return state_; }
    Gtk::Button& browseButton() { return browse_; }
    Gtk::EventBox& dropZone() { return dropZone_; }
    Gtk::Label& errorLabel() { return errorLabel_; }

private:
    void buildHeader();
    void buildDropZone();
    void render();
    void finish(const std::string& fileName, const CategoryImportSummary& summary);

    ProviderScope& scope_;
    QuickenCategoryImportDialogState state_;

    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> header_;
    Gtk::EventBox dropZone_;
    Gtk::Stack zoneContent_;
    Gtk::Box idle_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Image zoneIcon_;
    Gtk::Label zoneTitle_;
    Gtk::Button browse_;
    Gtk::Box busy_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Spinner spinner_;
    Gtk::Box errorBox_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label errorLabel_;
    sigc::connection stateWatch_;
    sigc::connection darkWatch_;
};

// The dialog in its movable panel, as the modal host shows it.
std::unique_ptr<Gtk::Widget> makeQuickenCategoryImportDialog(ProviderScope& scope = appScope());

// The result card: "Quicken Chart of Accounts Imported" with the counts and up to six sample names.
std::unique_ptr<Gtk::Widget> buildCategoryImportResultDialog(bool dark, const std::string& fileName,
                                                             const CategoryImportSummary& summary);
// "Cars, Food, ..." : the first six names joined by ", ", then "..." when there are more; empty for none.
std::string sampleNamesLine(const std::vector<std::string>& names);
// "3, 9, 12", the first ten and how many more.
std::string linesNotReadText(const std::vector<std::size_t>& lines);

}  // namespace kebro::intake

#pragma once
// "Import Quicken Data (QIF / QXF)": a 560-pixel card in a movable panel that imports statement text
// straight into one account. The input panel (paste area, "Browse Files", and the drop target) turns
// into a progress bar while the import runs; a finished import closes the card and shows the
// "Quicken Data Imported" result.
#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <string>

#include "intake/quicken_import_model.h"
#include "platform/providers.h"
#include "widgets/labeled_progress_bar.h"
#include "widgets/modal_host.h"

namespace kebro::intake {

class QuickenImportDialog : public Gtk::Box {
public:
    QuickenImportDialog(std::int64_t targetAccountId, std::string targetAccountName, ProviderScope& scope = appScope());
    ~QuickenImportDialog() override;

    QuickenImportDialogState& state() { return state_; }
    Gtk::TextView& pasteArea() { return paste_; }
    Gtk::Button& importButton() { return *import_; }
    Gtk::Label& errorLabel() { return errorLabel_; }

    void dropFiles(std::vector<std::string> paths);

private:
    void buildHeader();
    void buildInputPanel();
    void render();
    void finish(const QuickenImportResult& result);

    ProviderScope& scope_;
    QuickenImportDialogState state_;
    bool dark_ = false;

    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> header_;
    Gtk::Button close_;
    Gtk::EventBox inputPanel_;
    Gtk::Box input_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::Label inputTitle_;
    Gtk::Label loadedFile_;
    Gtk::Overlay pasteOverlay_;
    Gtk::ScrolledWindow pasteScroller_;
    Gtk::TextView paste_;
    Gtk::Label pasteHint_;
    std::unique_ptr<widgets::LabeledProgressBar> progress_;
    Gtk::Box errorBox_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label errorLabel_;
    Gtk::Button* import_ = nullptr;
    sigc::connection stateWatch_;
    sigc::connection bufferWatch_;
};

// The dialog for one account in its movable panel, as the modal host shows it.
std::unique_ptr<Gtk::Widget> makeQuickenImportDialog(std::int64_t targetAccountId, std::string targetAccountName,
                                                     ProviderScope& scope = appScope());
// Shows it over `host`.
void showQuickenImportDialog(widgets::ModalHost& host, std::int64_t targetAccountId, std::string targetAccountName,
                             ProviderScope& scope = appScope());

// "Quicken Data Imported" with the number of entries saved and, when rows were skipped, how many.
std::unique_ptr<Gtk::Widget> buildQuickenImportResultDialog(bool dark, const std::string& targetAccountName,
                                                            const QuickenImportResult& result);

}  // namespace kebro::intake

#pragma once
// The import staging dialog "Import Journal Staging & Account Linking": a 920-pixel card in a
// movable panel that renders an ImportPreviewDialogState. The table is a TreeView whose cells read
// the state directly, so ticking or linking 100,000 rows only redraws what is in view.
#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "intake/import_preview_model.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "widgets/dialog_card.h"
#include "widgets/modal_host.h"

namespace kebro::intake {

// The staging dialog's colours in one theme; every text tone reads at 4.5:1 or better on the card
// and the table (the badge's text on its tint too).
struct StagingPalette {
    widgets::Rgb card;
    widgets::Rgb text;
    widgets::Rgb caption;
    widgets::Rgb ready;       // also incoming amounts and the posting line
    widgets::Rgb duplicate;   // also the duplicates badge and the several-statements notice
    widgets::Rgb unreadable;  // also errors
};
const StagingPalette& stagingPalette(bool dark);
// How strongly the duplicates badge is tinted with its tone.
inline constexpr double kStagingBadgeTint = 0.15;

class ImportPreviewDialog : public widgets::DialogCard {
public:
    ImportPreviewDialog(std::shared_ptr<ImportPreviewDialogState> state, bool isDark);
    ~ImportPreviewDialog() override;

    ImportPreviewDialogState& state() { return *state_; }
    Gtk::TreeView& table() { return table_; }
    Gtk::ComboBoxText& defaultAccountPicker() { return defaultPicker_; }
    Gtk::Button& importButton() { return *importButton_; }
    Gtk::Button& duplicatesButton() { return duplicateButton_; }
    Gtk::Label& selectionLabel() { return selectionLabel_; }
    Gtk::Label& unchangedLabel() { return unchangedLabel_; }
    Gtk::Label& errorLabel() { return errorLabel_; }

    // "Import & Link Selected".
    void importSelected();

private:
    void buildHeader();
    void buildTable();
    void render();
    void fillDefaultPicker();
    std::size_t rowIndex(const Gtk::TreeModel::iterator& it) const;

    std::shared_ptr<ImportPreviewDialogState> state_;
    bool dark_;
    Alive alive_;
    bool rendering_ = false;
    bool committing_ = false;

    Gtk::Label duplicateBadge_;
    Gtk::Button duplicateButton_;
    Gtk::Label postingLabel_;
    Gtk::Box progressBox_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Label progressText_;
    Gtk::Label progressPercent_;
    Gtk::ProgressBar progressBar_;
    Gtk::ComboBoxText defaultPicker_;
    Gtk::Label selectionLabel_;
    Gtk::Label unchangedLabel_;
    Gtk::Button selectAll_, newOnly_, deselectAll_;
    Gtk::CheckButton headerTick_;
    Gtk::ScrolledWindow scroller_;
    Gtk::TreeView table_;
    Glib::RefPtr<Gtk::ListStore> store_;
    Gtk::TreeModelColumn<unsigned int> indexColumn_;
    Gtk::TreeModelColumnRecord columns_;
    Glib::RefPtr<Gtk::ListStore> accountChoices_;
    Gtk::TreeModelColumn<Glib::ustring> choiceText_;
    Gtk::TreeModelColumn<gint64> choiceId_;
    Gtk::TreeModelColumnRecord choiceColumns_;
    Gtk::Label errorLabel_;
    Gtk::Label statementNotice_;
    Gtk::Button* cancelButton_ = nullptr;
    Gtk::Button* importButton_ = nullptr;
    sigc::connection stateWatch_;
};

// The dialog in its movable panel.
std::unique_ptr<Gtk::Widget> makeImportPreviewDialog(std::shared_ptr<ImportPreviewDialogState> state, bool isDark);

// Shows the staging dialog over `host` for `rows` and answers, after an import, the id of the account
// most of its rows went to; none when it was cancelled or dismissed. `host` must outlive the wait.
Task<std::optional<std::int64_t>> showImportPreviewDialog(widgets::ModalHost* host, std::shared_ptr<StatementRows> rows,
                                                          std::vector<store::AccountWithBalance> accounts,
                                                          std::optional<std::int64_t> initialAccountId, bool isDark,
                                                          ImportPostingServices services);

}  // namespace kebro::intake

#pragma once
// "Print Check", page 3 of the main screen: renders a PrintCheckScreenState (paper tabs, the journal
// check card, the check details with saved payees and the PRN batch controls, the payer and bank
// card on plain paper) and forwards the user's input to it. The journal checks of an account can run
// to thousands, so they are chosen from a searchable list of fixed-height rows.
#include <gtkmm.h>

#include <map>
#include <memory>

#include "checks/date_popover.h"
#include "checks/print_check_model.h"
#include "platform/providers.h"

namespace kebro::checks {

class PrintCheckScreen : public Gtk::Stack {
public:
    // On the app's books, printing through the print dialog.
    PrintCheckScreen();
    // With the given services (tests hand fakes); the state starts loading at once.
    explicit PrintCheckScreen(PrintCheckServices services);
    ~PrintCheckScreen() override;

    PrintCheckScreenState& state() { return *state_; }

    Gtk::Entry& entry(PrintCheckField field) { return *entries_.at(field); }
    Gtk::Label& errorLabel(PrintCheckField field) { return *errors_.at(field); }
    Gtk::ComboBoxText& bankAccountMenu() { return bankMenu_; }
    Gtk::Button& writtenCheckButton() { return checkButton_; }
    Gtk::TreeView& writtenCheckList() { return checkList_; }
    Gtk::ComboBoxText& presetMenu() { return presetMenu_; }
    Gtk::Button& plainPaperTab() { return plainTab_; }
    Gtk::Button& preprintedTab() { return preprintedTab_; }
    Gtk::Button& printButton() { return printButton_; }
    Gtk::Label& printButtonLabel() { return printLabel_; }
    Gtk::Button& loadPrnButton() { return loadPrn_; }
    Gtk::Widget& payerCard() { return payerCard_; }
    Gtk::TreeView& prnList() { return prnView_; }
    Gtk::Button& dateButton() { return dateButton_; }
    DatePopover& datePopover() { return *datePopover_; }

private:
    void build();
    Gtk::Widget& buildJournalCard();
    Gtk::Widget& buildDetailsCard();
    Gtk::Widget& buildPayerCard();
    Gtk::Entry& fieldEntry(PrintCheckField field, const std::string& name, Gtk::Box& into, const std::string& title);
    void render();
    void renderWrittenChecks();
    void applyTheme(bool dark);
    void chooseWrittenCheck(const Gtk::TreeModel::Path& path);

    std::unique_ptr<PrintCheckScreenState> state_;
    bool rendering_ = false;
    int shownChecksVersion_ = -1;
    std::size_t shownBankCount_ = std::size_t(-1);

    std::map<PrintCheckField, Gtk::Entry*> entries_;
    std::map<PrintCheckField, Gtk::Label*> errors_;

    Gtk::Spinner spinner_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box page_{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Button preprintedTab_;
    Gtk::Button plainTab_;

    Gtk::Box journalCard_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::ComboBoxText bankMenu_;
    Gtk::Label bankHint_;
    Gtk::Button checkButton_;
    Gtk::Label checkButtonLabel_;
    Gtk::Label checkHint_;
    Gtk::Popover checkPopover_;
    Gtk::SearchEntry checkSearch_;
    Gtk::ScrolledWindow checkScroller_;
    Gtk::TreeView checkList_;
    Glib::RefPtr<Gtk::ListStore> checkStore_;
    Glib::RefPtr<Gtk::TreeModelFilter> checkFilter_;
    Gtk::TreeModelColumn<Glib::ustring> checkText_;
    Gtk::TreeModelColumn<int> checkIndex_;
    Gtk::TreeModelColumnRecord checkColumns_;

    Gtk::Box detailsCard_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Box savedPayeeRow_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::ComboBoxText savedPayeeMenu_;
    Gtk::Button savePayee_;
    Gtk::Button removePayee_;
    Gtk::Label dateLabel_;
    Gtk::Button dateButton_;
    std::unique_ptr<DatePopover> datePopover_;
    Gtk::ComboBoxText presetMenu_;
    Gtk::Box prnBox_{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::ComboBoxText targetMenu_;
    Gtk::Button loadPrn_;
    Gtk::Label prnCount_;
    Gtk::ScrolledWindow prnScroller_;
    Gtk::TreeView prnView_;
    Glib::RefPtr<Gtk::ListStore> prnStore_;
    Gtk::TreeModelColumn<Glib::ustring> prnMarkup_;
    Gtk::TreeModelColumnRecord prnColumns_;
    const std::vector<PrnCheckRecord>* shownPrn_ = nullptr;
    std::size_t shownPrnCount_ = std::size_t(-1);

    Gtk::Box payerCard_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Switch twoSignatures_;

    Gtk::Button printButton_;
    Gtk::Label printLabel_;

    sigc::connection stateWatch_;
    sigc::connection darkWatch_;
    Alive alive_;
};

}  // namespace kebro::checks

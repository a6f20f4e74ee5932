#pragma once
// RoutingNumberLookupService: checks US bank routing numbers (the nine-digit ABA number) and finds
// the bank behind one: first in the books' routing directory, then in a small built-in directory,
// and on the user's request in an online lookup service whose finds are written back to the books.
//
// Routing numbers are always texts ("021000021": leading zeros matter). A lookup answers none when
// the checksum fails and an empty BankInfo when the number is valid but no directory knows it.
//
// What it does not do: it never raises from a lookup (failures are logged and give none), never
// sends anything but the nine digits to the lookup service, and never saves a bank without a name.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "store/books_database.h"

namespace kebro::widgets {
class ModalHost;
class ModalRoute;
}

namespace kebro::accounts {

struct BankInfo {
    std::string bankName;
    std::string address;
    std::string phoneNumber;

    // Valid number, but no directory knows the bank.
    bool isUnknown() const { return bankName.empty(); }
    friend bool operator==(const BankInfo&, const BankInfo&) = default;
};

// The built-in directory: eight large banks, and what saveRoutingDirectoryEntry adds during the run.
// It lives in the app scope, so it starts afresh with the scope.
struct BuiltInBankDirectory {
    std::map<std::string, BankInfo> entries;
    static BuiltInBankDirectory withDefaults();
};
inline const ObjectProvider<BuiltInBankDirectory> builtInBankDirectoryProvider{
    [](Ref&) { return std::make_shared<BuiltInBankDirectory>(BuiltInBankDirectory::withDefaults()); }};

// The calling screen of the prompt: where its dialogs and messages go, and whether it is still shown.
// A calling dialog is its `owner`: the prompt's dialogs close with it and nothing follows them.
struct RoutingPromptScreen {
    widgets::ModalHost* host = nullptr;
    Alive::Watch alive;
    bool dark = false;
    std::shared_ptr<widgets::ModalRoute> owner;

    bool shown() const;
};

inline constexpr int kOnlineLookupTimeoutMs = 6000;
inline constexpr std::size_t kOnlineLookupMaxBody = 64 * 1024;
inline constexpr int kShortRoutingPauseMs = 1200;

class RoutingNumberLookupService {
public:
    // Digits only (separators ignored), nine of them, and the ABA checksum holds.
    static bool isValidRoutingNumber(std::string_view text);
    // Each word between single blanks: first character upper-cased, the rest lower-cased; the
    // spacing stays as it was.
    static std::string toTitleCase(std::string_view text);

    // The local lookup: the stored row, else the built-in entry, else an empty BankInfo; none when
    // the checksum fails. A failing query is logged and the lookup goes on.
    static std::optional<BankInfo> lookupRoutingNumber(const std::string& routingNumber, store::BooksDatabase& db);

    // Asks the lookup service (base URL from ServiceEndpoints) within 6 s; a bank found is saved.
    // None for an invalid number (nothing is sent), a miss or any failure.
    static Task<std::optional<BankInfo>> lookupRoutingNumberOnline(std::string routingNumber,
                                                                   store::BooksDatabase* db);

    // Asks the user whether to look online, then does, with a progress dialog meanwhile; tells the
    // outcome. Dialogs and messages only while the screen is still shown.
    static Task<std::optional<BankInfo>> lookupRoutingNumberWithPrompt(RoutingPromptScreen screen,
                                                                       store::BooksDatabase* db,
                                                                       std::string routingNumber);

    // Stores the bank in the routing directory and the built-in map, when the number is valid and
    // the name not blank; otherwise does nothing. A failing write reaches the caller.
    static void saveRoutingDirectoryEntry(const std::string& address, const std::string& bankName,
                                          store::BooksDatabase& db, const std::string& phoneNumber,
                                          const std::string& routingNumber);

    // Inserts the row, or overwrites every column of the stored row with the same number.
    static void upsertRoutingNumber(store::BooksDatabase& db, const store::RoutingNumbersCompanion& row);
};

// The digits of `text`, in order.
std::string routingDigits(std::string_view text);

}  // namespace kebro::accounts

#pragma once
// The register's "Sync Bank": an account's recent transactions from the bank-link service (when the
// account holds a link token) or from its bank's OFX Direct Connect server (when it holds all five
// settings), staged for import. The download itself writes nothing to the books.
//
// Direct Connect: an OFX 1.02 statement request, POSTed only to https addresses (the password
// travels in the body), redirects followed by hand (five requests at most, never to plain http), the
// answer decoded by its declared charset (Latin-1 otherwise) and its sign-on and statement statuses
// checked before its rows are read.
//
// What it does not do: it never logs the request text or the password.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/import_posting.h"
#include "intake/ofx_qfx_parser.h"
#include "intake/plaid_service.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/http.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"
#include "widgets/modal_host.h"

namespace kebro::intake {

inline constexpr int kOfxRequestTimeoutMs = 60000;
inline constexpr int kOfxMaxRequests = 5;
inline constexpr int kFirstDownloadDays = 90;
inline constexpr const char* kPlaidConfigMissingText = "Plaid config is missing. Please save it in settings first.";
inline constexpr const char* kOfxNotConfiguredText = "OFX connection details are not fully configured for this account.";
inline constexpr const char* kOfxNeedsHttpsText = "OFX Direct Connect needs an https:// server address.";
inline constexpr const char* kOfxRedirectRefusedText = kRedirectRefusedText;
inline constexpr const char* kOfxNoStatementText = "The institution did not answer with an OFX statement.";
inline constexpr const char* kSignonFailedText =
    "Signon authentication failed (Error 15500). Please verify your username, password/PIN, or ensure Direct Connect "
    "is enabled in your online banking portal.";

bool hasBankLinkToken(const store::Account& account);
bool hasDirectConnectSettings(const store::Account& account);

// "yyyyMMddHHmmss[0:GMT]" in UTC.
std::string ofxDateTime(sql::DateTime when);
// The start of the requested period: 7 days before the last download, else 90 days before now.
sql::DateTime ofxPeriodStart(const store::Account& account, sql::DateTime now);
// "&", "<" and ">" as entities, CR and LF removed: a value can neither break nor rewrite the request.
std::string escapeOfxValue(std::string_view value);
// The statement request, lines joined by LF, none after the last.
std::string buildOfxDirectConnectRequest(const store::Account& account, sql::DateTime now);
// Throws the sign-on or statement failure an OFX answer reports; nothing for a good one.
void checkOfxAnswer(std::string_view body);
// The body as UTF-8, read by the charset of `contentType` (Latin-1 when it names none or an unknown one).
std::string decodeOfxBody(const std::string& body, const std::optional<std::string>& contentType);

// Downloads and parses the account's statement. `http` and `database` must outlive the task.
Task<StatementRows> fetchOfxDirectConnectStatement(store::Account account, store::BooksDatabase* database,
                                                   HttpClient* http, sql::DateTime now);

// The dialogs of the download.
std::unique_ptr<Gtk::Widget> buildOfxNotConfiguredDialog(bool dark);
std::unique_ptr<Gtk::Widget> buildSyncProgressDialog(bool dark);
std::unique_ptr<Gtk::Widget> buildSyncErrorDialog(const std::string& error, bool dark);
std::unique_ptr<Gtk::Widget> buildBankSyncCompleteDialog(const store::Account& account, bool dark);
// The staging dialog for the downloaded rows, opened on `account`; the posting goes through `services`.
std::unique_ptr<Gtk::Widget> buildSyncPreviewDialog(std::shared_ptr<StatementRows> rows,
                                                    std::vector<store::AccountWithBalance> accounts,
                                                    const store::Account& account, bool dark,
                                                    ImportPostingServices services);
// "the past 90 days", or the last download date as "Jul 20, 2026".
std::string syncPeriodText(const store::Account& account);

// What the download needs of the register and the program.
struct BankDownloadScreen {
    widgets::ModalHost* host = nullptr;
    // Ends when the register goes.
    Alive::Watch shown;
    // The theme's brightness now: read again before each dialog, as the download may take a while.
    std::function<bool()> isDark;
    std::function<store::BooksDatabase&()> database;
    HttpClient* http = nullptr;
    std::function<PlaidService(const store::PlaidConfig&)> makePlaidService;
    std::function<std::vector<store::AccountWithBalance>()> accountsWithBalances;
    // What the staging dialog posts with; the download opens it and does not wait for it.
    std::function<ImportPostingServices()> postingServices;
    std::function<sql::DateTime()> now;
};

Task<void> downloadBankTransactions(BankDownloadScreen screen, store::Account account);
// The register's "Sync Bank" with the program's own books, client and staging dialog, over the modal
// host enclosing `context`; the download stops quietly once `context` is destroyed.
void startBankDownload(Gtk::Widget& context, const store::Account& account);

}  // namespace kebro::intake

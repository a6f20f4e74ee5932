/*
 * Fetches an account's recent transactions from its bank and opens them in an import preview.
 * startBankDownload gathers what the download needs from the widget and the application scope;
 * downloadBankTransactions then takes the bank link if the account has a token, and otherwise OFX
 * Direct Connect. That path builds a request, posts it over https, decodes the answer to UTF-8,
 * checks the bank's status codes and parses the rows. Failures are thrown, and one catch keeps
 * their text for an error dialog. After a wait, the shown watch decides whether the screen may
 * still be touched.
 */
#include "intake/bank_download.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "intake/import_preview_dialog.h"
#include "intake/ofx_statements.h"
#include "intake/plaid_config_store.h"
#include "intake/statement_file.h"
#include "intake/statement_intake.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/regex.h"
#include "platform/providers.h"
#include "platform/service_endpoints.h"
#include "platform/text.h"
#include "store/books_providers.h"
#include "widgets/dialog_card.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::intake {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "BankDownload";

constexpr const char* kCss = R"css(
.kebro-sync-spinner { color: #10B981; }
.kebro-sync-check { color: #10B981; }
)css";

// Blank text counts as unset, so a field holding only spaces does not make an account look
// configured.
bool filled(const std::optional<std::string>& value) {
    return value && !text::trimWhitespace(*value).empty();
}

// From text/plain; charset="windows-1252" this takes windows-1252: the opening quote is matched
// outside the group, and the closing one is no character of the group.
std::optional<std::string> charsetOf(const std::optional<std::string>& contentType) {
    if (!contentType) return std::nullopt;
    static const Regex charset("charset\\s*=\\s*\"?([A-Za-z0-9._:-]+)", {.caseInsensitive = true});
    if (auto m = charset.find(*contentType)) return m->group(1);
    return std::nullopt;
}

// The charset an OFX text declares itself: the XML declaration's encoding, else the OFX 1.x
// header's ENCODING:UTF-8 or CHARSET (a bare number is a Windows code page; NONE says nothing).
std::optional<std::string> declaredOfxCharset(std::string_view body) {
    const std::string_view head = body.substr(0, std::min<std::size_t>(body.size(), 1024));
    static const Regex xml("^\\uFEFF?\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']", {.caseInsensitive = true});
    if (auto m = xml.find(head)) return m->group(1);
    const std::size_t ofx = findIgnoringAsciiCase(head, "<OFX");
    // Only the text before the OFX element counts as header, so a transaction text cannot pass for
    // one. Without that element ofx is npos and the whole head is used.
    const std::string_view header = head.substr(0, ofx);
    // Tested before CHARSET, so a header that names both UTF-8 and a code page is read as UTF-8.
    static const Regex encoding("(?:^|\\n)\\s*ENCODING\\s*:\\s*UTF-?8\\b", {.caseInsensitive = true});
    if (encoding.find(header)) return std::string("UTF-8");
    static const Regex charset("(?:^|\\n)\\s*CHARSET\\s*:\\s*([A-Za-z0-9._-]+)", {.caseInsensitive = true});
    if (auto m = charset.find(header)) {
        const std::string name = m->group(1).value_or("");
        if (text::lowerCase(name) == "none") return std::nullopt;
        // CHARSET:1252 becomes WINDOWS-1252, while a name such as ISO-8859-1 is returned as it
        // stands.
        if (name.find_first_not_of("0123456789") == std::string::npos) return "WINDOWS-" + name;
        return name;
    }
    return std::nullopt;
}

// Gives none for a charset GLib does not know and for bytes that are not valid in it, so the
// caller can fall back to another reading.
std::optional<std::string> convertToUtf8(const std::string& body, const char* from) {
    gsize written = 0;
    GError* error = nullptr;
    gchar* out = g_convert(body.data(), gssize(body.size()), "UTF-8", from, nullptr, &written, &error);
    if (!out) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    std::string text(out, written);
    g_free(out);
    return text;
}

}  // namespace

bool hasBankLinkToken(const store::Account& account) {
    return account.plaidAccessToken && !account.plaidAccessToken->empty();
}

bool hasDirectConnectSettings(const store::Account& account) {
    return filled(account.ofxUrl) && filled(account.ofxOrg) && filled(account.ofxFid) && filled(account.ofxUsername) &&
           filled(account.ofxPassword);
}

// The suffix declares the zone, so the digits have to be in UTC as well.
std::string ofxDateTime(sql::DateTime when) {
    return format::formatDateTimeUtc(sql::toUnixSeconds(when), "yyyyMMddHHmmss") + "[0:GMT]";
}

// Starts seven days before the last download, so consecutive periods overlap and a row the bank
// enters late is still asked for. Rows fetched before can therefore come again. An account never
// downloaded starts kFirstDownloadDays back.
sql::DateTime ofxPeriodStart(const store::Account& account, sql::DateTime now) {
    using std::chrono::hours;
    if (account.lastDownloadDate) return *account.lastDownloadDate - hours(24 * 7);
    return now - hours(24 * kFirstDownloadDays);
}

// Keeps a value from being read as markup. Each character is handled once, so the ampersand of an
// entity just written is not escaped again, and line breaks are dropped because the request is
// laid out one element per line.
std::string escapeOfxValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r':
            case '\n': break;
            default: out += c;
        }
    }
    return out;
}

// The text depends on the account and now alone, so the same inputs give the same request. The
// client time and the transaction id in milliseconds both come from now, and so does the start of
// the period when the account has no last download. The empty entry in the list is the blank line
// that separates the OFX 1.x header from the body.
std::string buildOfxDirectConnectRequest(const store::Account& account, sql::DateTime now) {
    const auto value = [](const std::optional<std::string>& v) { return escapeOfxValue(v.value_or("")); };
    // Only the subtype savings, in any case, asks for a savings account; a missing or different
    // subtype is sent as CHECKING.
    const bool savings = account.subtype && text::lowerCase(*account.subtype) == "savings";
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::vector<std::string> lines{
        "OFXHEADER:100",
        "DATA:OFXSGML",
        "VERSION:102",
        "SECURITY:NONE",
        "ENCODING:USASCII",
        "CHARSET:1252",
        "COMPRESSION:NONE",
        "OLDFILEUID:NONE",
        "NEWFILEUID:NONE",
        "",
        "<OFX>",
        "  <SIGNONMSGSRQV1>",
        "    <SONRQ>",
        "      <DTCLIENT>" + ofxDateTime(now) + "</DTCLIENT>",
        "      <USERID>" + value(account.ofxUsername) + "</USERID>",
        "      <USERPASS>" + value(account.ofxPassword) + "</USERPASS>",
        "      <LANGUAGE>ENG</LANGUAGE>",
        "      <FI>",
        "        <ORG>" + value(account.ofxOrg) + "</ORG>",
        "        <FID>" + value(account.ofxFid) + "</FID>",
        "      </FI>",
        "      <APPID>QWIN</APPID>",
        "      <APPVER>2700</APPVER>",
        "    </SONRQ>",
        "  </SIGNONMSGSRQV1>",
        "  <BANKMSGSRQV1>",
        "    <STMTTRNRQ>",
        "      <TRNUID>" + std::to_string(millis) + "</TRNUID>",
        "      <CLTCOOKIE>1</CLTCOOKIE>",
        "      <STMTRQ>",
        "        <BANKACCTFROM>",
        "          <BANKID>" + value(account.routingNumber) + "</BANKID>",
        "          <ACCTID>" + value(account.accountNumber) + "</ACCTID>",
        std::string("          <ACCTTYPE>") + (savings ? "SAVINGS" : "CHECKING") + "</ACCTTYPE>",
        "        </BANKACCTFROM>",
        "        <INCTRAN>",
        "          <DTSTART>" + ofxDateTime(ofxPeriodStart(account, now)) + "</DTSTART>",
        "          <INCLUDE>Y</INCLUDE>",
        "        </INCTRAN>",
        "      </STMTRQ>",
        "    </STMTTRNRQ>",
        "  </BANKMSGSRQV1>",
        "</OFX>",
    };
    std::string request;
    for (std::size_t i = 0; i < lines.size(); ++i) request += (i ? "\n" : "") + lines[i];
    return request;
}

// Returns quietly when the answer may be parsed, otherwise throws, with the bank's own message
// where a status has one. The sign-on is looked at first, because an answer to a refused sign-on
// may hold no statement and the refusal says more than that.
void checkOfxAnswer(std::string_view body) {
    if (const auto signon = readOfxStatus(body, "SONRS"); signon && isOfxError(*signon)) {
        const OfxStatus& status = *signon;
        const std::string said = status.message ? *status.message : std::string();
        if (status.code == "15500")
            throw Error(std::string(kSignonFailedText) + (status.message ? " The bank says: " + said : std::string()));
        if (status.code == "2000")
            throw Error("Institution general error (Error 2000)" +
                        (status.message ? ": " + said : std::string(". Please verify your ORG/FID and account details.")));
        if (status.code != "0")
            throw Error("Signon returned status code " + status.code + (status.message ? ": " + said : std::string()));
    }
    bool ofx = false;
    for (std::size_t at = findIgnoringAsciiCase(body, "<OFX"); at != std::string_view::npos && !ofx;
         at = findIgnoringAsciiCase(body, "<OFX", at + 1)) {
        // The name has to end here with a bracket or white space. A longer name that begins with
        // OFX is passed over and the search goes on, and a body cut off right after the name does
        // not count.
        const char next = at + 4 < body.size() ? body[at + 4] : '\0';
        ofx = next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '\f' || next == '\v';
    }
    if (!ofx) throw Error(kOfxNoStatementText);
    // Bank and credit card statements use different wrappers, and an answer may hold several
    // statuses in each; the first error among them ends the download.
    for (std::string_view wrapper : {std::string_view("STMTTRNRS"), std::string_view("CCSTMTTRNRS")}) {
        for (const OfxStatus& status : readOfxStatuses(body, wrapper)) {
            if (!isOfxError(status)) continue;
            throw Error("Statement request returned status code " + status.code +
                        (status.message ? ": " + *status.message : std::string()));
        }
    }
}

// The charset of the HTTP header goes before the one the text declares. Text said to be UTF-8 is
// validated and returned as it is, other charsets are converted. A wrong or unknown name is no
// error, because both branches fall through to the last line.
std::string decodeOfxBody(const std::string& body, const std::optional<std::string>& contentType) {
    std::optional<std::string> charset = charsetOf(contentType);
    if (!charset) charset = declaredOfxCharset(body);
    if (charset) {
        const std::string name = text::lowerCase(*charset);
        if (name == "utf-8" || name == "utf8") {
            if (g_utf8_validate(body.data(), gssize(body.size()), nullptr)) return body;
        } else if (auto text = convertToUtf8(body, charset->c_str())) {
            return *text;
        }
    }
    // Undeclared, or not what it declares: read as a statement file from disk is.
    return decodeStatementBytes(body);
}

Task<StatementRows> fetchOfxDirectConnectStatement(store::Account account, store::BooksDatabase* database,
                                                   HttpClient* http, sql::DateTime now) {
    if (!account.ofxUrl || !account.ofxOrg || !account.ofxFid || !account.ofxUsername || !account.ofxPassword)
        throw Error(kOfxNotConfiguredText);
    std::string target = text::trimWhitespace(*account.ofxUrl);
    // Checked before the request is built and sent, as it carries the user name and password.
    if (urlScheme(target) != "https") throw Error(kOfxNeedsHttpsText);
    const std::string request = buildOfxDirectConnectRequest(account, now);
    RequestOptions options;
    options.timeoutMs = kOfxRequestTimeoutMs;
    // Redirects are followed by the loop below, so that each new address passes the https test
    // before the credentials go there.
    options.followRedirects = false;
    // A bank's answer is a statement like a file: as large as a statement file may be.
    options.maxBodyBytes = kStatementFileCap;
    HttpResponse response;
    // Each round posts the same request to the current target. An answer that is no redirect, or
    // names no location, leaves the loop; so does reaching kOfxMaxRequests, and a redirect still
    // standing then fails the status test below.
    for (int sent = 0; sent < kOfxMaxRequests; ++sent) {
        HttpHeaders headers{{"Content-Type", "application/x-ofx"}, {"Accept", "*/*"}, {"User-Agent", "Quicken/2700"}};
        Task<HttpResponse> posting = http->post(target, std::move(headers), request, options);
        response = co_await std::move(posting);
        const std::optional<std::string> location = response.header("location");
        if (response.status < 300 || response.status > 399 || !location || location->empty()) break;
        // A relative location is resolved against the address just used, so /v2 stays on the same
        // host.
        const std::optional<std::string> next = resolveUrl(target, *location);
        if (!next || urlScheme(*next) != "https") throw Error(kOfxRedirectRefusedText);
        target = *next;
    }
    if (response.status != 200 && response.status != 206)
        throw Error("Failed to connect to institution: HTTP status " + std::to_string(response.status) +
                    ". Target: " + target);
    std::string body = decodeOfxBody(response.body, response.header("content-type"));
    // Done before parsing, so that a refusal reaches the user in the bank's words and is not taken
    // for a statement without rows.
    checkOfxAnswer(body);
    Task<StatementRows> parsing = parseStatement(database, std::move(body));
    co_return co_await std::move(parsing);
}

std::string syncPeriodText(const store::Account& account) {
    if (!account.lastDownloadDate) return "the past " + std::to_string(kFirstDownloadDays) + " days";
    return format::formatDateTime(sql::toUnixSeconds(*account.lastDownloadDate), "MMM d, yyyy");
}

std::unique_ptr<Gtk::Widget> buildOfxNotConfiguredDialog(bool dark) {
    auto card = std::make_unique<DialogCard>("ofx-not-configured", dark, 460, "dialog-information-symbolic",
                                             "OFX Direct Connect Not Configured");
    card->addText(
        "To sync directly with your bank, you must first configure the connection credentials:\n\n"
        "1. Go to \"App Tools\" in the sidebar and click \"Manage Accounts\".\n"
        "2. Select this account under \"Select Account\".\n"
        "3. Scroll down to \"Direct Connect Credentials (OFX)\" and enter the OFX URL, Org ID, FID, Username, and "
        "Password.\n\n"
        "Once configured, the app can connect and pull transactions automatically.",
        "ofx-not-configured-text");
    // The card passes to the host as a unique_ptr, so the handler keeps a plain pointer. The
    // button belongs to the card and cannot be clicked after it is gone.
    DialogCard* raw = card.get();
    card->addButton("OK", "ofx-not-configured-ok", "primary").signal_clicked().connect([raw] {
        guarded(kClass, [raw] { ModalHost::closeDialogOf(*raw); });
    });
    card->show_all();
    return card;
}

// Has no button, so whoever presents it has to close it; downloadBankTransactions does so on
// success and on failure.
std::unique_ptr<Gtk::Widget> buildSyncProgressDialog(bool dark) {
    auto card = std::make_unique<DialogCard>("sync-progress", dark, 0, "", "");
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    installScreenStyle(kCss, kClass);
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(24, 24);
    spinner->get_style_context()->add_class("kebro-sync-spinner");
    spinner->start();
    row->pack_start(*spinner, false, false);
    auto* label = Gtk::manage(new Gtk::Label("Connecting to institution and syncing..."));
    nameWidget(*label, "sync-progress-text");
    row->pack_start(*label, false, false);
    card->body().pack_start(*row, false, false);
    card->show_all();
    return card;
}

std::unique_ptr<Gtk::Widget> buildSyncErrorDialog(const std::string& error, bool dark) {
    auto card = std::make_unique<DialogCard>("sync-error", dark, 460, "dialog-error-symbolic", "Sync Error",
                                             std::nullopt, colours::red);
    card->addText("Failed to download transactions: " + error, "sync-error-text");
    DialogCard* raw = card.get();
    card->addButton("OK", "sync-error-ok", "primary").signal_clicked().connect([raw] {
        guarded(kClass, [raw] { ModalHost::closeDialogOf(*raw); });
    });
    card->show_all();
    return card;
}

std::unique_ptr<Gtk::Widget> buildBankSyncCompleteDialog(const store::Account& account, bool dark) {
    installScreenStyle(kCss, kClass);
    auto card = std::make_unique<DialogCard>("sync-complete", dark, 460, "", "");
    // The check circle stands above the title, the two centred, as the heading of the card.
    auto* check = Gtk::manage(new Gtk::Image());
    check->set_from_icon_name("emblem-default-symbolic", Gtk::ICON_SIZE_DIALOG);
    check->set_pixel_size(56);
    check->get_style_context()->add_class("kebro-sync-check");
    card->body().pack_start(*check, false, false);
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<span size=\"large\" weight=\"bold\">Bank Sync Complete</span>");
    nameWidget(*title, "sync-complete-title");
    card->body().pack_start(*title, false, false);
    Gtk::Label& connected = card->addText("Successfully connected to " + account.name + ".", "sync-complete-account");
    // set_markup parses its text, so a name with an ampersand has to be escaped to be shown. The
    // bold text replaces the plain one just added.
    connected.set_markup("<b>" + escapeMarkup("Successfully connected to " + account.name + ".") + "</b>");
    card->addText("No new transactions were found on the server since your last sync date (" + syncPeriodText(account) +
                      ").",
                  "sync-complete-period");
    card->addText("All existing transactions are already recorded in your ledger.", "sync-complete-recorded");
    DialogCard* raw = card.get();
    card->addButton("OK", "sync-complete-ok", "primary").signal_clicked().connect([raw] {
        guarded(kClass, [raw] { ModalHost::closeDialogOf(*raw); });
    });
    card->show_all();
    return card;
}

std::unique_ptr<Gtk::Widget> buildSyncPreviewDialog(std::shared_ptr<StatementRows> rows,
                                                    std::vector<store::AccountWithBalance> accounts,
                                                    const store::Account& account, bool dark,
                                                    ImportPostingServices services) {
    auto state = std::make_shared<ImportPreviewDialogState>(std::move(rows), std::move(accounts), account.id,
                                                            std::move(services));
    return makeImportPreviewDialog(std::move(state), dark);
}

// Both arguments are held by value, as the coroutine goes on after the caller has returned. While
// the screen lasts, a run ends in one dialog: the notice that nothing is configured, the
// completion card for no rows, the preview for rows, or the error.
Task<void> downloadBankTransactions(BankDownloadScreen screen, store::Account account) {
    if (!screen.host) co_return;
    const bool bankLink = hasBankLinkToken(account);
    if (!bankLink && !hasDirectConnectSettings(account)) {
        screen.host->present(buildOfxNotConfiguredDialog(screen.isDark()), ModalOptions{true, "ofx-not-configured"});
        co_return;
    }
    std::shared_ptr<ModalRoute> progress =
        screen.host->present(buildSyncProgressDialog(screen.isDark()), ModalOptions{false, "sync-progress"});
    std::optional<std::string> failure;
    try {
        store::BooksDatabase* database = &screen.database();
        StatementRows rows;
        if (bankLink) {
            const std::optional<store::PlaidConfig> config = loadPlaidConfig(*database);
            if (!config) throw Error(kPlaidConfigMissingText);
            PlaidService service = screen.makePlaidService(*config);
            service.setAlive(screen.shown);
            Task<StatementRows> importing = service.importPlaidTransactions(*account.plaidAccessToken, database);
            rows = co_await std::move(importing);
        } else {
            Task<StatementRows> fetching =
                fetchOfxDirectConnectStatement(account, database, screen.http, screen.now());
            rows = co_await std::move(fetching);
        }
        // Closed even when the register has gone meanwhile: nobody could dismiss it otherwise.
        progress->close();
        // The screen may have gone during the wait, and the host is not used after that.
        if (!screen.shown) co_return;
        if (rows.empty()) {
            screen.host->present(buildBankSyncCompleteDialog(account, screen.isDark()), ModalOptions{true, "sync-complete"});
            co_return;
        }
        // Its answer is not used: what it posts reaches the register through the books' streams.
        screen.host->present(buildSyncPreviewDialog(std::make_shared<StatementRows>(std::move(rows)),
                                                    screen.accountsWithBalances(), account, screen.isDark(),
                                                    screen.postingServices()),
                             ModalOptions{true, "import-preview"});
    } catch (const std::exception& e) {
        failure = statementFailureText(e);
    }
    // Reached after a failure and after the preview. In the second case the dialog was closed
    // above already, so close has to bear a second call.
    progress->close();
    if (!failure || !screen.shown) co_return;
    logLine(kClass, "Bank download failed for account " + std::to_string(account.id) + ": " + *failure);
    screen.host->present(buildSyncErrorDialog(*failure, screen.isDark()), ModalOptions{true, "sync-error"});
}

}  // namespace kebro::intake

namespace kebro::intake {

// Without a modal host there is nowhere to show progress or results, so nothing is started.
void startBankDownload(Gtk::Widget& context, const store::Account& account) {
    BankDownloadScreen screen;
    screen.host = ModalHost::of(context);
    if (!screen.host) return;
    // Revoked when the register's widget goes, so the download then stops quietly.
    auto* alive = new Alive();
    screen.shown = alive->watch();
    // The widget looks after the Alive from here on: its destruction runs the callback, which
    // deletes the Alive and so ends the watch. Each download adds its own.
    context.add_destroy_notify_callback(alive, [](void* data) -> void* {
        delete static_cast<Alive*>(data);
        return nullptr;
    });
    // Read through functions, so each dialog gets the theme and the accounts of the moment it
    // opens, not those of the start.
    screen.isDark = [] { return appScope().read(darkModeProvider); };
    screen.database = []() -> store::BooksDatabase& { return appScope().read(store::databaseProvider); };
    screen.http = &appScope().read(httpClientProvider);
    screen.makePlaidService = [](const store::PlaidConfig& config) { return PlaidService::fromConfig(config); };
    screen.accountsWithBalances = [] { return accountsForImport(appScope()); };
    screen.postingServices = [] { return ImportPostingServices::forScope(appScope()); };
    screen.now = [] { return sql::nowInSeconds(); };
    start(downloadBankTransactions(std::move(screen), account), kClass);
}

}  // namespace kebro::intake

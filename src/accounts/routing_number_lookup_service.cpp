/*
 * Resolves a routing number in widening steps: a stored row, an in-memory map, then, once the user
 * agrees, an HTTP request whose answer is tidied and written to both of the former, so the next
 * local lookup finds it. The service holds no state itself; the map, the HTTP client and the base
 * URL come from the app scope. The two lookups and the save each reduce their input to digits and
 * test the checksum themselves. The coroutines get the database as a plain pointer, which has to
 * stay valid until they finish.
 */
#include "accounts/routing_number_lookup_service.h"

#include <glib.h>
#include <gtkmm.h>

#include <nlohmann/json.hpp>

#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/service_endpoints.h"
#include "platform/text.h"
#include "widgets/colour.h"
#include "widgets/dialog_card.h"
#include "widgets/modal_host.h"
#include "widgets/widget_names.h"

namespace kebro::accounts {

namespace {

constexpr const char* kTag = "RoutingNumberLookupService";
constexpr widgets::Rgb kInfoBlue{0x21, 0x96, 0xF3};
constexpr int kMessageMs = 4000;

constexpr const char* kNotFoundTitle = "Routing Number Not Found";
constexpr const char* kNotFoundText =
    "This routing number is valid but not in your local database. Would you like to search the Federal Reserve "
    "directory online for updates?";
constexpr const char* kConnectingText = "Connecting to Federal Reserve online directory...";
constexpr const char* kNoUpdatesTitle = "No Updates Found";
constexpr const char* kNoUpdatesText =
    "The online directory did not return a record for this routing number. Please fill in the institution name "
    "and bank details manually—saving will update your local database.";
constexpr const char* kManualText = "Please enter the bank details manually; saving will update your local database.";

// Upper- or lower-cases UTF-8 text; text that is not valid UTF-8 is changed in its ASCII letters only.
std::string changeCase(std::string_view text, bool upper) {
    // GLib's UTF-8 case functions need valid input, so broken text takes the ASCII path, which
    // leaves bytes above 0x7F as they are.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        std::string out(text);
        for (char& c : out) c = upper ? g_ascii_toupper(c) : g_ascii_tolower(c);
        return out;
    }
    // A case change can alter the byte length, so GLib returns a new buffer that has to be
    // released with g_free.
    gchar* changed = upper ? g_utf8_strup(text.data(), gssize(text.size())) : g_utf8_strdown(text.data(), gssize(text.size()));
    std::string out(changed);
    g_free(changed);
    return out;
}

// The byte length of the first character of a word (a whole UTF-8 sequence when it is one).
std::size_t firstCharacterLength(std::string_view word) {
    // The word must not be empty; titleWord() sees to that. The lead byte gives the length: "é"
    // starts with 0xC3, which is at least 0xC0 but below 0xE0, so it counts 2 bytes. A stray
    // continuation byte counts 1, and the min() below keeps a cut-off sequence inside the word.
    const auto lead = static_cast<unsigned char>(word[0]);
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(n, word.size());
}

std::string titleWord(std::string_view word) {
    if (word.empty()) return {};
    const std::size_t first = firstCharacterLength(word);
    // Both parts are cut at a character boundary. A cut inside a sequence would make them invalid
    // UTF-8, and changeCase() would then leave the accented letter as it was. "WELLS" becomes "W"
    // + "ells".
    return changeCase(word.substr(0, first), true) + changeCase(word.substr(first), false);
}

// A JSON value as text: missing or null is empty, a text is itself, anything else its JSON form.
std::string jsonText(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    // dump() would keep the quotes around a text, so texts are taken out directly. A number such
    // as 94104 comes out of dump() as "94104".
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::string joinNonEmpty(const std::string& a, const std::string& b, const char* separator) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + separator + b;
}

std::string uriEscape(const std::string& value) {
    gchar* escaped = g_uri_escape_string(value.c_str(), nullptr, FALSE);
    std::string out(escaped);
    g_free(escaped);
    return out;
}

std::unique_ptr<widgets::DialogCard> questionDialog(bool dark) {
    auto card = std::make_unique<widgets::DialogCard>("routing-not-found-dialog", dark, 440, "dialog-question-symbolic",
                                                      kNotFoundTitle);
    card->addText(kNotFoundText, "routing-not-found-text");
    // Ownership leaves with the returned unique_ptr, but the card stays at the same address, so
    // the handlers can hold this plain pointer. They close with false for No and true for Yes,
    // which is the answer the prompt awaits.
    auto* cardPtr = card.get();
    card->addButton("No", "routing-not-found-no").signal_clicked().connect([cardPtr] {
        widgets::ModalHost::closeDialogOf(*cardPtr, false);
    });
    auto& yes = card->addButton("Yes", "routing-not-found-yes", "primary");
    yes.signal_clicked().connect([cardPtr] { widgets::ModalHost::closeDialogOf(*cardPtr, true); });
    yes.set_can_default(true);
    card->show_all();
    return card;
}

// The card has no button of its own; the prompt closes it through the route that present()
// returns.
std::unique_ptr<widgets::DialogCard> progressDialog(bool dark) {
    auto card = std::make_unique<widgets::DialogCard>("routing-online-progress", dark, 0, "", "");
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_size_request(28, 28);
    spinner->start();
    row->pack_start(*spinner, false, false);
    auto* label = Gtk::manage(new Gtk::Label(kConnectingText));
    widgets::nameWidget(*label, "routing-online-progress-text");
    row->pack_start(*label, false, false);
    card->body().pack_start(*row, false, false);
    card->show_all();
    return card;
}

std::unique_ptr<widgets::DialogCard> noUpdatesDialog(bool dark) {
    auto card = std::make_unique<widgets::DialogCard>("routing-no-updates-dialog", dark, 440, "dialog-information-symbolic",
                                                      kNoUpdatesTitle);
    card->addText(kNoUpdatesText, "routing-no-updates-text");
    auto* cardPtr = card.get();
    card->addButton("OK", "routing-no-updates-ok", "primary").signal_clicked().connect([cardPtr] {
        // The prompt awaits this answer only to learn that the dialog is gone and ignores its
        // value.
        widgets::ModalHost::closeDialogOf(*cardPtr, true);
    });
    card->show_all();
    return card;
}

}  // namespace

BuiltInBankDirectory BuiltInBankDirectory::withDefaults() {
    BuiltInBankDirectory d;
    // The keys have to be the bare nine digits, because lookups search with the output of
    // routingDigits().
    d.entries = {
        {"121000248", {"Wells Fargo Bank, N.A.", "420 Montgomery St, San Francisco, CA 94104", "800-869-3557"}},
        {"021000021", {"JPMorgan Chase Bank, N.A.", "270 Park Ave, New York, NY 10017", "800-935-9935"}},
        {"026009593", {"Bank of America, N.A.", "100 N Tryon St, Charlotte, NC 28255", "800-432-1000"}},
        {"021000089", {"Citibank, N.A.", "388 Greenwich St, New York, NY 10013", "800-374-9700"}},
        {"051405515", {"Capital One, N.A.", "1680 Capital One Dr, McLean, VA 22102", "800-655-2265"}},
        {"091000022", {"U.S. Bank, N.A.", "800 Nicollet Mall, Minneapolis, MN 55402", "800-872-2657"}},
        {"101205681", {"Fidelity Investments", "82 Devonshire St, Boston, MA 02109", "800-343-3548"}},
        {"256074974", {"Navy Federal Credit Union", "820 Follin Ln SE, Vienna, VA 22180", "888-842-6328"}},
    };
    return d;
}

std::string routingDigits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

bool RoutingNumberLookupService::isValidRoutingNumber(std::string_view text) {
    const std::string d = routingDigits(text);
    if (d.size() != 9) return false;
    // Turns the character at a position into its value; valid only after the length test above.
    auto at = [&](int i) { return d[std::size_t(i)] - '0'; };
    // Weights 3, 7, 1 repeat over the nine digits. For "021000021" this gives 3 * 0 + 7 * (2 + 0 +
    // 2) + (1 + 0 + 1) = 30, which is divisible by 10, so the number holds.
    const int sum = 3 * (at(0) + at(3) + at(6)) + 7 * (at(1) + at(4) + at(7)) + (at(2) + at(5) + at(8));
    return sum % 10 == 0;
}

std::string RoutingNumberLookupService::toTitleCase(std::string_view text) {
    if (text.empty()) return {};
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        // Only the blank splits words, so "SALT-LAKE CITY" becomes "Salt-lake City". Two blanks in
        // a row give an empty word between them, which adds nothing, and so both blanks are kept.
        const std::size_t blank = text.find(' ', start);
        out += titleWord(text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos) break;
        out += ' ';
        start = blank + 1;
    }
    return out;
}

std::optional<BankInfo> RoutingNumberLookupService::lookupRoutingNumber(const std::string& routingNumber,
                                                                        store::BooksDatabase& db) {
    const std::string digits = routingDigits(routingNumber);
    if (!isValidRoutingNumber(digits)) return std::nullopt;
    // A throwing query is treated like a missing row, so the in-memory map can still answer.
    try {
        if (auto row = db.findRoutingNumber(digits)) return BankInfo{row->bankName, row->address, row->phoneNumber};
    } catch (const std::exception& e) {
        logLine(kTag, "Error looking up routing number in DB: " + describeError(e));
    }
    // Besides the defaults, this map holds the banks saved since the scope began.
    const auto& builtIn = appScope().read(builtInBankDirectoryProvider).entries;
    if (const auto it = builtIn.find(digits); it != builtIn.end()) return it->second;
    return BankInfo{};
}

Task<std::optional<BankInfo>> RoutingNumberLookupService::lookupRoutingNumberOnline(std::string routingNumber,
                                                                                   store::BooksDatabase* db) {
    // The number arrives by value, so the coroutine owns its text and the caller's string may go
    // away during the request.
    const std::string digits = routingDigits(routingNumber);
    if (!isValidRoutingNumber(digits)) co_return std::nullopt;
    std::optional<std::string> failure;
    std::optional<HttpResponse> response;
    try {
        auto& scope = appScope();
        const std::string url =
            scope.read(serviceEndpointsProvider).routingLookupBaseUrl + "/api/data.json?rn=" + uriEscape(digits);
        // The client is shared by the run and outlives this request.
        HttpClient& client = scope.read(httpClientProvider);
        RequestOptions options;
        options.timeoutMs = kOnlineLookupTimeoutMs;
        options.maxBodyBytes = kOnlineLookupMaxBody;
        // Made before the co_await: g++ 12 may destroy temporaries of a co_await expression twice.
        Task<HttpResponse> request = client.get(url, HttpHeaders{}, options);
        response = co_await std::move(request);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (failure) {
        logLine(kTag, "Online lookup note: " + *failure);
        co_return std::nullopt;
    }
    // The response is certainly set here: the try block either assigned it or left a failure,
    // which has already returned.
    if (response->status != 200) co_return std::nullopt;
    try {
        const nlohmann::json json = nlohmann::json::parse(response->body);
        // Caught below, so an answer of the wrong shape is logged and gives none, just like a
        // parse error.
        if (!json.is_object()) throw Error("The answer is not a JSON object");
        const auto code = json.find("code");
        // The body carries a code of its own, and HTTP 200 alone does not count as a find.
        // Comparing as double accepts both 200 and 200.0, while the text "200" is refused.
        if (code == json.end() || !code->is_number() || code->get<double>() != 200.0) co_return std::nullopt;
        const std::string name = text::trimWhitespace(jsonText(json, "customer_name"));
        if (name.empty()) co_return std::nullopt;

        BankInfo info;
        info.bankName = toTitleCase(name);
        const std::string street = toTitleCase(text::trimWhitespace(jsonText(json, "address")));
        const std::string city = toTitleCase(text::trimWhitespace(jsonText(json, "city")));
        const std::string state = changeCase(text::trimWhitespace(jsonText(json, "state")), true);
        const std::string zip = text::trimWhitespace(jsonText(json, "zip"));
        info.phoneNumber = text::trimWhitespace(jsonText(json, "telephone"));
        // Joined from the inside out: "CA" and "94104" give "CA 94104", then the city and the
        // street go in front with commas. With no city, "1 Main St" gives "1 Main St, CA 94104",
        // without a doubled comma.
        info.address = joinNonEmpty(street, joinNonEmpty(city, joinNonEmpty(state, zip, " "), ", "), ", ");
        // Address and name are both strings, so swapping them would still compile. A failing write
        // lands in the catch below, and the caller then gets none although the bank was found.
        saveRoutingDirectoryEntry(info.address, info.bankName, *db, info.phoneNumber, digits);
        co_return info;
    } catch (const std::exception& e) {
        logLine(kTag, "Online lookup note: " + describeError(e));
    }
    co_return std::nullopt;
}

// Without an owner, only the screen and the host count. The answer can change during every
// co_await, so the prompt asks again after a wait before it uses the host.
bool RoutingPromptScreen::shown() const { return alive && host != nullptr && (!owner || owner->isOpen()); }

Task<std::optional<BankInfo>> RoutingNumberLookupService::lookupRoutingNumberWithPrompt(RoutingPromptScreen screen,
                                                                                       store::BooksDatabase* db,
                                                                                       std::string routingNumber) {
    if (!screen.shown()) co_return std::nullopt;
    widgets::ModalOptions askOptions;
    askOptions.name = "routing-not-found-dialog";
    askOptions.owner = screen.owner.get();
    Task<std::optional<bool>> ask = widgets::showDialog<bool>(*screen.host, questionDialog(screen.dark), askOptions);
    const std::optional<bool> wanted = co_await std::move(ask);
    if (!screen.shown()) co_return std::nullopt;
    // An empty answer, from a dialog closed without a button, counts as No.
    if (wanted != true) {
        screen.host->showMessage(kManualText, kInfoBlue, kMessageMs);
        co_return std::nullopt;
    }

    widgets::ModalOptions progressOptions;
    // Keeps the user from dismissing the card while the lookup runs.
    progressOptions.barrierDismissible = false;
    progressOptions.name = "routing-online-progress";
    progressOptions.owner = screen.owner.get();
    std::shared_ptr<widgets::ModalRoute> progress = screen.host->present(progressDialog(screen.dark), progressOptions);

    std::optional<BankInfo> result;
    // Counts the characters of the trimmed text, not its digits: "021000021" goes online, while
    // "0210-00021" has ten and only pauses. After the pause the result is still empty, so that
    // path ends at the no-updates dialog.
    if (text::trimWhitespace(routingNumber).size() == 9) {
        Task<std::optional<BankInfo>> online = lookupRoutingNumberOnline(routingNumber, db);
        result = co_await std::move(online);
    } else {
        co_await sleepMs(kShortRoutingPauseMs);
    }
    if (!screen.shown()) co_return std::nullopt;
    progress->close();
    // An invalid number, a miss and a failure all arrive here as none and lead to the same dialog.
    if (result && !result->isUnknown()) {
        screen.host->showMessage("Found \"" + result->bankName + "\" and saved to local routing database.",
                                 widgets::colours::green, kMessageMs);
        co_return result;
    }
    widgets::ModalOptions noneOptions;
    noneOptions.name = "routing-no-updates-dialog";
    noneOptions.owner = screen.owner.get();
    Task<std::optional<bool>> told = widgets::showDialog<bool>(*screen.host, noUpdatesDialog(screen.dark), noneOptions);
    co_await std::move(told);
    co_return std::nullopt;
}

void RoutingNumberLookupService::saveRoutingDirectoryEntry(const std::string& address, const std::string& bankName,
                                                           store::BooksDatabase& db, const std::string& phoneNumber,
                                                           const std::string& routingNumber) {
    const std::string digits = routingDigits(routingNumber);
    const std::string name = text::trimWhitespace(bankName);
    if (digits.size() != 9 || name.empty() || !isValidRoutingNumber(digits)) return;
    const std::string trimmedAddress = text::trimWhitespace(address);
    const std::string trimmedPhone = text::trimWhitespace(phoneNumber);
    // The database goes first: if the write throws, the map keeps its old entry and does not offer
    // a bank that was never stored.
    upsertRoutingNumber(db, store::RoutingNumbersCompanion::insert(digits, name, trimmedAddress, trimmedPhone));
    // Replaces an entry with the same digits, defaults included, so the map agrees with the row
    // just written.
    appScope().read(builtInBankDirectoryProvider).entries[digits] = BankInfo{name, trimmedAddress, trimmedPhone};
}

void RoutingNumberLookupService::upsertRoutingNumber(store::BooksDatabase& db, const store::RoutingNumbersCompanion& row) {
    db.upsert(row);
}

}  // namespace kebro::accounts

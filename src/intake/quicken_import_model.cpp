/*
 * Turns a dropped, picked or pasted statement into journal entries in one account. A file's text,
 * unpacked if it is an archive, is put in pasteText_, and runQuickenImport then parses it, plans
 * the entries, posts them in chunks and calls finish. isBusy_ keeps a second run out. Since writes
 * may go on after the dialog closes, the run works on copies in its own frame and after a wait
 * touches members only if its watch on alive_ still holds.
 */
#include "intake/quicken_import_model.h"

#include <utility>

#include "intake/statement_file.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "store/data_bridge_repository.h"

namespace kebro::intake {
namespace {

constexpr const char* kLogClass = "QuickenImportDialog";

// The first bytes decide before the name does, so an archive named "bank.qif" is unpacked as well.
bool looksLikeZip(const std::string& bytes, const std::string& path) {
    if (bytes.size() >= 4 && bytes.compare(0, 4, "PK\x03\x04", 4) == 0) return true;
    const std::string lower = text::lowerCase(path);
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0;
}

// The entries' texts, or none when the bytes are no archive libzip can open.
std::optional<std::string> zipEntriesText(const std::string& path) {
    std::optional<zip::Reader> reader;
    try {
        reader.emplace(path, zip::Limits{kQuickenZipMaxEntries, kQuickenZipMaxBytes},
                       zip::Wording{"The ZIP archive", "The ZIP entry", "is larger than an import accepts"});
    } catch (const Error& e) {
        // Too many entries is a refusal, not an unreadable archive to be taken as text.
        if (e.message().find("too many entries") != std::string::npos) throw;
        // None makes quickenTextOfFile decode the raw bytes, so a plain statement misnamed ".zip"
        // still imports.
        return std::nullopt;
    }
    std::string out;
    std::uint64_t inflated = 0;
    for (const zip::Entry& entry : reader->entries()) {
        const std::string content = reader->read(entry);
        // Counts the bytes really read over the entries together, since several entries within the
        // limit can exceed it as a sum.
        inflated += content.size();
        if (inflated > kQuickenZipMaxBytes) throw Error("The ZIP archive inflates to more than an import accepts");
        // The line break keeps the last line of one entry from joining the first line of the next
        // when the entry ends without one.
        out += '\n';
        out += decodeStatementBytes(content);
    }
    return out;
}


}  // namespace

// "a.b.QIF" gives "qif" and "notes." gives an empty string; a name without a dot comes back whole,
// so a file called plain "qif" passes the check.
std::string quickenFileExtension(const std::string& name) {
    const auto dot = name.find_last_of('.');
    return text::lowerCase(dot == std::string::npos ? name : name.substr(dot + 1));
}

bool isAcceptedQuickenExtension(const std::string& e) {
    return e == "qif" || e == "qxf" || e == "zip" || e == "oif" || e == "ofx" || e == "qfx";
}

// The bytes serve for the type check and as plain text, while unpacking opens path again, so both
// must be the same file.
std::string quickenTextOfFile(const std::string& bytes, const std::string& path) {
    if (looksLikeZip(bytes, path))
        if (std::optional<std::string> text = zipEntriesText(path)) return std::move(*text);
    return decodeStatementBytes(bytes);
}

QuickenImportDialogState::QuickenImportDialogState(std::int64_t targetAccountId, std::string targetAccountName,
                                                   QuickenImportServices services)
    : targetAccountId_(targetAccountId), targetAccountName_(std::move(targetAccountName)),
      services_(std::move(services)) {}

void QuickenImportDialogState::markDropHover() {
    if (isDragOver_) return;
    isDragOver_ = true;
    notify();
}

void QuickenImportDialogState::clearDropHover() {
    if (!isDragOver_) return;
    isDragOver_ = false;
    notify();
}

// Leaves isBusy_ alone: the import clears it before calling, so that one notify shows the message
// and the unlocked dialog together.
void QuickenImportDialogState::fail(std::string message) {
    errorMessage_ = std::move(message);
    notify();
}

Task<void> QuickenImportDialogState::readQuickenFileText(std::string path, std::string name) {
    // A second run would post the same rows twice.
    if (isBusy_) co_return;
    const std::string extension = quickenFileExtension(name);
    if (!isAcceptedQuickenExtension(extension)) {
        fail("Invalid file extension \"." + extension + "\". Please select a .QIF, .QXF, .OFX, .QFX, or .ZIP file.");
        co_return;
    }
    const Alive::Watch shown = alive_.watch();
    std::string text;
    std::optional<std::string> failure;
    try {
        Task<std::string> reading = readStatementBytes(path, kQuickenFileCap);
        const std::string bytes = co_await reading;
        text = quickenTextOfFile(bytes, path);
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    // Reading does not set isBusy_, so another import may have started during the wait; this one
    // then gives way.
    if (!shown || isBusy_) co_return;
    if (failure) {
        fail("Failed to read file: " + *failure);
        co_return;
    }
    loadedFileName_ = name;
    pasteText_ = text;
    errorMessage_.reset();
    notify();
    // A blank file is shown as loaded and ends here without an error message.
    if (text::trimWhitespace(text).empty()) co_return;
    Task<void> import = runQuickenImport();
    co_await import;
}

Task<void> QuickenImportDialogState::onQuickenFileDropped(std::vector<std::string> paths) {
    // Done before the busy test, so a drop that is ignored still ends the highlight.
    clearDropHover();
    if (paths.empty() || isBusy_) co_return;
    const std::string path = paths.front();
    Task<void> reading = readQuickenFileText(path, lastPathSegment(path, path));
    co_await reading;
}

Task<void> QuickenImportDialogState::pickQuickenFile() {
    if (isBusy_ || !services_.pickFile) co_return;
    const Alive::Watch shown = alive_.watch();
    std::optional<std::string> path;
    std::optional<std::string> failure;
    try {
        Task<std::optional<std::string>> picking = services_.pickFile();
        path = co_await picking;
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    if (!shown) co_return;
    if (failure) {
        fail("File selection error: " + *failure);
        co_return;
    }
    if (!path) co_return;
    Task<void> reading = readQuickenFileText(*path, lastPathSegment(*path, *path));
    co_await reading;
}

Task<void> QuickenImportDialogState::reportPosted(QuickenImportDialogState* self, Alive::Watch shown, std::size_t done,
                                                 std::size_t total, std::string targetName,
                                                 std::function<Task<void>()> pause) {
    if (shown) {
        // Parsing ends at 0.45 and posting fills the other 0.55: 50 of 200 done gives 0.45 +
        // 0.1375 = 0.5875. total is not zero, as a run without rows has returned earlier.
        self->progress_ = 0.45 + 0.55 * static_cast<double>(done) / static_cast<double>(total);
        self->statusText_ =
            "Posting entry " + std::to_string(done) + " of " + std::to_string(total) + " to " + targetName + "...";
        self->notify();
    }
    if (pause) co_await pause();
}

Task<void> QuickenImportDialogState::runQuickenImport() {
    if (isBusy_) co_return;
    const std::string text = text::trimWhitespace(pasteText_);
    if (text.empty()) {
        fail("Please paste QIF or QXF data content or select a file.");
        co_return;
    }
    const Alive::Watch shown = alive_.watch();
    // The frame keeps what it needs: the dialog may go while the writes run on.
    const QuickenImportServices services = services_;
    const std::int64_t target = targetAccountId_;
    const std::string targetName = targetAccountName_;
    QuickenImportDialogState* self = this;

    isBusy_ = true;
    progress_ = 0.15;
    statusText_ = "Parsing Quicken QIF / QXF data...";
    errorMessage_.reset();
    notify();

    std::optional<std::string> failure;
    QuickenImportResult result;
    try {
        Task<StatementRows> parsing = services.parse(text);
        const StatementRows rows = co_await parsing;
        if (!shown) co_return;
        if (rows.empty()) {
            isBusy_ = false;
            fail("No valid transactions found. Please verify your QIF / QXF file format.");
            co_return;
        }
        const std::size_t n = rows.size();
        progress_ = 0.45;
        statusText_ = "Importing " + std::to_string(n) + " transactions strictly into \"" + targetName + "\" ledger...";
        notify();

        const ImportCounterAccounts counters = findImportCounterAccounts(services.posting.allAccounts());
        std::vector<const StatementTransaction*> all;
        all.reserve(n);
        for (const auto& row : rows) all.push_back(&row);
        ImportPlan plan = planImportEntries(all, target, counters, services.posting.storedFitids, kQuickenEmptyPayee);
        // Taken now, because the entries are moved into recordBatch below.
        result.saved = plan.entries.size();
        result.alreadyStored = plan.alreadyStored;
        result.unreadable = plan.unreadable;
        // Skipped rows count as done from the start, so the bar still ends at n.
        const std::size_t skipped = plan.alreadyStored + plan.unreadable;
        auto pause = services.posting.pause;
        store::BatchProgress progress;
        progress.chunkSize = kImportChunkSize;
        // Captures copies and self, and reportPosted looks at shown before using self, since
        // chunks may be posted after the dialog has closed. With 10 rows, 4 of them skipped, a
        // call with 6 posted reports 10 of 10.
        progress.afterChunk = [self, shown, skipped, n, targetName, pause](std::size_t posted) {
            return reportPosted(self, shown, skipped + posted, n, targetName, pause);
        };
        // Comes before the batch, which moves plan.entries and progress away.
        makeNewCategoriesWithEntries(plan, services.posting, progress);
        // If every row was skipped nothing is posted, yet the run still goes on to finish with its
        // counts.
        if (!plan.entries.empty()) {
            try {
                Task<void> recording = services.posting.recordBatch(std::move(plan.entries), std::move(progress));
                co_await recording;
            } catch (const store::LedgerBehindError& e) {
                // The rows are in the books: the import stands, and the user hears of the ledger.
                logLine(kLogClass, e.message());
                result.ledgerBehind = e.message();
            }
        }
        if (shown) {
            progress_ = 1.0;
            statusText_ = "Import Complete!";
            notify();
        }
        if (services.finalPause) {
            Task<void> settling = services.finalPause();
            co_await settling;
        }
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    // The log gets the failure even when the dialog is gone; the members are touched only after
    // the watch is checked.
    if (failure) {
        logLine(kLogClass, "Failed to parse Quicken content: " + *failure);
        if (!shown) co_return;
        isBusy_ = false;
        fail("Failed to parse Quicken content: " + *failure);
        co_return;
    }
    if (!shown) co_return;
    isBusy_ = false;
    // Called through the frame's copy of the services, so the callable survives when finish closes
    // the dialog and its state with it.
    if (services.finish) services.finish(result);
}

}  // namespace kebro::intake

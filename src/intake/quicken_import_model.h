#pragma once
// The Quicken import dialog's state and actions: statement text pasted, dropped or picked (QIF, QXF,
// OFX, QFX or a ZIP of them) is parsed and posted straight into one account, without staging.
//
// What it does not do: it draws nothing and opens no dialog itself; the view lends it the file
// picker, its own closing and the result dialog. Rows whose statement identifier is already stored
// (or repeats within the import) are skipped and counted, never posted again.
//
// States: editing ──import──▶ running ──done──▶ closed, result shown
//                               └──failure / no rows──▶ editing with errorMessage, text kept
#include <sigc++/sigc++.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/import_posting.h"
#include "intake/ofx_qfx_parser.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"

namespace kebro::intake {

inline constexpr const char* kQuickenEmptyPayee = "Quicken Entry";
inline constexpr std::size_t kQuickenFileCap = 64u * 1024u * 1024u;
inline constexpr std::uint64_t kQuickenZipMaxEntries = 1000;
inline constexpr std::uint64_t kQuickenZipMaxBytes = 256u * 1024u * 1024u;

// The lower-cased text after the last "." of a file name (the whole name without one).
std::string quickenFileExtension(const std::string& name);
// "qif", "qxf", "zip", "oif", "ofx" or "qfx".
bool isAcceptedQuickenExtension(const std::string& extension);

// The text of a file's bytes: a ZIP archive (by its signature or a path ending in ".zip") gives each
// plain-file entry's text after a line feed, in archive order; an archive that cannot be read, and
// any other file, the bytes as text. Each part is UTF-8, else read as Windows-1252. Throws
// kebro::Error when an archive holds more than the caps allow.
std::string quickenTextOfFile(const std::string& bytes, const std::string& path);

struct QuickenImportResult {
    std::size_t saved = 0;
    std::size_t alreadyStored = 0;
    // Rows whose date or amount could not be read, left out.
    std::size_t unreadable = 0;
    // The books took the rows but the in-memory ledger did not take them all: what the user is
    // told (the ledger takes the rest before the next write).
    std::optional<std::string> ledgerBehind;
};

// What the dialog lends its state.
struct QuickenImportServices {
    std::function<Task<StatementRows>(std::string text)> parse;
    ImportPostingServices posting;
    // The file-open dialog for one statement file; none when cancelled.
    std::function<Task<std::optional<std::string>>()> pickFile;
    // Closes the import dialog and opens the result dialog.
    std::function<void(const QuickenImportResult&)> finish;
    // The pause after the last chunk before the dialog closes.
    std::function<Task<void>()> finalPause;
};

class QuickenImportDialogState {
public:
    QuickenImportDialogState(std::int64_t targetAccountId, std::string targetAccountName, QuickenImportServices services);

    std::int64_t targetAccountId() const { return targetAccountId_; }
    const std::string& targetAccountName() const { return targetAccountName_; }
    const std::string& pasteText() const { return pasteText_; }
    bool isDragOver() const { return isDragOver_; }
    bool isBusy() const { return isBusy_; }
    double progress() const { return progress_; }
    const std::string& statusText() const { return statusText_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& loadedFileName() const { return loadedFileName_; }

    // The paste area as the user edits it (no signal: the view already shows it).
    void setPasteText(std::string text) { pasteText_ = std::move(text); }
    void markDropHover();
    void clearDropHover();

    // Loads a dropped or picked file into the paste area and imports it.
    Task<void> readQuickenFileText(std::string path, std::string name);
    // The first dropped file; the others are ignored.
    Task<void> onQuickenFileDropped(std::vector<std::string> paths);
    Task<void> pickQuickenFile();
    // "Import to Account Ledger": posts what the paste area holds.
    Task<void> runQuickenImport();

    // The dialog is going: running steps stop touching the state; writes already started finish.
    void dispose() { alive_.revoke(); }
    sigc::signal<void()>& changed() { return changed_; }

private:
    static Task<void> reportPosted(QuickenImportDialogState* self, Alive::Watch shown, std::size_t done,
                                   std::size_t total, std::string targetName, std::function<Task<void>()> pause);
    void notify() { changed_.emit(); }
    void fail(std::string message);

    std::int64_t targetAccountId_;
    std::string targetAccountName_;
    QuickenImportServices services_;
    std::string pasteText_;
    bool isDragOver_ = false;
    bool isBusy_ = false;
    double progress_ = 0.1;
    std::string statusText_ = "Preparing to import...";
    std::optional<std::string> errorMessage_;
    std::optional<std::string> loadedFileName_;
    sigc::signal<void()> changed_;
    Alive alive_;
};

}  // namespace kebro::intake

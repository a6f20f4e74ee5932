#pragma once
// The statement file dialog's state and flows: a dropped or picked OFX/QFX file, or the built-in
// demo statement, is read, parsed and staged; the dialog closes with the staging dialog's answer.
//
// What it does not do: it draws nothing. The flows own the state (a shared pointer) and check the
// dialog's watch after every wait, since a tap outside may close the dialog meanwhile.
#include <sigc++/sigc++.h>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/statement_intake.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"

namespace kebro::intake {

// "ofx", "qfx", "txt", "xml", "ofxsgml" after the last "." of the last path segment, any case.
bool isAcceptedStatementExtension(const std::string& path);

// A table of cells cut by commas, semicolons or tabs rather than an OFX or QIF statement: its first
// two filled lines both hold the same separator.
bool isCsvTable(std::string_view text);

// What the dialog says when a file could not be staged: a CSV table (see isCsvTable) is named as
// such, since the dialog is for OFX statements; a refusal that names the file's kind stands alone;
// anything else failed to parse as an OFX statement.
std::string statementDialogFailureText(bool csvTable, const std::string& failure);

class OfxImportDialogState {
public:
    bool isDragOver() const { return isDragOver_; }
    bool isBusy() const { return isBusy_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }

    void setDragOver(bool over);
    void setBusy(bool busy);
    void setErrorMessage(std::optional<std::string> message);

    sigc::signal<void()>& signalChanged() { return changed_; }

private:
    bool isDragOver_ = false;
    bool isBusy_ = false;
    std::optional<std::string> errorMessage_;
    sigc::signal<void()> changed_;
};

// What the flows need of the dialog around them.
struct OfxImportDialogContext {
    std::shared_ptr<OfxImportDialogState> state;
    Alive::Watch shown;
    // The account the dialog was opened for.
    std::optional<std::int64_t> initialAccountId;
    IntakeScreen screen;
    // Closes the dialog with the staging dialog's answer (an int64 account id, or nothing).
    std::function<void(std::optional<std::int64_t>)> close;
};

Task<void> parseAndPreviewStatementFile(OfxImportDialogContext dialog, std::string text);
Task<void> onOfxFileDropped(OfxImportDialogContext dialog, std::vector<std::string> paths);
Task<void> pickOfxFile(OfxImportDialogContext dialog);

}  // namespace kebro::intake

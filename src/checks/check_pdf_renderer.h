#pragma once
// Folder checks: check printing and calibration; includes every floor up to reports.
// CheckPdfRenderer: one or more checks as a PDF document of US Letter pages, ready for the print
// dialog. Every position is fixed in millimetres from the page's top-left corner so that the data
// lands in the fields of preprinted check stock; two offsets shift whole faces and stubs to match a
// printer's feed. On plain check paper the renderer also draws the frame, the payer and bank block,
// the labels, the signature lines and the MICR line.
//
// What it does not do: it neither prints, nor advances check numbers, nor saves payees; those
// belong to the callers. The only state is the MICR font, cached once it has loaded.
//
// MICR font: a TrueType E-13B font placed at the bundle asset "fonts/Micr.TTF" is used when present
// (its letters "A" and "C" draw the transit and on-us symbols). None ships with the program; without
// one, plain-paper checks carry the letter form of the MICR line in Helvetica.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/pdf/pdf_document.h"

namespace kebro::checks {

struct CheckPrintData {
    // Unix seconds; printed as "MM/dd/yyyy" in local time.
    std::int64_t date = 0;
    std::string payee;
    // Zero or more.
    std::int64_t amountCents = 0;
    std::optional<std::string> memo;
    std::optional<std::string> checkNumber;
    std::optional<std::string> payerName;
    std::optional<std::string> payerAddress;
    std::optional<std::string> bankName;
    std::optional<std::string> bankAddress;
    std::optional<std::string> fractionalCode;
    std::optional<std::string> routingNumber;
    std::optional<std::string> accountNumber;
    bool requireTwoSignatures = false;
    // Payee address lines from a PRN spool page; when not empty the stubs show them instead of the
    // payee table.
    std::optional<std::vector<std::string>> payeeAddressLines;

    double amountDollars() const { return double(amountCents) / 100.0; }
};

enum class CheckLayoutMode { voucher, business3PerPage, singleCheckPage, prnFile };

// "CheckLayoutMode.voucher" and so on.
std::string toString(CheckLayoutMode mode);

using MicrFont = std::shared_ptr<const pdf::TrueTypeFont>;

// The bundle path where a licensed MICR font is picked up.
std::string micrFontAssetPath();
// The MICR font, loaded from micrFontAssetPath() and cached for the process; none when it is
// missing or unusable (nothing is cached then, so the next call tries again).
Task<MicrFont> loadMicrFont();
// The same from a given file, without the cache.
MicrFont loadMicrFontFrom(const std::string& path);

// The layout that `mode` prints in: prnFile resolves to prnTargetMode, and to voucher when that is
// prnFile too.
CheckLayoutMode resolveCheckLayout(CheckLayoutMode mode, CheckLayoutMode prnTargetMode);

// The PDF bytes of `checks`: one page per check, or one per group of three in business3PerPage.
// An empty list gives a valid document without pages. Offsets are millimetres.
Task<std::string> generateCheckPdf(std::vector<CheckPrintData> checks, CheckLayoutMode mode, bool plainPaper,
                                   CheckLayoutMode prnTargetMode, double offsetXmm, double offsetYmm);
Task<std::string> generateSingleCheckPdf(CheckPrintData check, CheckLayoutMode mode, bool plainPaper,
                                         double offsetXmm, double offsetYmm);
// generateCheckPdf with the font given instead of loaded (none: the letter form of the MICR line).
std::string renderCheckPdf(const std::vector<CheckPrintData>& checks, CheckLayoutMode mode, bool plainPaper,
                           CheckLayoutMode prnTargetMode, double offsetXmm, double offsetYmm, const MicrFont& micrFont);

// One page holding one check in `layout` (singleCheckPage, else the voucher arrangement).
void buildCheckPage(pdf::PdfDocument& doc, const CheckPrintData& check, CheckLayoutMode layout, bool plainPaper,
                    const MicrFont& micrFont, double offsetXmm, double offsetYmm);
// One page of up to three check faces.
void buildBusinessCheckPage(pdf::PdfDocument& doc, const std::vector<CheckPrintData>& group, bool plainPaper,
                            const MicrFont& micrFont, double offsetXmm, double offsetYmm);
// One check face, 180 × 80 mm, with its top-left corner at (leftMm, topMm).
void buildCheckFace(pdf::PdfDocument& doc, const CheckPrintData& check, const MicrFont& micrFont, bool plainPaper,
                    double leftMm, double topMm);
// One stub, 180 × 80 mm, with its top-left corner at (leftMm, topMm).
void buildVoucherStub(pdf::PdfDocument& doc, const CheckPrintData& check, const std::string& title, double leftMm,
                      double topMm);

// The MICR line: with the font "A<routing>A   <account>C   <number>" without its empty parts;
// without it "o<routing>o   <account>d   <number>", empty parts kept.
std::string composeMicrLine(const CheckPrintData& check, bool withFont);
// "One Thousand Four Hundred Eighty Five and 50/100". Throws kebro::Error for a negative amount.
std::string checkAmountInWords(const CheckPrintData& check);
// Words of a whole number below a million ("Eighty Five"); the plain digits from a million on.
std::string checkNumberToWords(std::int64_t n);

inline constexpr const char* kRemittanceStubTitle = "ACCOUNT PAYABLE VOUCHER - REMITTANCE STUB";
inline constexpr const char* kPayeeRecordStubTitle = "PAYEE RECORD - KEEP FOR YOUR FILES";

}  // namespace kebro::checks

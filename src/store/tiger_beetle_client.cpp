/*
 * Posts transfers to in-memory totals and logs the actions. The sums live in two maps under text
 * keys, and totals_ remembers pointers to them by account id, so posting builds a key only the
 * first time an account is used on a side.
 */
#include "store/tiger_beetle_client.h"

#include "platform/log.h"

namespace kebro::store {

Task<void> TigerBeetleClient::registerLedgerAccount(LedgerAccount account) {
    const std::string key = ledgerIdKey(account.id);
    debitsPosted_.try_emplace(key, 0);
    creditsPosted_.try_emplace(key, 0);
    logLine("TigerBeetleClient", "Registered TigerBeetle Account ID: " + key);
    co_return;
}

Task<bool> TigerBeetleClient::executeTransfer(LedgerTransfer transfer, TransferLine line) {
    Totals& debit = totals_[transfer.debitAccountId];
    // The map creates a missing total as 0, so registration is not required first. Later
    // insertions into a std::map do not move its entries, which keeps the pointer valid.
    if (!debit.debits) debit.debits = &debitsPosted_[ledgerIdKey(transfer.debitAccountId)];
    *debit.debits += transfer.amount;
    Totals& credit = totals_[transfer.creditAccountId];
    if (!credit.credits) credit.credits = &creditsPosted_[ledgerIdKey(transfer.creditAccountId)];
    *credit.credits += transfer.amount;
    // Both totals are already updated here; only the key building and the log line are skipped.
    if (line == TransferLine::none) co_return true;
    const std::string debitKey = ledgerIdKey(transfer.debitAccountId);
    const std::string creditKey = ledgerIdKey(transfer.creditAccountId);
    const std::string amount = std::to_string(transfer.amount);
    logLine("TigerBeetleClient", "Executed Transfer ID " + ledgerIdKey(transfer.id) + ": Debit Account " + debitKey +
                                     " (+" + amount + "), Credit Account " + creditKey + " (+" + amount + ")");
    co_return true;
}

void TigerBeetleClient::logBatch(std::size_t count) {
    logLine("TigerBeetleClient", "Executed " + std::to_string(count) + " Transfers of a batch");
}

}  // namespace kebro::store

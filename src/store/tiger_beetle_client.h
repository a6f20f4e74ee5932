#pragma once
// The in-memory double-entry ledger: per ledger account, the total posted to its debit side and to
// its credit side, in cents. The journal repository registers each new account and posts each new
// entry here once the books have committed it. It is a write-only mirror: it talks to no server, is not
// loaded from the books at start and nothing reads its totals back; what shows are its log lines.
//
// Nothing is checked: unknown accounts count as 0, debit and credit may be one account, amounts may
// be zero or negative, transfer ids may repeat. Totals are 128-bit so no sum can overflow, and no
// operation fails.
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <string>

#include "platform/async/task.h"
#include "platform/providers.h"
#include "store/ledger_id.h"

namespace kebro::store {

struct LedgerAccount {
    LedgerId id;
    bool operator==(const LedgerAccount&) const = default;
};

struct LedgerTransfer {
    LedgerId id;
    // The entry's destination account.
    LedgerId debitAccountId;
    // The entry's source account.
    LedgerId creditAccountId;
    // Cents, as the journal entry carries them.
    std::int64_t amount = 0;
    bool operator==(const LedgerTransfer&) const = default;
};

using LedgerTotal = __int128;

// Whether a transfer writes its own log line: a batch of a hundred thousand would otherwise flood
// the log and push out the lines around it.
enum class TransferLine { logged, none };

class TigerBeetleClient {
public:
    TigerBeetleClient() = default;
    // A copy finds its totals in its own maps.
    TigerBeetleClient(const TigerBeetleClient& o) : debitsPosted_(o.debitsPosted_), creditsPosted_(o.creditsPosted_) {}
    TigerBeetleClient& operator=(const TigerBeetleClient& o) {
        debitsPosted_ = o.debitsPosted_;
        creditsPosted_ = o.creditsPosted_;
        totals_.clear();
        return *this;
    }
    virtual ~TigerBeetleClient() = default;
    // Makes sure both totals of the account exist (an existing total is kept) and logs
    // "[TigerBeetleClient] Registered TigerBeetle Account ID: <key>". Completes without waiting.
    Task<void> registerLedgerAccount(LedgerAccount account);
    // Adds the amount to the debit total of the debit account and the credit total of the credit
    // account, logs the transfer (unless `line` is TransferLine::none: a batch logs one summary
    // line instead, see logBatch) and completes with true, without waiting. Virtual so that a test
    // can stand in a ledger that fails.
    virtual Task<bool> executeTransfer(LedgerTransfer transfer, TransferLine line = TransferLine::logged);
    // Logs "[TigerBeetleClient] Executed <count> Transfers of a batch".
    static void logBatch(std::size_t count);

    // Per ledgerIdKey: the sum of the amounts of all transfers that debited / credited it.
    const std::map<std::string, LedgerTotal>& debitsPosted() const { return debitsPosted_; }
    const std::map<std::string, LedgerTotal>& creditsPosted() const { return creditsPosted_; }

private:
    // Where an account's totals stand in the two maps, found once: a batch posts a hundred thousand
    // transfers on a few hundred accounts, and the text key costs more than the addition.
    struct Totals {
        LedgerTotal* debits = nullptr;
        LedgerTotal* credits = nullptr;
    };
    struct IdHash {
        std::size_t operator()(const LedgerId& id) const noexcept {
            return std::hash<std::int64_t>{}(id.low) ^ (std::hash<std::int64_t>{}(id.high) * 0x9e3779b97f4a7c15ULL);
        }
    };

    std::map<std::string, LedgerTotal> debitsPosted_;
    std::map<std::string, LedgerTotal> creditsPosted_;
    // Points into the maps above, whose entries are never erased.
    std::unordered_map<LedgerId, Totals, IdHash> totals_;
};

// The one ledger client of the scope, empty at first use, kept for the scope's life.
inline const ObjectProvider<TigerBeetleClient> ledgerClientProvider{
    [](Ref&) { return std::make_shared<TigerBeetleClient>(); }};

}  // namespace kebro::store

/*
 * Builds companions for new rows: each `insert` takes the values it requires as parameters, lays
 * them over any optional ones in `others`, and leaves the row's number absent so that the database
 * assigns it. Nothing is written here; the result is handed to the database's insert.
 */
#include "store/companions.h"

namespace kebro::store {

AccountsCompanion AccountsCompanion::insert(std::int64_t tbAccountIdLow, std::string name, std::string accountType,
                                            AccountsCompanion others) {
    // Cleared even when the caller set it in `others`; the assignments below likewise win over
    // values given there.
    others.id = absent;
    others.tbAccountIdLow = tbAccountIdLow;
    others.name = std::move(name);
    others.accountType = std::move(accountType);
    return others;
}

CategoriesCompanion CategoriesCompanion::insert(std::string name, CategoriesCompanion others) {
    others.id = absent;
    others.name = std::move(name);
    return others;
}

TransactionsCompanion TransactionsCompanion::insert(std::int64_t tbTransferIdLow, std::int64_t sourceAccountId,
                                                    std::int64_t destinationAccountId, std::int64_t amount,
                                                    DateTime date, std::string payee, TransactionsCompanion others) {
    others.id = absent;
    others.tbTransferIdLow = tbTransferIdLow;
    others.sourceAccountId = sourceAccountId;
    others.destinationAccountId = destinationAccountId;
    others.amount = amount;
    others.date = date;
    others.payee = std::move(payee);
    return others;
}

RoutingNumbersCompanion RoutingNumbersCompanion::insert(std::string routingNumber, std::string bankName,
                                                        std::string address, std::string phoneNumber) {
    // Starts from an empty companion, so `rowid` stays absent.
    RoutingNumbersCompanion c;
    c.routingNumber = std::move(routingNumber);
    c.bankName = std::move(bankName);
    c.address = std::move(address);
    c.phoneNumber = std::move(phoneNumber);
    return c;
}

}  // namespace kebro::store

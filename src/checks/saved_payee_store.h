#pragma once
// SavedPayeeStore: payees kept for quick selection on the print-check screen, each with an optional
// default memo and amount, in the JSON file "saved_check_payees.json" of the application-support
// directory (outside the books). Every operation reads the whole file; every change rewrites it
// whole, through a temporary file in the same directory renamed over it, readable by the user only.
// Names are unique without regard to case and the list is sorted by lower-cased name.
//
// A file that exists but cannot be read or understood reads as an empty list; before a change
// overwrites it, it is moved aside as "saved_check_payees.json.unreadable-<yyyyMMdd_HHmmss>" so that
// nothing is lost silently.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kebro::checks {

struct SavedPayee {
    std::string name;
    std::optional<std::string> defaultMemo;
    std::optional<std::int64_t> defaultAmountInCents;
    friend bool operator==(const SavedPayee&, const SavedPayee&) = default;
};

inline constexpr const char* kSavedPayeesFileName = "saved_check_payees.json";

// {"name":…,"defaultMemo":…,"defaultAmountInCents":…}, the memo only when not empty, the amount only
// when present.
nlohmann::ordered_json savedPayeeToJson(const SavedPayee& payee);
// Throws kebro::Error for a field of the wrong type; the amount may be a whole number or its text.
SavedPayee savedPayeeFromJson(const nlohmann::ordered_json& json);

// The file's path; creates the application-support directory when missing (throws when it cannot).
std::string savedPayeesFile();
// The stored list; empty when the file is missing, empty or unreadable. Never throws.
std::vector<SavedPayee> loadSavedPayees();
// Adds the payee (name trimmed, blank memo dropped), replacing one of the same name in any case;
// answers the new list. A blank name writes nothing. Throws kebro::Error when the file cannot be
// written.
std::vector<SavedPayee> upsertSavedPayee(const SavedPayee& payee);
// Removes every payee of that name in any case and rewrites the file; answers the new list.
std::vector<SavedPayee> removeSavedPayee(const std::string& name);

}  // namespace kebro::checks

/*
 * Keeps a list of payees in one JSON file and holds no copy in memory between calls. readStored
 * turns the file into a sorted list plus a flag for content it could not understand. Both changing
 * calls take the same path: read, drop entries of the same name, move an unreadable file aside,
 * then write the whole list. The move has to come before the write, because the write replaces
 * whatever stands at that path.
 */
#include "checks/saved_payee_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace kebro::checks {

namespace {

constexpr const char* kClass = "SavedPayeeStore";

// When unreadable is set, payees is empty. The flag lets a changing call tell a broken file from a
// missing or blank one, which gives an empty list too.
struct StoredList {
    std::vector<SavedPayee> payees;
    // The file exists and holds something, but not a list we can read.
    bool unreadable = false;
};

// Lower-cased names are compared, so "acme" comes before "Baker". The sort is stable: entries
// whose names differ only in case keep the order they had.
void sortByName(std::vector<SavedPayee>& payees) {
    std::stable_sort(payees.begin(), payees.end(), [](const SavedPayee& a, const SavedPayee& b) {
        return text::lowerCase(a.name) < text::lowerCase(b.name);
    });
}

// All or nothing: one element of the wrong shape makes the whole file count as unreadable. A blank
// file is a valid empty list, so it is not flagged and the next change overwrites it without
// setting it aside.
StoredList readStored(const std::string& path) {
    StoredList stored;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return stored;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw Error("cannot open");
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw Error("cannot read");
        if (text::trimWhitespace(content).empty()) return stored;
        const auto json = nlohmann::ordered_json::parse(content);
        if (!json.is_array()) throw Error("not a list");
        for (const auto& element : json) {
            if (!element.is_object()) throw Error("not an object");
            SavedPayee payee = savedPayeeFromJson(element);
            // An entry with a blank or absent name is skipped without spoiling the rest.
            if (!text::trimWhitespace(payee.name).empty()) stored.payees.push_back(std::move(payee));
        }
        sortByName(stored.payees);
    } catch (const std::exception&) {
        // Entries read before the bad one go too, or a partial list would pass for the whole one.
        stored.payees.clear();
        stored.unreadable = true;
    }
    return stored;
}

// Writes the whole file through a temporary one in the same directory, so that a failure never
// leaves half a list behind.
void writeList(const std::string& path, const std::vector<SavedPayee>& payees) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const SavedPayee& p : payees) array.push_back(savedPayeeToJson(p));
    const std::string content = array.dump();

    // mkstemp fills in the six X in place, so it needs a writable buffer. Using the target's
    // directory keeps both names on one file system, which rename requires.
    std::string temp = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw Error("Cannot write " + path + ": " + std::strerror(errno));
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    while (ok && written < content.size()) {
        // A write may take only part of the data, so the loop continues from the count already
        // written. An interrupted call is repeated; a result of 0 counts as a failure.
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += std::size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close may overwrite errno, so the cause of an earlier failure is kept first.
    const int savedErrno = errno;
    ok = ::close(fd) == 0 && ok;
    // The rename replaces the old list in one step, so a reader finds either the old content or
    // the new.
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return;
    const std::string reason = std::strerror(ok ? errno : savedErrno);
    ::unlink(temp.c_str());
    throw Error("Cannot write " + path + ": " + reason);
}

// Moves a file we could not read out of the way before it is replaced.
void setAsideUnreadable(const std::string& path) {
    const std::string aside = path + ".unreadable-" + format::formatFileStamp(std::int64_t(std::time(nullptr)));
    // A failure throws, which stops the calling change before writeList can replace the file.
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        throw Error("Cannot move the unreadable " + path + " aside: " + std::strerror(errno));
    }
    logLine(kClass, "Unreadable saved payees file moved aside as " + aside);
}

std::vector<SavedPayee> withoutName(std::vector<SavedPayee> payees, const std::string& name) {
    const std::string key = text::lowerCase(name);
    std::erase_if(payees, [&](const SavedPayee& p) { return text::lowerCase(p.name) == key; });
    return payees;
}

}  // namespace

// ordered_json keeps insertion order, so the keys appear in the file in the order they are set
// here.
nlohmann::ordered_json savedPayeeToJson(const SavedPayee& payee) {
    nlohmann::ordered_json json;
    json["name"] = payee.name;
    if (payee.defaultMemo && !payee.defaultMemo->empty()) json["defaultMemo"] = *payee.defaultMemo;
    if (payee.defaultAmountInCents) json["defaultAmountInCents"] = *payee.defaultAmountInCents;
    return json;
}

// A missing or null field stays unset and is no error. A payee without a name comes back with an
// empty one, which readStored then drops.
SavedPayee savedPayeeFromJson(const nlohmann::ordered_json& json) {
    SavedPayee payee;
    if (const auto it = json.find("name"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) throw Error("Saved payee name is not a text");
        payee.name = it->get<std::string>();
    }
    if (const auto it = json.find("defaultMemo"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) throw Error("Saved payee memo is not a text");
        payee.defaultMemo = it->get<std::string>();
    }
    if (const auto it = json.find("defaultAmountInCents"); it != json.end() && !it->is_null()) {
        // The value's decimal text must read as a whole number: 148550 and "148550" do, 1485.5 does not.
        const std::string digits = it->is_string() ? it->get<std::string>() : it->dump();
        std::int64_t cents = 0;
        // from_chars stops at the first character that does not fit, so the end is checked as
        // well: "1485.0" stops at the point and is refused. A number too large for 64 bits is
        // refused through ec.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cents);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
            throw Error("Saved payee amount is not a whole number: " + digits);
        }
        payee.defaultAmountInCents = cents;
    }
    return payee;
}

std::string savedPayeesFile() { return paths::join(paths::applicationSupportDirectory(), kSavedPayeesFileName); }

std::vector<SavedPayee> loadSavedPayees() {
    try {
        return readStored(savedPayeesFile()).payees;
    } catch (const std::exception&) {
        return {};
    }
}

// The new entry replaces the old one entirely: without a memo or amount in the argument, those
// stored earlier under that name are gone.
std::vector<SavedPayee> upsertSavedPayee(const SavedPayee& payee) {
    const std::string name = text::trimWhitespace(payee.name);
    if (name.empty()) return loadSavedPayees();
    const std::string path = savedPayeesFile();
    StoredList stored = readStored(path);
    std::vector<SavedPayee> list = withoutName(std::move(stored.payees), name);
    std::optional<std::string> memo;
    if (payee.defaultMemo) {
        std::string trimmed = text::trimWhitespace(*payee.defaultMemo);
        if (!trimmed.empty()) memo = std::move(trimmed);
    }
    list.push_back(SavedPayee{name, memo, payee.defaultAmountInCents});
    sortByName(list);
    if (stored.unreadable) setAsideUnreadable(path);
    writeList(path, list);
    return list;
}

std::vector<SavedPayee> removeSavedPayee(const std::string& name) {
    const std::string path = savedPayeesFile();
    StoredList stored = readStored(path);
    // A blank name matches nothing, since readStored drops blank names, yet the file is still
    // rewritten.
    std::vector<SavedPayee> list = withoutName(std::move(stored.payees), text::trimWhitespace(name));
    if (stored.unreadable) setAsideUnreadable(path);
    writeList(path, list);
    return list;
}

}  // namespace kebro::checks

/*
 * Runs the core as a child process and talks to it in JSON lines. Lines come in through
 * readOneLine alone, which logs each one raw and parsed under the same index and answers vault
 * requests on the spot. waitFor searches that log and reads on when it runs out; request,
 * waitEvent and waitPass are built on it, so the vault is served only while one of them or stop is
 * reading. Positions passed between calls are indexes into the log. expectNoPasswordLeak stops the
 * core, then searches the log, standard error and the state folder for each password collected on
 * the way.
 */
#include "played_shell.hpp"

#include <gtest/gtest.h>

namespace qh::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Callers must test for this before using a position: adding 1 to it wraps round to 0, the start
// of the log.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// A line that failed to parse is kept as a discarded value, for which is_object() is false, so
// such lines match nothing.
bool isVaultRequest(const json& line) {
    return line.is_object() && line.contains("vaultId") && line.contains("operation");
}

bool isEvent(const json& line, std::string_view name) {
    return line.is_object() && line.contains("event") && line["event"] == name;
}

} // namespace

PlayedShell::PlayedShell(const fs::path& stateFile, std::map<std::string, std::string> keychain,
                         bool answerVault)
    : keychain(std::move(keychain)), answerVault(answerVault), core_(CoreProcess::withState(stateFile)) {
    // The parameter of the same name has been moved from by now, so the member has to be named
    // through this.
    for (const auto& [key, secret] : this->keychain)
        passwords_.insert(secret);
    waitEvent("ready", nullptr, 0);
}

// The time limit is set once for the whole search, so a steady flow of lines that do not match
// cannot extend it. Lines already logged are tested first, without reading.
template <class Pred> std::size_t PlayedShell::waitFor(std::size_t from, Pred matches) {
    const auto until = std::chrono::steady_clock::now() + kLineWait;
    for (std::size_t i = from;; ++i) {
        while (i >= parsed_.size())
            if (!readOneLine(until)) return kNotFound;
        if (matches(parsed_[i])) return i;
    }
}

// Past the time limit `left` is negative and is raised to 0 for the read. A line that is not JSON
// fails the test but is still stored, which keeps lines_ and parsed_ in step. answer() gets a
// reference into parsed_, so it must not add to that vector.
bool PlayedShell::readOneLine(std::chrono::steady_clock::time_point until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    auto line = core_.readLine(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return false;
    lines_.push_back(*line);
    parsed_.push_back(json::parse(*line, nullptr, false));
    EXPECT_FALSE(parsed_.back().is_discarded()) << "not JSON: " << *line;
    if (isVaultRequest(parsed_.back())) answer(parsed_.back());
    return true;
}

void PlayedShell::answer(const json& request) {
    const std::string operation = request.value("operation", "");
    const std::string key = request.value("account", "");
    const std::string secret = request.value("secret", "");
    // Recorded before the answerVault check, so the leak check also knows secrets from requests
    // that get no answer.
    if (!secret.empty()) passwords_.insert(secret);
    if (!answerVault) return;
    json result = {{"ok", true}};
    // A key that is missing on read, or already gone on delete, is no failure: "ok" stays true.
    if (operation == "read") {
        const auto found = keychain.find(key);
        result["secret"] = found == keychain.end() ? "" : found->second;
    } else if (operation == "save") {
        if (secret.empty())
            result["ok"] = false; // the shell refuses empty secrets
        else
            keychain[key] = secret;
    } else if (operation == "delete") {
        keychain.erase(key);
    } else {
        result["ok"] = false;
    }
    core_.send(json{{"vaultId", request["vaultId"]}, {"vaultResult", result}}.dump());
}

json PlayedShell::request(const std::string& action, const json& args) {
    EXPECT_FALSE(stopped_) << "request after stop: " << action;
    json line = {{"id", ++nextId_}, {"action", action}};
    if (!args.is_null()) {
        line["args"] = args;
        if (args.is_object() && args.contains("password") && args["password"].is_string() &&
            !args["password"].get<std::string>().empty())
            passwords_.insert(args["password"].get<std::string>());
    }
    const std::size_t from = mark();
    core_.send(line.dump());
    const std::uint64_t id = nextId_;
    // Events and vault requests that arrive before the reply are passed over here but stay in the
    // log for later searches.
    const std::size_t at =
        waitFor(from, [id](const json& l) { return l.is_object() && l.contains("id") && l["id"] == id; });
    if (at == kNotFound) {
        ADD_FAILURE() << "no reply to " << line.dump();
        return nullptr;
    }
    return parsed_[at];
}

std::size_t PlayedShell::waitEvent(std::string_view name, const json& data, std::size_t from) {
    const std::size_t at = waitFor(
        from, [&](const json& l) { return isEvent(l, name) && l.contains("data") && l["data"] == data; });
    if (at == kNotFound) ADD_FAILURE() << "no event " << name << " " << data.dump();
    return at;
}

void PlayedShell::waitPass(std::size_t from) {
    const std::size_t started = waitEvent("syncing", true, from);
    // Searching from started + 1 pairs the end with this start: if the pass starts at position 12,
    // a "false" at 11 is ignored. Without the check, a failed first wait would wrap to position 0
    // and could match an old event.
    if (started != kNotFound) waitEvent("syncing", false, started + 1);
}

// Looks only at lines already read; it does not wait for new ones.
std::vector<json> PlayedShell::vaultRequests(std::size_t from) const {
    std::vector<json> found;
    for (std::size_t i = from; i < parsed_.size(); ++i)
        if (isVaultRequest(parsed_[i])) found.push_back(parsed_[i]);
    return found;
}

std::vector<json> PlayedShell::events(std::string_view name, std::size_t from) const {
    std::vector<json> found;
    for (std::size_t i = from; i < parsed_.size(); ++i)
        if (isEvent(parsed_[i], name)) found.push_back(parsed_[i]);
    return found;
}

void PlayedShell::stop() {
    if (stopped_) return;
    stopped_ = true;
    core_.closeInput();
    // Whatever the core still writes before it ends counts as well.
    while (readOneLine(std::chrono::steady_clock::now() + kLineWait)) {
    }
    EXPECT_EQ(core_.wait(), 0);
    errors_ = core_.standardError();
}

void expectNoPasswordLeak(PlayedShell& shell, const fs::path& stateFile) {
    // Must come first: errors_ is filled only by stop(), and lines written during shutdown have to
    // be in the log before it is searched.
    shell.stop();
    ASSERT_FALSE(shell.passwords().empty()) << "a flow without any password proves nothing";
    std::vector<std::pair<std::string, std::string>> places; // (where, text)
    for (const std::string& line : shell.lines()) {
        const json parsed = json::parse(line, nullptr, false);
        if (isVaultRequest(parsed) && parsed["operation"] == "save") {
            // The secret may stand only in its own member.
            json rest = parsed;
            rest.erase("secret");
            places.emplace_back("a vault save line outside its secret", rest.dump());
        } else {
            places.emplace_back("standard output", line);
        }
    }
    places.emplace_back("standard error", shell.errors());
    for (const auto& entry : fs::directory_iterator(stateFile.parent_path()))
        if (entry.is_regular_file())
            places.emplace_back(entry.path().filename().string(), readFile(entry.path()));
    for (const std::string& password : shell.passwords())
        for (const auto& [where, text] : places)
            EXPECT_EQ(text.find(password), std::string::npos) << "password in " << where << ": " << text;
}

} // namespace qh::testing

#pragma once
// The built QuellhafenCore driven as the native shell drives it: request lines
// in, reply and event lines out, and the shell's keychain played from memory,
// answering the core's vault request lines while the test waits. Every line
// the core writes is kept, so that a test can look back at events and vault
// requests and check at its end that no password leaked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/core_process.hpp"

namespace qh::testing {

// Long enough for a code sign-in (the core's own bound is 40 seconds).
inline constexpr std::chrono::seconds kLineWait{90};

class PlayedShell {
  public:
    // Starts the core on `stateFile` and waits for "ready"; `keychain` is
    // what the shell's keychain holds from the start, `answerVault` as below.
    explicit PlayedShell(const std::filesystem::path& stateFile,
                         std::map<std::string, std::string> keychain = {}, bool answerVault = true);
    PlayedShell(const PlayedShell&) = delete;
    PlayedShell& operator=(const PlayedShell&) = delete;

    // Sends a request with the next id and returns its reply; vault requests
    // that come meanwhile are answered (or left alone, see answerVault).
    nlohmann::json request(const std::string& action, const nlohmann::json& args = nullptr);

    // The number of lines seen so far; a position to wait or look from.
    std::size_t mark() const { return lines_.size(); }
    // Waits for the event `name` with `data` at or after position `from` and
    // returns its position (fails the test after kLineWait).
    std::size_t waitEvent(std::string_view name, const nlohmann::json& data, std::size_t from);
    // Waits for a synchronisation pass that starts at or after `from` to end.
    void waitPass(std::size_t from);
    // The vault request lines at or after `from`.
    std::vector<nlohmann::json> vaultRequests(std::size_t from = 0) const;
    // Lines at or after `from` that are events named `name`.
    std::vector<nlohmann::json> events(std::string_view name, std::size_t from = 0) const;

    // Ends the core as the shell's closing pipe does and keeps its standard
    // error. Further requests are not possible.
    void stop();

    // The shell's keychain: secret key to secret.
    std::map<std::string, std::string> keychain;
    // false: vault requests get no answer, as from a shell whose keychain
    // hangs; the core gives up after its own bound.
    bool answerVault = true;

    // Every password handed to the core (request arguments, keychain answers),
    // held in the keychain from the start, or asked to be kept (vault save
    // lines).
    const std::set<std::string>& passwords() const { return passwords_; }
    const std::vector<std::string>& lines() const { return lines_; }
    const std::string& errors() const { return errors_; }

  private:
    // Returns the position of the first line at or after `from` that matches,
    // reading (and answering vault requests) until one comes.
    template <class Pred> std::size_t waitFor(std::size_t from, Pred matches);
    // Reads one line (false at end of output or after `until`).
    bool readOneLine(std::chrono::steady_clock::time_point until);
    void answer(const nlohmann::json& vaultRequest);

    CoreProcess core_;
    std::vector<std::string> lines_;
    std::vector<nlohmann::json> parsed_;
    std::uint64_t nextId_ = 0;
    std::set<std::string> passwords_;
    std::string errors_;
    bool stopped_ = false;
};

// Checks that no password the shell handed over appears in anything the core
// wrote: its standard output except inside vault "save" lines, its standard
// error, and every file in the state file's folder. Stops the core first.
void expectNoPasswordLeak(PlayedShell& shell, const std::filesystem::path& stateFile);

} // namespace qh::testing

#pragma once
// The bridge to Apple Mail: runs the bridge script with the system's script
// runner and decodes the one reply envelope that it prints.
//
// A run starts `<program> -l JavaScript <script> <command> <argument>`: exactly
// five arguments, the argument passed even when empty, never through a shell.
// Standard input is empty, standard error unused. The run is bounded by the
// token and by the command's time limit (16 s for "accounts", 80 s for every
// other command); at most 3 MiB of output are accepted.
//
// The envelope is one JSON object {"ok": bool, "data": any, "code": text};
// other members are ignored. Results:
//   - no script path, a runner that could not start, was cancelled, died or
//     exited non-zero, output over the limit, no envelope, `data` that does
//     not decode, an unknown failure code: "apple_unavailable";
//   - the time limit or the token's deadline passed: "apple_timeout";
//   - failure code "permission": "apple_permission"; "inbox": "apple_inbox";
//     "missing": "account_missing".
// Several runs may go on at once; each has its own process.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/base/json_reader.hpp"
#include "core/base/json_writer.hpp"
#include "core/model/model.hpp"

namespace qh {

// An account as the script lists it.
struct AppleAccount {
    std::string id;    // Apple Mail's identifier of the account
    std::string label; // its display name
    std::string email; // its (first) address
    bool operator==(const AppleAccount&) const = default;
};

// The result of reading one Apple Mail inbox.
struct AppleBatch {
    std::vector<Message> messages;
    bool limited = false; // more messages were in the window than were read
};

void writeJson(JsonWriter& w, const AppleAccount& a);
// Decoding with the core's reading rules (see json_reader.hpp).
Status readJson(const json::Value& v, AppleAccount& out);
Status readJson(const json::Value& v, AppleBatch& out);

inline constexpr std::string_view kAppleScriptRunner = "/usr/bin/osascript";
inline constexpr std::size_t kAppleOutputLimit = std::size_t{3} * 1024 * 1024;
inline constexpr std::chrono::seconds kAppleAccountsTime{16};
inline constexpr std::chrono::seconds kAppleCommandTime{80};

class AppleMail {
  public:
    // `script` is empty when the core was started without one; every run then
    // fails at once. `program` is the script runner (tests give a stand-in).
    explicit AppleMail(std::string script, std::string program = std::string(kAppleScriptRunner))
        : script_(std::move(script)), program_(std::move(program)) {}

    const std::string& script() const { return script_; }

    // Runs `command` with `argument` and hands the envelope's `data` to
    // `decode` when `ok` is true; a failing `decode` gives "apple_unavailable".
    using DataReader = std::function<Status(const json::Value& data)>;
    Status run(const CancelToken& token, std::string_view command, std::string_view argument,
               const DataReader& decode) const;

    // "accounts": the enabled accounts of Apple Mail.
    Result<std::vector<AppleAccount>> accounts(const CancelToken& token) const;
    // "sync" `sourceId`: the newest messages of that account's inbox, without
    // the core's own sign-in code mails (known by their Message-ID).
    Result<AppleBatch> sync(const CancelToken& token, std::string_view sourceId) const;

  private:
    std::string script_;
    std::string program_;
};

} // namespace qh

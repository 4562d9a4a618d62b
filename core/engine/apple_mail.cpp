/*
 * Talks to Apple Mail by running a script as a child process and decoding the JSON it prints. Both
 * public calls go through AppleMail::run, which starts the process, checks how it ended, opens the
 * envelope of "ok", "code" and "data", and hands the data to the caller's decoder. Each stage must
 * succeed before the next one looks at the output, and failures come back as the core's own codes.
 */
#include "core/engine/apple_mail.hpp"

#include "core/base/codes.hpp"
#include "core/base/process_runner.hpp"
#include "core/mailnet/code_mail.hpp"

namespace qh {

namespace {

// The core's code for a failure code that the script reported.
std::string_view scriptFailure(std::string_view code) {
    if (code == "permission") return codes::kApplePermission;
    if (code == "inbox") return codes::kAppleInbox;
    if (code == "missing") return codes::kAccountMissing;
    // Codes not listed above, an empty one included, end up here.
    return codes::kAppleUnavailable;
}

// Each element of `list` (a JSON array, or null for none) decoded into `out`;
// a null element stays the default value.
template <class T> Status readEach(const json::Value& list, std::vector<T>& out) {
    if (list.is_null()) return {};
    if (!list.is_array()) return fail(Error::plain("json: not a list"));
    // Sized up front, so a null element keeps its place as a default value. On a decoding error
    // `out` is left partly filled.
    out.assign(list.size(), T{});
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!list[i].is_null())
            if (auto st = readJson(list[i], out[i]); !st) return st;
    return {};
}

Status requireObject(const json::Value& v) {
    if (!v.is_object()) return fail(Error::plain("json: not an object"));
    return {};
}

} // namespace

void writeJson(JsonWriter& w, const AppleAccount& a) {
    w.beginObject().member("id", a.id).member("label", a.label).member("email", a.email).endObject();
}

Status readJson(const json::Value& v, AppleAccount& a) {
    if (auto st = requireObject(v); !st) return st;
    for (auto [key, field] : {std::pair{"id", &a.id}, {"label", &a.label}, {"email", &a.email}})
        if (auto st = json::read(v, key, *field); !st) return st;
    return {};
}

Status readJson(const json::Value& v, AppleBatch& b) {
    // A reply without data leaves the batch as it was, which for sync means empty.
    if (v.is_null()) return {};
    if (auto st = requireObject(v); !st) return st;
    if (const json::Value* messages = json::member(v, "messages"))
        if (auto st = readEach(*messages, b.messages); !st) return st;
    return json::read(v, "limited", b.limited);
}

// `decode` is called at most once, and only for a reply with "ok" true. Its own error is not
// passed on: the caller sees kAppleUnavailable.
Status AppleMail::run(const CancelToken& token, std::string_view command, std::string_view argument,
                      const DataReader& decode) const {
    if (script_.empty()) return fail(codes::kAppleUnavailable);

    // Command and argument travel as separate argv entries, so a source id needs no quoting. The
    // "accounts" command has a time limit of its own.
    const ProcessResult ran =
        runProcess({program_,
                    {"-l", "JavaScript", script_, std::string(command), std::string(argument)},
                    kAppleOutputLimit,
                    command == "accounts" ? kAppleAccountsTime : kAppleCommandTime},
                   token);
    if (ran.end == ProcessEnd::timedOut) return fail(codes::kAppleTimeout);
    // Cancellation, too much output, a signal and a failed start all fall under this one code, as
    // does a non-zero exit status.
    if (ran.end != ProcessEnd::exited || ran.status != 0) return fail(codes::kAppleUnavailable);

    const auto envelope = json::parse(ran.output);
    if (!envelope || !envelope->is_object()) return fail(codes::kAppleUnavailable);
    bool ok = false;
    std::string code;
    if (!json::read(*envelope, "ok", ok) || !json::read(*envelope, "code", code))
        return fail(codes::kAppleUnavailable);
    // An orderly failure: the script exited with 0 but reports a code, which is translated.
    if (!ok) return fail(scriptFailure(code));

    const json::Value none;
    const json::Value* data = json::member(*envelope, "data");
    // Missing data is given to the decoder as null, which readEach and the batch reader accept as
    // nothing to read.
    if (!decode(data != nullptr ? *data : none)) return fail(codes::kAppleUnavailable);
    return {};
}

Result<std::vector<AppleAccount>> AppleMail::accounts(const CancelToken& token) const {
    std::vector<AppleAccount> listed;
    if (auto st = run(token, "accounts", "", [&](const json::Value& data) { return readEach(data, listed); });
        !st)
        return std::unexpected(st.error());
    return listed;
}

Result<AppleBatch> AppleMail::sync(const CancelToken& token, std::string_view sourceId) const {
    AppleBatch batch;
    if (auto st =
            run(token, "sync", sourceId, [&](const json::Value& data) { return readJson(data, batch); });
        !st)
        return std::unexpected(st.error());
    // Messages that isCodeMailId recognises are removed here, so callers of sync do not receive
    // them.
    std::erase_if(batch.messages, [](const Message& m) { return isCodeMailId(m.messageId); });
    return batch;
}

} // namespace qh

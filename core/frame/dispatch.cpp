/*
 * Maps an action name to an engine call and encodes what comes back as JSON text. handleRequest
 * decodes the args into a shared record, finds the name in kActions and runs that entry's function
 * with a Call. The small functions pick the record members their engine call needs, pass an engine
 * error on, and otherwise return an encoded value, null or an empty object. Passwords, codes and
 * tokens in the decoded record are wiped when the call ends, on success and failure alike.
 */
#include "core/frame/internal/dispatch.hpp"

#include <array>

#include "core/base/codes.hpp"
#include "core/base/wipe.hpp"
#include "core/frame/internal/arguments.hpp"
#include "core/frame/internal/largest_reply.hpp"

namespace qh {

namespace {

// Holds references only, so it is valid just while handleRequest runs; an operation must not keep
// it for later work.
struct Call {
    const CancelToken& token;
    Engine& engine;
    const Arguments& args;
    const std::optional<json::Value>& rawArgs;
};

using Operation = Result<std::string> (*)(const Call&);

template <class T> std::string encode(const T& value) {
    JsonWriter w;
    writeJson(w, value);
    return w.take();
}

Result<std::string> state(const Call& c) {
    return encode(c.engine.snapshot());
}

// For operations whose success carries no value: the JSON text null, as opposed to the {} of
// emptyObject.
Result<std::string> noData(Status st) {
    if (!st) return fail(st.error());
    return std::string("null");
}

Result<std::string> area(const Call& c) {
    return noData(c.engine.updateRecord(c.token, c.args.id, "area", c.args.area, c.args.value));
}

Result<std::string> fileImport(const Call& c) {
    auto result = c.engine.importPaths(c.token, c.args.paths);
    if (!result) return fail(result.error());
    return encode(*result);
}

Result<std::string> importRemove(const Call& c) {
    auto removed = c.engine.removeImported(c.token);
    if (!removed) return fail(removed.error());
    JsonWriter w;
    w.beginObject().member("removed", *removed).endObject();
    return w.take();
}

Result<std::string> messageOriginal(const Call& c) {
    auto original = c.engine.messageOriginal(c.token, c.args.id);
    if (!original) return fail(original.error());
    return encode(*original);
}

Result<std::string> mark(const Call& c) {
    return noData(c.engine.updateRecord(c.token, c.args.id, "mark", c.args.area, c.args.value));
}

Result<std::string> calendarExport(const Call& c) {
    auto exported = c.engine.exportCalendar(c.args.ids);
    if (!exported) return fail(exported.error());
    return encode(*exported);
}

Result<std::string> emptyObject(Status st) {
    if (!st) return fail(st.error());
    return std::string("{}");
}

Result<std::string> senderAreaSet(const Call& c) {
    return emptyObject(c.engine.setSenderArea(c.token, c.args.sender, c.args.area));
}

Result<std::string> senderAreaRemove(const Call& c) {
    return emptyObject(c.engine.removeSenderArea(c.token, c.args.sender));
}

Result<std::string> notificationsSet(const Call& c) {
    // An absent or null switch is refused, so it is not taken for false and the dereference below
    // has a value.
    if (!c.args.enabled) return fail(codes::kBadRequest);
    return emptyObject(c.engine.setNotifications(c.token, *c.args.enabled));
}

// The reply does not tell how the synchronisation went: null is returned as soon as enqueue does.
Result<std::string> sync(const Call& c) {
    c.engine.enqueue();
    return std::string("null");
}

Result<std::string> codeStart(const Call& c) {
    auto view = c.engine.begin(c.token, c.args.email, c.args.password, "");
    if (!view) return fail(view.error());
    return encode(*view);
}

// Goes through the same begin as codeStart, but with an empty password and the token from the
// args.
Result<std::string> codeResend(const Call& c) {
    auto view = c.engine.begin(c.token, c.args.email, "", c.args.token);
    if (!view) return fail(view.error());
    return encode(*view);
}

Result<std::string> codeConfirm(const Call& c) {
    auto account = c.engine.confirm(c.token, c.args.email, c.args.token, c.args.code);
    if (!account) return fail(account.error());
    return encode(*account);
}

Result<std::string> remember(const Call& c) {
    return noData(c.engine.remember(c.token, c.args.id));
}

// Uses the raw args because the shared record has no server, port, username or preset. Absent args
// pass decodeArguments but are refused here.
Result<std::string> imapConnect(const Call& c) {
    auto options = decodeIMAPOptions(c.rawArgs);
    if (!options) return fail(options.error());
    // Declared after options, so it is destroyed first and wipes the password while the string
    // still exists, also on the error return.
    const WipeOnExit password(options->password);
    auto account = c.engine.attachIMAP(c.token, *options);
    if (!account) return fail(account.error());
    return encode(*account);
}

Result<std::string> appleAccounts(const Call& c) {
    auto listed = c.engine.listApple(c.token);
    if (!listed) return fail(listed.error());
    JsonWriter w;
    w.beginArray();
    for (const AppleAccount& a : *listed)
        writeJson(w, a);
    w.endArray();
    return w.take();
}

Result<std::string> appleAttach(const Call& c) {
    auto account = c.engine.attachApple(c.token, c.args.id);
    if (!account) return fail(account.error());
    return encode(*account);
}

Result<std::string> signOut(const Call& c) {
    return noData(c.engine.disconnect(c.token, c.args.id, false));
}

// Differs from signOut only in the last argument to disconnect.
Result<std::string> removeAccount(const Call& c) {
    return noData(c.engine.disconnect(c.token, c.args.id, true));
}

struct Action {
    std::string_view name;
    Operation run;
};

// The first entry with a matching name wins, so a repeated name would leave the later entry
// unreachable.
constexpr std::array kActions{
    Action{"state", &state},
    Action{"area", &area},
    Action{"mark", &mark},
    Action{"file_import", &fileImport},
    Action{"import_remove", &importRemove},
    Action{"message_original", &messageOriginal},
    Action{"sync", &sync},
    Action{"code_start", &codeStart},
    Action{"code_resend", &codeResend},
    Action{"code_confirm", &codeConfirm},
    Action{"remember", &remember},
    Action{"imap_connect", &imapConnect},
    Action{"apple_accounts", &appleAccounts},
    Action{"apple_attach", &appleAttach},
    Action{"sign_out", &signOut},
    Action{"remove_account", &removeAccount},
    Action{"calendar_export", &calendarExport},
    Action{"sender_area_set", &senderAreaSet},
    Action{"sender_area_remove", &senderAreaRemove},
    Action{"notifications_set", &notificationsSet},
};

} // namespace

Result<std::string> handleRequest(const CancelToken& token, Engine& engine, std::string_view action,
                                  const std::optional<json::Value>& args) {
    // Args are decoded before the name is looked up, so a wrongly typed paths fails even a sync
    // request.
    auto decoded = decodeArguments(args);
    if (!decoded) return fail(decoded.error());
    // These cover this record's copies; imapConnect decodes a second copy of the password and
    // wipes that itself.
    const WipeOnExit password(decoded->password), code(decoded->code), challenge(decoded->token);
    for (const Action& a : kActions)
        if (a.name == action) return a.run(Call{token, engine, *decoded, args});
    return fail(codes::kBadRequest);
}

} // namespace qh

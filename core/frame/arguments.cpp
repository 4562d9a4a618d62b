/*
 * Turns a request's optional JSON args into typed records, one shared by the actions and one for
 * IMAP sign-in. Both decoders read member by member and give up with bad_request at the first that
 * does not fit, so no half-filled record gets out.
 */
#include "core/frame/internal/arguments.hpp"

#include "core/base/codes.hpp"

namespace qh {

Result<Arguments> decodeArguments(const std::optional<json::Value>& args) {
    Arguments a;
    if (!args || args->is_null()) return a;
    const json::Value& v = *args;
    if (!v.is_object() || !json::read(v, "id", a.id) || !json::read(v, "email", a.email) ||
        !json::read(v, "password", a.password) || !json::read(v, "token", a.token) ||
        !json::read(v, "code", a.code) || !json::read(v, "paths", a.paths) ||
        !json::read(v, "area", a.area) || !json::read(v, "value", a.value) ||
        !json::read(v, "sender", a.sender))
        return fail(codes::kBadRequest);
    // Looked up before reading so that null leaves a.ids without a value, while an empty array
    // sets it to an empty list.
    if (const json::Value* ids = json::member(v, "ids"); ids != nullptr && !ids->is_null()) {
        std::vector<std::string> list;
        if (!json::read(v, "ids", list)) return fail(codes::kBadRequest);
        a.ids = std::move(list);
    }
    // An explicit false is kept apart from no answer, which notificationsSet refuses.
    if (const json::Value* enabled = json::member(v, "enabled"); enabled != nullptr && !enabled->is_null()) {
        bool on = false;
        if (!json::read(v, "enabled", on)) return fail(codes::kBadRequest);
        a.enabled = on;
    }
    return a;
}

Result<IMAPOptions> decodeIMAPOptions(const std::optional<json::Value>& args) {
    if (!args) return fail(codes::kBadRequest);
    IMAPOptions o;
    const json::Value& v = *args;
    // Null gives empty options, whereas absent args were refused above.
    if (v.is_null()) return o;
    if (!v.is_object() || !json::read(v, "email", o.email) || !json::read(v, "username", o.username) ||
        !json::read(v, "server", o.server) || !json::read(v, "port", o.port) ||
        !json::read(v, "preset", o.preset) || !json::read(v, "password", o.password))
        return fail(codes::kBadRequest);
    return o;
}

} // namespace qh

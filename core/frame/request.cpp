#include "core/frame/request.hpp"

#include <limits>

namespace qh {

namespace {

bool decodeVaultResult(const json::Value& v, VaultResult& out) {
    if (v.is_null()) return true;
    if (!v.is_object()) return false;
    return json::read(v, "ok", out.ok) && json::read(v, "secret", out.secret) &&
           json::read(v, "status", out.status) && json::read(v, "timedOut", out.timedOut);
}

} // namespace

std::optional<Request> decodeRequest(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& v = *parsed;
    Request r;
    if (!json::read(v, "vaultId", r.vaultId) || !json::read(v, "id", r.id) ||
        !json::read(v, "action", r.action))
        return std::nullopt;
    if (const json::Value* result = json::member(v, "vaultResult"))
        if (!decodeVaultResult(*result, r.vaultResult)) return std::nullopt;
    if (const json::Value* args = json::member(v, "args")) r.args = *args;
    return r;
}

} // namespace qh

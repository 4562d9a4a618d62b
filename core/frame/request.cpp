#include "core/frame/internal/request.hpp"

#include <limits>
#include <vector>

#include "core/base/wipe.hpp"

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
    if (!parsed) return std::nullopt;
    // Wiping is best effort: running out of memory while walking the value
    // must not escape the destructor; the value is then dropped unwiped.
    struct Wiped {
        json::Value& value;
        ~Wiped() {
            try {
                wipeStrings(value);
            } catch (...) {
                value = nullptr; // at least not kept any longer
            }
        }
    } wiped{*parsed};
    if (!parsed->is_object()) return std::nullopt;
    const json::Value& v = *parsed;
    Request r;
    if (!json::read(v, "vaultId", r.vaultId) || !json::read(v, "id", r.id) ||
        !json::read(v, "action", r.action))
        return std::nullopt;
    if (const json::Value* result = json::member(v, "vaultResult"))
        if (!decodeVaultResult(*result, r.vaultResult)) {
            wipe(r.vaultResult.secret);
            return std::nullopt;
        }
    // Moved, not copied: no second copy of a secret is left behind.
    if (const json::Value* args = json::member(v, "args"))
        r.args = std::move(const_cast<json::Value&>(*args));
    return r;
}

void wipeStrings(json::Value& value) {
    std::vector<json::Value*> open{&value};
    while (!open.empty()) {
        json::Value* v = open.back();
        open.pop_back();
        if (v->is_string()) {
            wipe(v->get_ref<std::string&>());
        } else if (v->is_structured()) {
            for (auto& item : *v)
                open.push_back(&item);
        }
    }
}

} // namespace qh

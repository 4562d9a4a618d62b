// Mail files into records: read and decode the files, then one store change.
#include "core/base/codes.hpp"
#include "core/engine/engine.hpp"
#include "core/mime/mailfile.hpp"
#include "core/store/intake.hpp"

namespace qh {

void writeJson(JsonWriter& w, const ImportResult& r) {
    w.beginObject().member("read", r.read).member("added", r.added).member("skipped", r.skipped).endObject();
}

Result<ImportResult> Engine::importPaths(const CancelToken& token, const std::vector<std::string>& paths) {
    if (paths.size() > kMaxImportPaths) return fail(codes::kFileLimit);
    FileImport files = importFiles(paths);
    ImportResult result;
    result.read = static_cast<std::int64_t>(files.messages.size());
    result.skipped = files.skipped;
    if (files.messages.empty()) return result;
    auto st = store_.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        result.added = static_cast<std::int64_t>(
            insertRecords(model, kImportAccount, std::move(files.messages), *rules_));
        return {};
    });
    if (!st) return fail(st.error());
    notify("changed", "null");
    return result;
}

} // namespace qh

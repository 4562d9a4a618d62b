// Mail files into records: read and decode the files, then one store change.
#include <algorithm>

#include "core/base/codes.hpp"
#include "core/engine/internal/import_pipeline.hpp"
#include "core/engine/internal/records.hpp"
#include "core/mime/mailfile.hpp"
#include "core/store/intake.hpp"

namespace qh {

// A failed file appears only with its name and a reason code from `skipReasonCode`.
void writeJson(JsonWriter& w, const ImportResult& r) {
    w.beginObject().member("read", r.read).member("added", r.added).member("skipped", r.skipped);
    w.member("files", r.files).key("failed").beginArray();
    for (const SkippedFile& f : r.failed)
        w.beginObject()
            .member("name", std::string_view(f.name))
            .member("reason", skipReasonCode(f.reason))
            .endObject();
    w.endArray().member("limited", r.limited).endObject();
}

// Reading and analysis come before the store change, so only the insertion runs inside it. A file
// that fails does not fail the call; it is listed in `failed`.
Result<ImportResult> Records::importPaths(const CancelToken& token, const std::vector<std::string>& paths) {
    if (paths.size() > kMaxImportPaths) return fail(codes::kFileLimit);
    FileImport files = importFiles(paths);
    ImportResult result;
    result.read = static_cast<std::int64_t>(files.messages.size());
    result.skipped = files.skipped;
    result.files = files.files;
    result.failed = std::move(files.failed);
    result.limited = files.limited;
    // Without messages there is no store change and no "changed" event, but the result still
    // carries the skipped count and the failed files.
    if (files.messages.empty()) return result;
    // The loop below pairs record i with source i, which relies on the records coming back in
    // message order.
    std::vector<Record> prepared = prepareImportRecords(std::move(files.messages), *context_.rules);
    // Each record keeps the way back to its message in the file (a record
    // never holds both a localId and a source).
    for (std::size_t i = 0; i < prepared.size() && i < files.sources.size(); ++i) {
        // Such a record is still imported, only without a path and offset.
        if (files.sources[i].path.size() > kSourcePathLimit || !prepared[i].message.localId.empty()) continue;
        prepared[i].sourcePath = std::move(files.sources[i].path);
        prepared[i].sourceOffset = files.sources[i].offset;
    }
    auto st = context_.store.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        // The insertion skips repeats, so `added` can be lower than `read`.
        result.added = static_cast<std::int64_t>(insertPreparedRecords(model, std::move(prepared)));
        return {};
    });
    if (!st) return fail(st.error());
    context_.changed();
    return result;
}

Result<std::int64_t> Records::removeImported(const CancelToken& token) {
    const auto isImported = [](const Record& r) { return r.account == kImportAccount; };
    const auto before = context_.store.snapshot();
    // With nothing to remove, this look at a snapshot spares a store change.
    if (std::none_of(before->records.begin(), before->records.end(), isImported)) return 0;
    std::int64_t removed = 0;
    auto st = context_.store.change([&](Model& model) -> Status {
        if (token.ended()) return fail(codes::kTimeout);
        // Counted inside the change, because the records may have changed since the snapshot; a
        // count of 0 sends no event.
        removed = static_cast<std::int64_t>(std::erase_if(model.records, isImported));
        return {};
    });
    if (!st) return fail(st.error());
    if (removed > 0) context_.changed();
    return removed;
}

} // namespace qh

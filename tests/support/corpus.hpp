#pragma once
// Where the third-party mail corpus lies: ../shared/corpus beside the
// checkout, or wherever QH_CORPUS_DIR points (a checkout elsewhere). Tests
// that use it skip when the folder is absent.

#include <cstdlib>
#include <filesystem>

#ifndef QH_SOURCE_DIR
#error "QH_SOURCE_DIR must name the source tree"
#endif

namespace qh::testing {

inline std::filesystem::path thirdPartyCorpus() {
    if (const char* override = std::getenv("QH_CORPUS_DIR")) return override;
    return std::filesystem::path(QH_SOURCE_DIR) / ".." / "shared" / "corpus";
}

} // namespace qh::testing

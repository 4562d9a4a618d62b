/*
 * Gives each failure one outermost code: tls wins over timeout, anything else becomes network, and
 * a failure already coded so passes unchanged.
 */
#include "core/mailnet/internal/connection_error.hpp"

#include <string>

#include "core/base/codes.hpp"

namespace qh {

Error connectionError(const Error& failure) {
    for (auto code : {codes::kTls, codes::kTimeout})
        if (failure.hasCode(code))
            return failure.code() == code ? failure : Error::coded(std::string(code), failure);
    return failure.code() == codes::kNetwork ? failure : Error::coded(std::string(codes::kNetwork), failure);
}

} // namespace qh

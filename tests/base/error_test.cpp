/*
 * Checks that replyCode() takes the outermost code in an Error chain, passes over wrap() contexts
 * and falls back to "internal", while describe() joins the levels with colons.
 */
#include <gtest/gtest.h>

#include "core/base/error.hpp"

namespace qh {

TEST(Error, ReplyCodeIsFirstCodeAlongTheChain) {
    EXPECT_EQ(Error::plain("disk full").replyCode(), "internal");
    EXPECT_EQ(Error::coded("busy").replyCode(), "busy");
    const Error inner = Error::wrap("read", Error::coded("timeout"));
    const Error outer = Error::wrap("sync", inner);
    EXPECT_EQ(outer.replyCode(), "timeout");
    EXPECT_TRUE(outer.hasCode("timeout"));
    EXPECT_EQ(Error::coded("storage", Error::coded("tls")).replyCode(), "storage");
    EXPECT_EQ(outer.describe(), "sync: read: timeout");
}

} // namespace qh

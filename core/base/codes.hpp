/*
 * Holds the short texts by which failures are told apart, as compile-time views of string literals
 * that can be copied freely and never dangle. fail() accepts these views, the Error stores a copy
 * and replyCode() returns it, so the spelling is what a reader of the reply sees: changing a value
 * changes the reply, while renaming a constant does not. The keychain statuses are built at run
 * time and therefore come as an owning string.
 */
#pragma once
// The error codes that reach a reply's `code` or an account's `error`, and the
// codes of the `fatal` event. Every code is named here once.

#include <cstdint>
#include <string>
#include <string_view>

namespace qh::codes {

inline constexpr std::string_view kBadRequest = "bad_request";
inline constexpr std::string_view kBusy = "busy";
// Error::replyCode() returns this same text from a literal of its own when no error in the chain
// has a code, so the two must be changed together.
inline constexpr std::string_view kInternal = "internal";
inline constexpr std::string_view kStorage = "storage";
inline constexpr std::string_view kFileLimit = "file_limit";
inline constexpr std::string_view kRecordMissing = "record_missing";
inline constexpr std::string_view kAccountMissing = "account_missing";
inline constexpr std::string_view kAccountLimit = "account_limit";
inline constexpr std::string_view kAddress = "address";
inline constexpr std::string_view kSendLimit = "send_limit";
inline constexpr std::string_view kResendWait = "resend_wait";
inline constexpr std::string_view kCodeInvalid = "code_invalid";
inline constexpr std::string_view kCodeAttempts = "code_attempts";
inline constexpr std::string_view kCodeExpired = "code_expired";
inline constexpr std::string_view kAppPassword = "app_password";
inline constexpr std::string_view kImapPassword = "imap_password";
inline constexpr std::string_view kImapAddress = "imap_address";
inline constexpr std::string_view kImapServer = "imap_server";
inline constexpr std::string_view kImapLogin = "imap_login";
inline constexpr std::string_view kImapInbox = "imap_inbox";
inline constexpr std::string_view kProtocol = "protocol";
inline constexpr std::string_view kNetwork = "network";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kTls = "tls";
inline constexpr std::string_view kSmtpAuth = "smtp_auth";
inline constexpr std::string_view kSmtpSend = "smtp_send";
inline constexpr std::string_view kKeychain = "keychain";
// Begins like the results of keychainStatus() but cannot equal one, since those end in a decimal
// number.
inline constexpr std::string_view kKeychainWait = "keychain_wait";
inline constexpr std::string_view kAppleTimeout = "apple_timeout";
inline constexpr std::string_view kAppleUnavailable = "apple_unavailable";
inline constexpr std::string_view kApplePermission = "apple_permission";
inline constexpr std::string_view kAppleInbox = "apple_inbox";
inline constexpr std::string_view kOriginalMissing = "original_missing";
inline constexpr std::string_view kOriginalChanged = "original_changed";
inline constexpr std::string_view kOriginalTooLarge = "original_too_large";
inline constexpr std::string_view kOriginalUnavailable = "original_unavailable";
// Only in the `fatal` event.
inline constexpr std::string_view kInstance = "instance";

// "keychain_" followed by the status in decimal (a minus sign kept).
[[nodiscard]] inline std::string keychainStatus(std::int64_t status) {
    // A status of -50 gives keychain_-50, and 0 gives keychain_0.
    return "keychain_" + std::to_string(status);
}

} // namespace qh::codes

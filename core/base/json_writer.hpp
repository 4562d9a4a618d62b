#pragma once
// The one JSON writer of the core: every outgoing line and the state file go
// through it. Compact output; strings escape `"` `\` control characters, and
// always `<` `>` `&` U+2028 U+2029 as \u escapes; invalid UTF-8 bytes are
// written as U+FFFD. Members appear in the order the caller writes them; the
// `opt*` members are left out when false, zero or empty.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/time.hpp"

namespace qh {

class JsonWriter {
  public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view value);
    JsonWriter& number(std::int64_t value);
    JsonWriter& unsignedNumber(std::uint64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    JsonWriter& time(Instant value);
    // A value that is already JSON text produced by this writer. Empty text is
    // no value and is refused: `null` is written in its place, so that the
    // output stays valid JSON.
    JsonWriter& raw(std::string_view json);

    // Members that are always present.
    JsonWriter& member(std::string_view name, std::string_view value) { return key(name).string(value); }
    JsonWriter& member(std::string_view name, const char* value) { return key(name).string(value); }
    JsonWriter& member(std::string_view name, bool value) { return key(name).boolean(value); }
    JsonWriter& member(std::string_view name, std::int64_t value) { return key(name).number(value); }
    JsonWriter& member(std::string_view name, std::uint64_t value) { return key(name).unsignedNumber(value); }
    JsonWriter& member(std::string_view name, Instant value) { return key(name).time(value); }

    // Members omitted when empty.
    JsonWriter& optMember(std::string_view name, std::string_view value);
    JsonWriter& optMember(std::string_view name, bool value);
    JsonWriter& optMember(std::string_view name, std::int64_t value);

    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    [[nodiscard]] const std::string& text() const { return out_; }
    [[nodiscard]] std::string take() { return std::move(out_); }

  private:
    void separate();
    std::string out_;
};

// `value` as a JSON string literal, quotes included.
[[nodiscard]] std::string jsonString(std::string_view value);

} // namespace qh

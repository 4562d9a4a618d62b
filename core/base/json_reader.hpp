#pragma once
// Reading JSON (nlohmann ordered_json underneath). Invalid UTF-8 becomes U+FFFD
// before parsing. Repeated members are all kept in input order, so that
// `member()`, which takes the last case-insensitive match, honours the last
// occurrence. Typed field readers follow one rule set:
// keys match without regard to ASCII letter case, `null` leaves the target as
// it was, and a type mismatch is an error.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"

namespace qh::json {

using Value = nlohmann::ordered_json;

// Nesting deeper than this is refused rather than built.
inline constexpr std::size_t kMaxDepth = 10000;

// The whole text must be one JSON value (white space around it allowed).
[[nodiscard]] Result<Value> parse(std::string_view text);
// Elements of one large array handed over as they are read, so that they never
// all exist as JSON values at once. `key` names a member of the root object
// (matched without regard to letter case). `start` runs at each occurrence of
// that member, whatever its type (the last occurrence counts); `element`
// receives each element of it when it is an array, and stops the parse (an
// error) by returning false.
struct ArrayStream {
    std::string_view key;
    std::function<void()> start;
    std::function<bool(Value&&)> element;
};

// Reads the first JSON value and ignores whatever follows it. With a stream,
// the streamed array stays in the result as an empty array.
[[nodiscard]] Result<Value> parseFirst(std::string_view text, const ArrayStream* stream = nullptr);

// The root of a JSON text read without building it: whether it is an object
// and, for each name in `keys` (matched exactly), whether the root object has
// such a member and its text when that member is a string. Repeated members:
// the last occurrence counts. Fails where `parse` fails. For routing large
// lines by a few small members.
struct MemberOutline {
    bool present = false;
    std::optional<std::string> text; // set when the member is a string
};
struct Outline {
    bool object = false;
    std::vector<MemberOutline> members; // one per key, in the order of `keys`
};
[[nodiscard]] Result<Outline> outline(std::string_view text, std::span<const std::string_view> keys);

// The last member of `object` whose name matches `key` without regard to
// letter case, or nullptr. `object` must be an object.
[[nodiscard]] const Value* member(const Value& object, std::string_view key);

// Typed readers. Each returns an error for a type mismatch; a missing or null
// member leaves `out` unchanged.
[[nodiscard]] Status read(const Value& object, std::string_view key, std::string& out);
[[nodiscard]] Status read(const Value& object, std::string_view key, bool& out);
[[nodiscard]] Status read(const Value& object, std::string_view key, std::uint64_t& out);
[[nodiscard]] Status read(const Value& object, std::string_view key, std::uint32_t& out);
[[nodiscard]] Status read(const Value& object, std::string_view key, std::int64_t& out);
[[nodiscard]] Status read(const Value& object, std::string_view key, std::vector<std::string>& out);
// As read() for a string, but the string is moved out of `object`'s member
// (which is left empty): for values that are dropped after reading.
[[nodiscard]] Status take(Value& object, std::string_view key, std::string& out);

// Conversions used by the readers, also for array elements.
[[nodiscard]] Status asString(const Value& v, std::string& out);
[[nodiscard]] Status asUnsigned(const Value& v, std::uint64_t max, std::uint64_t& out);
[[nodiscard]] Status asSigned(const Value& v, std::int64_t min, std::int64_t max, std::int64_t& out);

} // namespace qh::json

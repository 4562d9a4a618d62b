/*
 * Turns JSON text into values through nlohmann's SAX parser and reads typed fields out of them.
 * Both parse functions run a Builder through readWith, which repairs bad UTF-8 and turns a refusal
 * or exception into an error; outline sends the lighter OutlineReader down the same path. Builder
 * keeps a stack of pointers to the open containers and attaches each value to the top one or hands
 * it to the stream. The field readers find their member through lastMember and write the target
 * once the checks have passed.
 */
#include "core/base/json_reader.hpp"

#include <limits>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/base/wipe.hpp"

namespace qh::json {

namespace {

// Builds an ordered_json DOM. Members are appended in input order, repeats
// included (no lookup per key, so hostile objects stay linear); `member()`
// takes the last match.
//
// With an ArrayStream, the elements of the root object's array member named by
// the stream's key are handed over one at a time instead of being kept: the
// DOM then holds an empty array in their place.
class Builder : public nlohmann::json_sax<Value> {
  public:
    Builder(Value& root, const ArrayStream* stream) : root_(root), stream_(stream) {}

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool v) override { return put(Value(v)); }
    bool number_integer(number_integer_t v) override { return put(Value(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
    bool string(string_t& v) override { return put(Value(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Value::object()); }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Stores v in the innermost open container and returns its new address, which open() pushes.
    // Those addresses stay valid although arrays and objects are vectors that may relocate: a
    // container gains a child only while on top of the stack, when its earlier children are all
    // closed.
    Value* place(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Value& parent = *stack_.back();
        // A direct element of the streamed array is built in element_, outside the DOM. Values
        // nested inside it have another parent and take the ordinary path below.
        if (&parent == streamed_) {
            element_ = std::move(v);
            return &element_;
        }
        // One open container means the parent is the root. In {"a":{"list":[1]}} two are open when
        // the array starts, so a stream keyed "list" leaves it alone.
        if (stream_ != nullptr && stack_.size() == 1 && parent.is_object() &&
            equalsIgnoreCase(key_, stream_->key)) {
            // A repeated member restarts the list: the last occurrence counts.
            stream_->start();
            // An array leaves an empty placeholder, whose address open() records in streamed_;
            // other types fall through and are stored as ordinary members.
            if (v.is_array()) {
                auto& obj = parent.get_ref<Value::object_t&>();
                obj.Container::emplace_back(key_, Value::array());
                return &obj.back().second;
            }
        }
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        auto& obj = parent.get_ref<Value::object_t&>();
        obj.Container::emplace_back(key_, std::move(v));
        return &obj.back().second;
    }
    // Getting &element_ back means v was itself a streamed element. A scalar is complete at once
    // and is delivered here; containers wait for close().
    bool put(Value v) { return place(std::move(v)) != &element_ || deliver(); }
    bool open(Value v) {
        // Checked before the push, so 10000 open containers are accepted and the next is refused;
        // false aborts the parse, which readWith reports as malformed.
        if (stack_.size() >= kMaxDepth) return false;
        // Only a member of the root object is streamed; the key left over from
        // an inner object means nothing inside a root array.
        const bool streamedArray = stream_ != nullptr && stack_.size() == 1 && stack_.back()->is_object() &&
                                   v.is_array() && equalsIgnoreCase(key_, stream_->key);
        // streamedArray must be settled before this line, since place() moves from v and may move
        // from key_.
        stack_.push_back(place(std::move(v)));
        if (streamedArray) streamed_ = stack_.back();
        return true;
    }
    bool close() {
        const Value* closed = stack_.back();
        stack_.pop_back();
        // From here on, later root members go to the DOM again.
        if (closed == streamed_) streamed_ = nullptr;
        return closed != &element_ || deliver();
    }
    // Hands over the finished element and resets the slot for the next. For a streamed [1,{"x":2}]
    // it runs twice: from put() for the 1 and from close() for the object.
    bool deliver() {
        const bool more = stream_->element(std::move(element_));
        element_ = Value();
        return more;
    }

    Value& root_;
    const ArrayStream* stream_;
    Value* streamed_ = nullptr; // the open array whose elements are streamed
    Value element_;             // the element being built for the stream
    std::vector<Value*> stack_;
    std::string key_;
};

// Runs `reader` over the text. Valid text (the usual case) is read in place,
// without a repaired copy.
Status readWith(std::string_view text, nlohmann::json_sax<Value>& reader, bool strict) {
    // text may come to view this string, so it must outlive the parse. The guard is declared after
    // it and is therefore destroyed first, while the string still exists.
    std::string repaired;
    const WipeOnExit wipeRepaired(repaired); // request lines may carry secrets
    if (!utf8::isValid(text)) {
        repaired = utf8::repair(text);
        text = repaired;
    }
    bool ok = false;
    try {
        ok = Value::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                              strict);
    } catch (const std::exception& e) {
        return fail(Error::plain(std::string("json: ") + e.what()));
    }
    if (!ok) return fail(Error::plain("json: malformed"));
    return {};
}

// On failure the partly built root is dropped, but elements already given to the stream stay
// delivered; a caller can take them as complete only after success.
Result<Value> parseWith(std::string_view text, bool strict, const ArrayStream* stream) {
    Value root;
    Builder builder(root, stream);
    if (auto st = readWith(text, builder, strict); !st) return fail(st.error());
    return root;
}

// Notes the root object's members named in `keys` and builds nothing else.
class OutlineReader : public nlohmann::json_sax<Value> {
  public:
    OutlineReader(Outline& out, std::span<const std::string_view> keys) : out_(out), keys_(keys) {
        out_.members.assign(keys.size(), {});
    }

    bool null() override { return scalar(std::nullopt); }
    bool boolean(bool) override { return scalar(std::nullopt); }
    bool number_integer(number_integer_t) override { return scalar(std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return scalar(std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return scalar(std::nullopt); }
    bool string(string_t& v) override { return scalar(std::move(v)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (depth_ == 0) out_.object = true;
        return open();
    }
    // Selects the slot for the value that follows; keys_.size() marks a member that was not asked
    // for. Keys of nested objects are skipped because the depth is then above 1. If keys_ holds a
    // name twice, the later slot gets the value.
    bool key(string_t& k) override {
        if (depth_ != 1 || !out_.object) return true;
        current_ = keys_.size();
        for (std::size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == k) current_ = i;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // A value directly inside the root object, under the current key.
    MemberOutline* rootMember() {
        if (depth_ != 1 || !out_.object || current_ >= keys_.size()) return nullptr;
        return &out_.members[current_];
    }
    // Replaces the whole slot, so a later duplicate also clears earlier text: {"id":"a","id":5}
    // ends as present without text.
    bool scalar(std::optional<std::string> text) {
        if (MemberOutline* m = rootMember()) *m = {true, std::move(text)};
        return true;
    }
    bool open() {
        if (depth_ >= kMaxDepth) return false;
        // Must come before the depth grows, as rootMember() accepts depth 1 only: the container is
        // the member, its contents are not.
        if (MemberOutline* m = rootMember()) *m = {true, std::nullopt};
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    Outline& out_;
    std::span<const std::string_view> keys_;
    std::size_t depth_ = 0;
    std::size_t current_ = static_cast<std::size_t>(-1); // no key read yet
};

Error mismatch(std::string_view key) {
    return Error::plain("json: wrong type for " + std::string(key));
}

} // namespace

Result<Value> parse(std::string_view text) {
    return parseWith(text, true, nullptr);
}
Result<Value> parseFirst(std::string_view text, const ArrayStream* stream) {
    return parseWith(text, false, stream);
}

Result<Outline> outline(std::string_view text, std::span<const std::string_view> keys) {
    Outline out;
    OutlineReader reader(out, keys);
    if (auto st = readWith(text, reader, true); !st) return fail(st.error());
    return out;
}

namespace {

// Scans to the end instead of stopping at the first hit: for {"Id":1,"ID":2} the key "id" finds 2.
// V may be const, so member() and take() share the scan.
template <class V> V* lastMember(V& object, std::string_view key) {
    V* found = nullptr;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (equalsIgnoreCase(it.key(), key)) found = &it.value();
    return found;
}

} // namespace

const Value* member(const Value& object, std::string_view key) {
    return lastMember(object, key);
}

Status asString(const Value& v, std::string& out) {
    if (!v.is_string()) return fail(Error::plain("json: not a string"));
    out = v.get_ref<const std::string&>();
    return {};
}

// The parser stores non-negative integers as unsigned; the second branch serves values held as
// signed. A float is refused even when whole, such as 1.0. max is inclusive, and out changes only
// on success.
Status asUnsigned(const Value& v, std::uint64_t max, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > max) return fail(Error::plain("json: number out of range"));
        out = n;
        return {};
    }
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        const auto n = static_cast<std::uint64_t>(v.get<std::int64_t>());
        if (n > max) return fail(Error::plain("json: number out of range"));
        out = n;
        return {};
    }
    return fail(Error::plain("json: not an unsigned integer"));
}

Status asSigned(const Value& v, std::int64_t min, std::int64_t max, std::int64_t& out) {
    std::int64_t n = 0;
    // Unsigned comes first because is_number_integer() is true for it as well. The bound must
    // precede the cast, or 9223372036854775808 would turn negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(Error::plain("json: number out of range"));
        n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else {
        return fail(Error::plain("json: not an integer"));
    }
    if (n < min || n > max) return fail(Error::plain("json: number out of range"));
    out = n;
    return {};
}

Status read(const Value& object, std::string_view key, std::string& out) {
    const Value* v = member(object, key);
    if (v == nullptr || v->is_null()) return {};
    if (!asString(*v, out)) return fail(mismatch(key));
    return {};
}

Status take(Value& object, std::string_view key, std::string& out) {
    Value* v = lastMember(object, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return fail(mismatch(key));
    out = std::move(v->get_ref<std::string&>());
    return {};
}

Status read(const Value& object, std::string_view key, bool& out) {
    const Value* v = member(object, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_boolean()) return fail(mismatch(key));
    out = v->get<bool>();
    return {};
}

Status read(const Value& object, std::string_view key, std::uint64_t& out) {
    const Value* v = member(object, key);
    if (v == nullptr || v->is_null()) return {};
    if (!asUnsigned(*v, std::numeric_limits<std::uint64_t>::max(), out)) return fail(mismatch(key));
    return {};
}

Status read(const Value& object, std::string_view key, std::uint32_t& out) {
    const Value* v = member(object, key);
    if (v == nullptr || v->is_null()) return {};
    std::uint64_t n = 0;
    // The limit is applied to the 64-bit value before narrowing, so 4294967296 is an error instead
    // of becoming 0.
    if (!asUnsigned(*v, std::numeric_limits<std::uint32_t>::max(), n)) return fail(mismatch(key));
    out = static_cast<std::uint32_t>(n);
    return {};
}

Status read(const Value& object, std::string_view key, std::int64_t& out) {
    const Value* v = member(object, key);
    if (v == nullptr || v->is_null()) return {};
    if (!asSigned(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                  out))
        return fail(mismatch(key));
    return {};
}

Status read(const Value& object, std::string_view key, std::vector<std::string>& out) {
    const Value* v = member(object, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_array()) return fail(mismatch(key));
    // Filled aside so that a bad item leaves out untouched; on success it replaces the old
    // contents. A null item becomes an empty string, so ["a",null] gives two entries.
    std::vector<std::string> list;
    list.reserve(v->size());
    for (const auto& item : *v) {
        std::string s;
        if (!item.is_null() && !asString(item, s)) return fail(mismatch(key));
        list.push_back(std::move(s));
    }
    out = std::move(list);
    return {};
}

} // namespace qh::json

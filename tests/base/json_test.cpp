/*
 * Pins down the exact text the JSON writer produces and the rules by which the reader accepts
 * values. Writer tests chain JsonWriter calls or use jsonString() and compare the result byte for
 * byte. Reader tests parse a text first and then fetch members with json::read or json::take,
 * where a missing member or null succeeds and leaves the target untouched, while a wrong type
 * fails. Two partial ways of reading are covered as well: ArrayStream passes the elements of one
 * array to a callback during parsing, and outline() reports on chosen members of the root object.
 */
#include <array>
#include <gtest/gtest.h>
#include <optional>

#include "core/base/json_reader.hpp"
#include "core/base/json_writer.hpp"

namespace qh {

// Each rejected byte becomes its own U+FFFD (EF BF BD): FF C3 gives two of them, and the surrogate
// ED A0 80 gives three.
TEST(JsonWriter, EscapesHtmlSeparatorsAndInvalidUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         R"("a\u2028b\u2029")"},
        {"q\"\\\n\r\t\x01", R"("q\"\\\n\r\t\u0001")"},
        {"bad\xFF\xC3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"Grüße €", "\"Grüße €\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // encoded surrogate: three bad bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

// Runs of plain text are copied in pieces between escapes: every sequence of
// three pieces (escapes, plain ASCII and UTF-8, bad bytes and sequences cut
// short, at the start, middle and end) gives the pieces' own literals joined.
TEST(JsonWriter, EscapesPiecesInAnyOrderAsEachAlone) {
    // The expected text is the inside of the literal without quotes, so three of them can be
    // joined and quoted once.
    struct Piece {
        std::string in, out;
    };
    const Piece pieces[] = {
        {"plain text ", "plain text "},
        {"\xC3\xA4", "\xC3\xA4"},                 // ä
        {"\xF0\x9F\x93\xA7", "\xF0\x9F\x93\xA7"}, // four-byte sequence
        {"\xE2\x80\xA7", "\xE2\x80\xA7"},         // U+2027 is plain
        {"\xE2\x80\xA8", R"(\u2028)"},
        {"\x7F", "\x7F"},
        {"\"", R"(\")"},
        {"<", R"(\u003c)"},
        {"\x1F", R"(\u001f)"},
        {"\xC3", "\xEF\xBF\xBD"},                 // cut short
        {"\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // cut short, two bytes
        {"\x80", "\xEF\xBF\xBD"},                 // lone continuation byte
    };
    // The cut sequences only stand for themselves when nothing completes them.
    auto completes = [](const Piece& a, const Piece& b) {
        // A byte from 80 to BF continues a sequence. C3 followed by 80 is one valid character, so
        // the joined text would differ from the two pieces taken alone. The casts matter where
        // char is signed: 0x80 would otherwise compare as a negative number.
        return (a.in == "\xC3" || a.in == "\xE2\x80") && static_cast<unsigned char>(b.in[0]) >= 0x80 &&
               static_cast<unsigned char>(b.in[0]) < 0xC0;
    };
    for (const auto& a : pieces)
        for (const auto& b : pieces)
            for (const auto& c : pieces) {
                if (completes(a, b) || completes(b, c)) continue;
                // Twelve pieces give 1728 triples; 48 are skipped because a cut sequence is
                // followed by the lone continuation byte, which leaves 1680 comparisons.
                EXPECT_EQ(jsonString(a.in + b.in + c.in), "\"" + a.out + b.out + c.out + "\"")
                    << a.in << b.in << c.in;
            }
    // No piece is empty, so the loops above do not reach this case.
    EXPECT_EQ(jsonString(""), "\"\"");
}

TEST(JsonWriter, OrderOmissionAndNesting) {
    JsonWriter w;
    // optMember drops an empty string, false and 0, while member writes its value regardless. The
    // first member written is therefore "d", and the dropped ones must not leave a comma behind.
    w.beginObject()
        .optMember("a", std::string_view{})
        .optMember("b", false)
        .optMember("c", std::int64_t{0})
        .member("d", std::int64_t{-3})
        .member("e", std::uint64_t{18446744073709551615u})
        .key("f")
        .beginArray()
        .endArray()
        .key("g")
        .null()
        .key("h")
        .beginArray()
        .beginObject()
        .endObject()
        .number(1)
        .endArray()
        .member("z", true)
        .endObject();
    // 18446744073709551615 is the largest 64-bit unsigned value; going through a signed integer or
    // a double would change it.
    EXPECT_EQ(w.text(), R"({"d":-3,"e":18446744073709551615,"f":[],"g":null,"h":[{},1],"z":true})");
}

TEST(JsonWriter, TimesAsRfc3339) {
    JsonWriter w;
    // A default Instant is the start of year 1, not the Unix epoch. Fractions lose their trailing
    // zeros: 500000000 ns is written as .5, and whole seconds get no fraction.
    w.beginArray()
        .time(Instant{})
        .time(Instant::fromUnix(0))
        .time(Instant::fromUnix(1, 500000000))
        .endArray();
    EXPECT_EQ(w.text(), R"(["0001-01-01T00:00:00Z","1970-01-01T00:00:00Z","1970-01-01T00:00:01.5Z"])");
}

TEST(JsonWriter, RawTextIsCopiedAndEmptyTextRefused) {
    JsonWriter w;
    // Raw text takes the place of one value, so keys and commas around it work as for any other
    // value, both in objects and in arrays.
    w.beginObject().key("a").raw(R"({"b":[1]})").key("c").raw("").key("d").beginArray().raw("").raw("2");
    w.endArray().endObject();
    // Empty text would leave a member without value; null stands in for it.
    EXPECT_EQ(w.text(), R"({"a":{"b":[1]},"c":null,"d":[null,2]})");
    EXPECT_TRUE(json::parse(w.text()));
}

TEST(JsonReader, CaseInsensitiveKeysLastOccurrenceWins) {
    auto v = json::parse(R"({"id":1,"ID":2,"Id":3,"other":true})");
    ASSERT_TRUE(v);
    std::uint64_t id = 0;
    ASSERT_TRUE(json::read(*v, "id", id));
    EXPECT_EQ(id, 3u);
    // The position of the last occurrence decides. If the second "id" merely overwrote the first
    // one in place, "ID":4 would be last and win; the expected 5 rules that out. The name asked
    // for, "iD", matches none of the spellings exactly.
    auto v2 = json::parse(R"({"Id":1,"id":2,"ID":4, "id":5})");
    ASSERT_TRUE(v2);
    ASSERT_TRUE(json::read(*v2, "iD", id));
    EXPECT_EQ(id, 5u);
}

TEST(JsonReader, TypeRules) {
    // Only plain non-negative integers fit an unsigned target: 1e2 is refused although it equals
    // 100, and 18446744073709551616 is one more than the type can hold.
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {R"({"n":5})", true, 5},     {R"({"n":null})", true, 99},
        {R"({})", true, 99},         {R"({"n":"5"})", false, 0},
        {R"({"n":-1})", false, 0},   {R"({"n":1.5})", false, 0},
        {R"({"n":1e2})", false, 0},  {R"({"n":18446744073709551616})", false, 0},
        {R"({"n":true})", false, 0},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v);
        // The preset shows whether the target was touched: null and a missing member must both
        // succeed and leave 99 in place.
        std::uint64_t n = 99;
        auto st = json::read(*v, "n", n);
        EXPECT_EQ(st.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(n, c.value) << c.text;
        }
    }
    // A null element becomes an empty string and so keeps its place in the list, whereas a number
    // among the strings fails the whole read.
    auto strings = json::parse(R"({"paths":["a",null,"b"],"bad":["a",1]})");
    std::vector<std::string> paths;
    ASSERT_TRUE(json::read(*strings, "paths", paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_FALSE(json::read(*strings, "bad", paths));
}

// Taking a string follows the rules of reading one, and moves it out.
TEST(JsonReader, TakeReadsAStringAsReadDoes) {
    // Only the last occurrence is checked for its type, so 5 followed by "b" succeeds and "b"
    // followed by 5 fails. A final null leaves "kept" in the target and does not fall back to the
    // earlier "a".
    struct Case {
        const char* text;
        bool ok;
        // Null in the rows that must fail; the loop moves on before comparing it.
        const char* value;
    } cases[] = {
        {R"({"s":"a","S":"long enough to live on the heap"})", true, "long enough to live on the heap"},
        {R"({"s":"a","s":null})", true, "kept"},
        {R"({"s":5,"s":"b"})", true, "b"},
        {R"({"s":"b","s":5})", false, nullptr},
        {R"({"s":{"t":"c"}})", false, nullptr},
        {R"({"t":"c"})", true, "kept"},
    };
    for (const auto& c : cases) {
        // Parsed twice because take() changes the tree it reads from, which would spoil the
        // comparison with read().
        auto taken = json::parse(c.text);
        auto read = json::parse(c.text);
        ASSERT_TRUE(taken && read);
        std::string viaTake = "kept", viaRead = "kept";
        const auto tookStatus = json::take(*taken, "s", viaTake);
        const auto readStatus = json::read(*read, "s", viaRead);
        EXPECT_EQ(tookStatus.has_value(), c.ok) << c.text;
        EXPECT_EQ(readStatus.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(viaTake, c.value) << c.text;
        EXPECT_EQ(viaRead, c.value) << c.text;
    }
    auto v = json::parse(R"({"s":"long enough to live on the heap"})");
    ASSERT_TRUE(v);
    std::string out;
    ASSERT_TRUE(json::take(*v, "s", out));
    EXPECT_EQ(out, "long enough to live on the heap");
    // The member itself stays in the tree as an empty string, so the same value cannot be taken
    // twice.
    EXPECT_EQ((*v)["s"], ""); // moved out, not copied
}

TEST(JsonReader, RejectsMalformedAndTrailingData) {
    for (const char* bad : {"", "{", "{} {}", "{}x", "[1,]", "{\"a\":1,}", "nul"})
        EXPECT_FALSE(json::parse(bad)) << bad;
    EXPECT_TRUE(json::parse(" {} \n"));
    // The first value of a longer text.
    auto first = json::parseFirst("{\"a\":1} trailing garbage");
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["a"], 1);
}

TEST(JsonReader, StreamsOnlyTheNamedArrayOfTheRootObject) {
    struct Case {
        const char* text;
        // How often the start callback runs: once for each matching root member, even if its value
        // is no array, as with "records":5.
        int starts;
        // Holds the elements of all occurrences in order. With [1] and then [2] both are
        // delivered, so a consumer that wants only the last array must drop what it has whenever
        // start runs again.
        std::vector<int> streamed;
        const char* kept; // the parse result, written back as JSON
    } cases[] = {
        {R"({"records":[1,2,3],"n":4})", 1, {1, 2, 3}, R"({"records":[],"n":4})"},
        // A repeated member starts again; the last one counts.
        {R"({"Records":[1],"records":[2]})", 2, {1, 2}, R"({"Records":[],"records":[]})"},
        {R"({"records":5})", 1, {}, R"({"records":5})"},
        // Not a member of the root object: kept as it is, nothing streamed.
        {R"({"x":{"records":[1]}})", 0, {}, R"({"x":{"records":[1]}})"},
        {R"([{"records":0},[1,2]])", 0, {}, R"([{"records":0},[1,2]])"},
        {R"([{"records":[7]},[1,2],{"records":[8]}])", 0, {}, R"([{"records":[7]},[1,2],{"records":[8]}])"},
    };
    for (const auto& c : cases) {
        int starts = 0;
        std::vector<int> streamed;
        const json::ArrayStream stream{"records", [&] { ++starts; },
                                       [&](json::Value&& v) {
                                           streamed.push_back(v.get<int>());
                                           return true;
                                       }};
        auto v = json::parseFirst(c.text, &stream);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(starts, c.starts) << c.text;
        EXPECT_EQ(streamed, c.streamed) << c.text;
        // Streamed elements do not stay in the result: the array is still there but empty, while
        // other members are kept in full.
        EXPECT_EQ(v->dump(), c.kept) << c.text;
    }
}

TEST(JsonReader, InvalidUtf8InStringsBecomesReplacement) {
    // The literal is split because the hex escape would otherwise swallow the following b as
    // another digit.
    auto v = json::parse("{\"s\":\"a\xFF"
                         "b\"}");
    ASSERT_TRUE(v);
    std::string s;
    ASSERT_TRUE(json::read(*v, "s", s));
    EXPECT_EQ(s, "a\xEF\xBF\xBD"
                 "b");
}

TEST(JsonReader, DeepNestingIsRefusedNotCrashing) {
    // 200000 levels must come back as a parse failure, not exhaust the stack, while 1000 levels
    // still parse; the nesting limit lies somewhere between.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_FALSE(json::parse(deep));
    const std::string ok = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_TRUE(json::parse(ok));
}

// Growth with the number of repeats is measured in bench_base.
TEST(JsonReader, ManyRepeatedKeysLastOneCounts) {
    std::string text = "{";
    for (int i = 0; i < 1000; ++i)
        text += "\"k\":1,";
    text += "\"k\":2}";
    auto v = json::parse(text);
    ASSERT_TRUE(v);
    std::int64_t k = 0;
    ASSERT_TRUE(json::read(*v, "K", k));
    EXPECT_EQ(k, 2);
}

TEST(JsonReader, OutlineReadsTheRootObjectsNamedMembersOnly) {
    // The order matters: members[i] of the outline belongs to kKeys[i], and the expected arrays
    // below use the same positions.
    static constexpr std::array<std::string_view, 3> kKeys{"vaultId", "event", "data"};
    struct Case {
        std::string text;
        bool object;
        // False for a missing member and also for one whose last value is null, so the two cannot
        // be told apart here.
        std::array<bool, 3> present;
        // Set only when the last value is a string. In the row where "event" is first "a" and then
        // an object, the member is present but has no text; the earlier string must not linger.
        std::array<std::optional<std::string>, 3> texts;
    } cases[] = {
        {R"({"event":"fatal","data":"storage"})",
         true,
         {false, true, true},
         {std::nullopt, "fatal", "storage"}},
        // exact names, the last occurrence counts, escapes in names are read
        {R"({"Event":"x","event":"a","event":{"b":1},"vault\u0049d":null})",
         true,
         {true, true, false},
         {std::nullopt, std::nullopt, std::nullopt}},
        {R"({"event":1,"event":"last"})", true, {false, true, false}, {std::nullopt, "last", std::nullopt}},
        // members of inner objects and arrays do not count
        {R"({"data":{"vaultId":1,"event":"fatal"},"x":[{"event":"y"}]})",
         true,
         {false, false, true},
         {std::nullopt, std::nullopt, std::nullopt}},
        {R"([{"vaultId":1}])", false, {false, false, false}, {}},
        {"{\"data\":\"bad\xFF\"}",
         true,
         {false, false, true},
         {std::nullopt, std::nullopt, "bad\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        auto outline = json::outline(c.text, kKeys);
        ASSERT_TRUE(outline) << c.text;
        EXPECT_EQ(outline->object, c.object) << c.text;
        // Stops the test on a wrong size, since the loop below indexes members by key position.
        ASSERT_EQ(outline->members.size(), kKeys.size());
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            EXPECT_EQ(outline->members[i].present, c.present[i]) << c.text << " " << kKeys[i];
            EXPECT_EQ(outline->members[i].text, c.texts[i]) << c.text << " " << kKeys[i];
        }
    }
    // The whole text must be one valid value, as with parse(), so trailing words and 20000
    // unclosed brackets are refused too.
    for (const std::string& bad : std::vector<std::string>{"", "{", R"({"event":"x"} trailing)",
                                                           R"({"event":})", std::string(20000, '[')})
        EXPECT_FALSE(json::outline(bad, kKeys)) << bad.substr(0, 40);
}

} // namespace qh

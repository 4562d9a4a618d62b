// HTML character references, the tokenizer and the reducer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/mime/internal/html_char_refs.hpp"
#include "core/mime/internal/html_text.hpp"
#include "core/mime/internal/html_tokenizer.hpp"
#include "core/mime/limits.hpp"

namespace qh::mime {
namespace {

// The expected bytes are UTF-8. Code points that cannot be a character (0, the surrogate D800,
// 110000 and a number too big for 32 bits) come out as U+FFFD, bytes EF BF BD. Numbers from 80 to
// 9F hex go through the windows-1252 table: 150 is 96 hex and gives U+2013, while 81 has no entry
// there and stays U+0081. References without digits stay as text.
TEST(CharRefs, DecodesNamedNumericAndLegacyReferences) {
    struct {
        const char* in;
        const char* out;
    } const kCases[] = {
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"&nbsp;", "\xC2\xA0"},
        {"&auml;&Auml;&szlig;&euro;", "\xC3\xA4\xC3\x84\xC3\x9F\xE2\x82\xAC"},
        {"&copy 2024", "\xC2\xA9 2024"}, // legacy name without ";"
        {"&notit;", "\xC2\xAC"
                    "it;"}, // longest legacy prefix
        {"&notin;", "\xE2\x88\x89"},
        {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"}, // two code points
        {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"}, // the longest name
        {"&hellip &unknown; & &;", "&hellip &unknown; & &;"},  // no legacy form: kept
        {"&#65;&#x42;&#X43;&#068", "ABCD"},
        {"&#0;&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&#x80;&#150;&#x81;", "\xE2\x82\xAC\xE2\x80\x93\xC2\x81"},
        {"&#;&#x;&#xZ", "&#;&#x;&#xZ"},
        {"a&", "a&"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(decodeCharRefs(c.in, false), c.out) << c.in;
    // In attribute values a legacy name before "=" or an alphanumeric stays text.
    EXPECT_EQ(decodeCharRefs("?a=1&copy=2&copyx&copy;", true), "?a=1&copy=2&copyx\xC2\xA9");
}

// An owning copy of a token, so that a whole run can be collected and compared in one step.
// Attributes are not copied: a tag written with attributes compares equal to a bare one, and they
// need a test of their own.
struct Tok {
    HtmlTokenKind kind;
    std::string name;
    std::string text;
    bool operator==(const Tok&) const = default;
};

// Runs the tokenizer until next() gives something other than Token and stores that final step in
// `last`, which tells a normal end from an error. The tokens read before an error are still
// returned. `html` is a view, so its buffer must live until the call returns.
std::vector<Tok> tokenize(std::string_view html, HtmlStep* last = nullptr, std::size_t limit = 1 << 20) {
    HtmlTokenizer tz(html, limit);
    std::vector<Tok> out;
    HtmlStep step;
    while ((step = tz.next()) == HtmlStep::Token) {
        const HtmlToken& t = tz.token();
        out.push_back({t.kind, t.name, std::string(t.text)});
    }
    if (last) *last = step;
    return out;
}

using K = HtmlTokenKind;

// Text tokens hold raw source, so "&amp;" in a title stays undecoded here. A slash makes a tag
// self-closing when ">" follows directly: "<br/ >" is a plain start tag, and in "src=a/>" the
// slash belongs to the value. "</>" gives no token, yet it splits the text around it into two.
TEST(HtmlTokenizer, ReadsTextTagsCommentsAndDoctypes) {
    using V = std::vector<Tok>;
    struct {
        const char* html;
        V tokens;
    } const kCases[] = {
        {"<!DOCTYPE html><P Class=x>Hi</p>",
         V{{K::Doctype, "", "html"}, {K::StartTag, "p", ""}, {K::Text, "", "Hi"}, {K::EndTag, "p", ""}}},
        {"a < b <3 c<", V{{K::Text, "", "a < b <3 c<"}}},
        {"<br/><br /><br/ ><img src=a/>", V{{K::SelfClosingTag, "br", ""},
                                            {K::SelfClosingTag, "br", ""},
                                            {K::StartTag, "br", ""},
                                            {K::StartTag, "img", ""}}},
        {"<!-- c -->x<!---->y<!-->z<!--->w", V{{K::Comment, "", " c "},
                                               {K::Text, "", "x"},
                                               {K::Comment, "", ""},
                                               {K::Text, "", "y"},
                                               {K::Comment, "", ""},
                                               {K::Text, "", "z"},
                                               {K::Comment, "", ""},
                                               {K::Text, "", "w"}}},
        {"<!--a--->b<!--c--!>d<!--open", V{{K::Comment, "", "a-"},
                                           {K::Text, "", "b"},
                                           {K::Comment, "", "c"},
                                           {K::Text, "", "d"},
                                           {K::Comment, "", "open"}}},
        {"<?xml x?><!x><![CDATA[y]]></3>", V{{K::Comment, "", "?xml x?"},
                                             {K::Comment, "", "x"},
                                             {K::Comment, "", "[CDATA[y]]"},
                                             {K::Comment, "", "3"}}},
        {"a</>b</", V{{K::Text, "", "a"}, {K::Text, "", "b</"}}},
        {"<script>if (a<b) x = '</p>';</script >t", V{{K::StartTag, "script", ""},
                                                      {K::Text, "", "if (a<b) x = '</p>';"},
                                                      {K::EndTag, "script", ""},
                                                      {K::Text, "", "t"}}},
        {"<STYLE>p{}</styles></Style>",
         V{{K::StartTag, "style", ""}, {K::Text, "", "p{}</styles>"}, {K::EndTag, "style", ""}}},
        {"<title>&amp;<b></title>",
         V{{K::StartTag, "title", ""}, {K::Text, "", "&amp;<b>"}, {K::EndTag, "title", ""}}},
        {"<script></script>", V{{K::StartTag, "script", ""}, {K::EndTag, "script", ""}}},
        {"<script>never closed", V{{K::StartTag, "script", ""}, {K::Text, "", "never closed"}}},
        {"<plaintext></plaintext>x", V{{K::StartTag, "plaintext", ""}, {K::Text, "", "</plaintext>x"}}},
        {"<a href='x>y' title=\"q\">", V{{K::StartTag, "a", ""}}},
        {"text<a href=\"unterminated>", V{{K::Text, "", "text"}}}, // a tag cut by the end is dropped
        {"<div", V{}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(tokenize(c.html), c.tokens) << c.html;
}

TEST(HtmlTokenizer, ReadsAttributes) {
    // The tag mixes the spellings of an attribute: blanks around "=", both quotes, no quotes and
    // no value. An unquoted value runs on over "/", and a missing value reads as an empty string.
    // Attribute names keep their case, unlike the tag names above.
    HtmlTokenizer tz("<a HREF = \"x y\" b='1' c=2 d =e/f g>", 1000);
    ASSERT_EQ(tz.next(), HtmlStep::Token);
    const auto& attrs = tz.token().attributes;
    ASSERT_EQ(attrs.size(), 5u);
    EXPECT_EQ(attrs[0].name, "HREF");
    EXPECT_EQ(attrs[0].value, "x y");
    EXPECT_EQ(attrs[1].value, "1");
    EXPECT_EQ(attrs[2].value, "2");
    EXPECT_EQ(attrs[3].value, "e/f");
    EXPECT_EQ(attrs[4].name, "g");
    EXPECT_EQ(attrs[4].value, "");
}

// With a limit of 100, a run of 99 bytes passes and one of 100 fails. The failing run gives no
// shortened token: just the "<p>" before it is returned.
TEST(HtmlTokenizer, ATokenAtTheSizeLimitIsAnError) {
    HtmlStep last;
    EXPECT_EQ(tokenize("<p>" + std::string(99, 'a') + "<p>", &last, 100).size(), 3u);
    EXPECT_EQ(last, HtmlStep::End);
    const auto tokens = tokenize("<p>" + std::string(100, 'a') + "<p>", &last, 100);
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_EQ(last, HtmlStep::Error);
    // "<!--" and 96 letters already make 100 bytes before the closing "-->" is reached.
    tokenize("<!--" + std::string(96, 'a') + "-->", &last, 100);
    EXPECT_EQ(last, HtmlStep::Error);
}

// Words end in one blank, block tags and br give line feeds, and an inline tag separates words as
// well. No-break and ideographic spaces count as blanks. References are decoded after tokenizing,
// so "&lt;p&gt;" becomes visible text and not a tag. "<svg/>" hides nothing, but "<script/>" still
// opens a script. The literal with \xFF is split because the "b" would otherwise be read as part
// of the hex escape.
TEST(HtmlText, ReducesToWordsAndLineFeeds) {
    struct {
        const char* html;
        const char* text;
    } const kCases[] = {
        {"<p>Hallo <b>Welt</b></p>", "\nHallo Welt \n"},
        {"<p>Hallo<b>Welt</b></p>", "\nHallo Welt \n"},
        {"<style>p{color:red}</style><script>alert(1)</script>Text", "Text "},
        {"<head><title>T</title></head><body>B</body>", "B "},
        {"A&nbsp;&amp;&#160;B\u3000C&lt;p&gt;", "A & B C<p> "},
        {"<div>eins</div><li>zwei<br>drei<section>vier", "\neins \n\nzwei \ndrei \nvier "},
        {"<svg><text>x</text></svg>y<svg/>z", "y z "},
        {"<script/>alert(1)</script>after", "after "},
        {"<template><p>t</p></template><noscript>n</noscript><iframe>i</iframe>ok", "ok "},
        {"<SCRIPT>x</Script><HEAD>h</HEAD>A", "A "},
        {"<style>unclosed style eats the rest", ""},
        {"<!-- comment -->  <!DOCTYPE x>  ", ""},
        {"<h1>T</h1><h5>u</h5><TR>", "\nT \nu \n"},
        {"<xmp>&amp;</xmp>", "&amp; "},
        {"a\xFF"
         "b c",
         "ab c "}, // invalid bytes are dropped by the final clip
    };
    for (const auto& c : kCases)
        EXPECT_EQ(htmlText(c.html), c.text) << c.html;
}

TEST(HtmlText, StopsAtTheTextLimit) {
    std::string html;
    for (int i = 0; i < 5000; ++i)
        html += "<p>word&auml;</p>";
    // Uncut, a paragraph reduces to 9 bytes (line feed, "word", two bytes of ä, blank, line feed),
    // so 5000 of them make 45000.
    const std::string text = htmlText(html);
    EXPECT_LE(text.size(), kMaxTextBytes);
    // The lower bound shows that the reduction fills the limit up to less than one paragraph.
    EXPECT_GE(text.size(), kMaxTextBytes - 8);
    EXPECT_TRUE(utf8::isValid(text));

    // One huge text run: clipped at a character boundary.
    std::string umlauts;
    for (int i = 0; i < 20000; ++i)
        umlauts += "\xC3\xA4";
    EXPECT_EQ(htmlText(umlauts).size(), kMaxTextBytes);
    // The leading one-byte "a" shifts the two-byte characters, so the even limit now falls inside
    // one of them and the clip gives up one byte more.
    EXPECT_EQ(htmlText("a" + umlauts).size(), kMaxTextBytes - 1);
}

TEST(HtmlText, ATokenOfTheLimitSizeEndsTheReduction) {
    const std::string before = "<p>kept</p>";
    const std::string filler(kMaxHtmlTokenBytes - 1, 'x');
    // The markup counts toward the token size: 4 + (limit - 8) + 3 is one byte below the limit, so
    // the text after the comment survives. One letter more reaches the limit, and the reduction
    // ends with what it had so far.
    EXPECT_EQ(htmlText(before + "<!--" + std::string(kMaxHtmlTokenBytes - 8, 'c') + "-->tail"),
              "\nkept \ntail ");
    EXPECT_EQ(htmlText(before + "<!--" + std::string(kMaxHtmlTokenBytes - 7, 'c') + "-->tail"), "\nkept \n");
    EXPECT_EQ(htmlText(filler).size(), kMaxTextBytes);
    EXPECT_EQ(htmlText(filler + "x"), "");
}

TEST(HtmlText, DeepNestingAndInvalidBytesFinish) {
    std::string html;
    for (int i = 0; i < 30000; ++i)
        html += "<div><span>";
    html += "deep";
    EXPECT_EQ(htmlText(html).size(), kMaxTextBytes); // 20000 line feeds from the divs
    std::string garbage;
    // 131 is odd, so the low byte of i * 131 passes through all 256 values in every 256 steps, "<"
    // and bytes that are invalid in UTF-8 included.
    for (int i = 0; i < 100000; ++i)
        garbage += static_cast<char>((i * 131) & 0xFF);
    EXPECT_TRUE(utf8::isValid(htmlText(garbage)));
}

} // namespace
} // namespace qh::mime

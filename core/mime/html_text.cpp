/*
 * Reduces an HTML document to plain text. htmlText pulls tokens from HtmlTokenizer: text runs go
 * to TextCollector, which collapses their white space, tags such as "p" and "br" become line
 * feeds, and the content of elements such as scripts is dropped. The loop ends early once enough
 * text is collected, and clipText makes the final cut at kMaxTextBytes.
 */
#include "core/mime/internal/html_text.hpp"

#include <unicode/uchar.h>

#include <array>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/mime/internal/html_char_refs.hpp"
#include "core/mime/internal/html_tokenizer.hpp"
#include "core/mime/limits.hpp"
#include "core/model/text.hpp"

namespace qh::mime {

namespace {

constexpr std::array<std::string_view, 10> kLineBreakTags = {"p",  "br", "h1", "h2",  "h3",
                                                             "h4", "li", "tr", "div", "section"};
constexpr std::array<std::string_view, 7> kSkippedElements = {"head",     "iframe", "script", "noscript",
                                                              "template", "svg",    "style"};

template <std::size_t N> bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
    for (std::string_view s : set)
        if (s == name) return true;
    return false;
}

bool isWhiteSpace(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// Collects the reduced text. Counts the bytes that clipText will keep, so
// that a long text run can stop once more could not change the result.
class TextCollector {
  public:
    std::string& text() { return out_; }
    // Tested between tokens, while settled() is tested inside a run; invalid bytes count here but
    // not there.
    bool full() const { return out_.size() >= kMaxTextBytes; }
    bool settled() const { return out_.size() - invalid_ > kMaxTextBytes + 4; }

    void lineFeed() { out_ += '\n'; }

    // Appends the words of one text run, separated by single spaces and
    // followed by one space.
    void appendWords(std::string_view text, bool references) {
        // Both flags start anew with each run, so "foo<b>bar</b>" gives "foo bar " with a space at
        // the tag.
        bool wrote = false;
        bool pendingSpace = false;
        std::size_t i = 0;
        while (i < text.size() && !settled()) {
            const auto byte = static_cast<unsigned char>(text[i]);
            char32_t cps[2] = {0, 0};
            if (byte == '&' && references) {
                const CharRef ref = readCharRef(text, i, false);
                if (ref.length > 0) {
                    cps[0] = ref.first;
                    cps[1] = ref.second;
                    i += ref.length;
                    // A code point of 0 marks an unused slot. Through put, a referenced space such
                    // as "&nbsp;" collapses like a typed one.
                    for (char32_t cp : cps)
                        if (cp) put(cp, wrote, pendingSpace);
                    continue;
                }
            }
            if (byte < 0x80) {
                put(byte, wrote, pendingSpace);
                ++i;
                continue;
            }
            char32_t cp = 0;
            const std::size_t len = utf8::decode(text, i, cp);
            if (len == 0) { // an invalid byte is kept as part of a word
                // There is no code point to give to put, so its handling of a pending space is
                // repeated here.
                if (pendingSpace) out_ += ' ';
                pendingSpace = false;
                out_ += text[i];
                ++invalid_;
                wrote = true;
                ++i;
                continue;
            }
            put(cp, wrote, pendingSpace);
            i += len;
        }
        // A run of white space alone leaves `wrote` false and adds nothing.
        if (wrote) out_ += ' ';
    }

  private:
    void put(char32_t cp, bool& wrote, bool& pendingSpace) {
        if (isWhiteSpace(cp)) {
            // White space is only remembered, and only after a word: " a  b " is written as "a b",
            // then appendWords adds the closing space.
            pendingSpace = wrote;
            return;
        }
        if (pendingSpace) out_ += ' ';
        pendingSpace = false;
        utf8::append(out_, cp);
        wrote = true;
    }

    std::string out_;
    std::size_t invalid_ = 0;
};

} // namespace

std::string htmlText(std::string_view html) {
    HtmlTokenizer tokenizer(html, kMaxHtmlTokenBytes);
    TextCollector collector;
    std::string skipping; // element whose content is dropped; "" when none
    while (!collector.full()) {
        // Both the end of the input and an oversized token stop here; the text collected so far is
        // still returned.
        if (tokenizer.next() != HtmlStep::Token) break;
        const HtmlToken& token = tokenizer.token();
        switch (token.kind) {
        case HtmlTokenKind::Text:
            if (skipping.empty()) collector.appendWords(token.text, token.referencesApply);
            break;
        case HtmlTokenKind::StartTag:
        case HtmlTokenKind::EndTag:
        case HtmlTokenKind::SelfClosingTag:
            // While skipping, tags other than the matching end tag are ignored, line-break tags
            // too; an element never closed drops the rest of the document.
            if (!skipping.empty()) {
                if (token.kind == HtmlTokenKind::EndTag && token.name == skipping) skipping.clear();
                break;
            }
            if (contains(kLineBreakTags, token.name)) {
                // Start and end tag each add one: "<p>a</p>" gives "\na \n".
                collector.lineFeed();
            } else if (contains(kSkippedElements, token.name)) {
                // <script/> and the like are no self-closing elements in
                // HTML: their content follows as raw text and is dropped too.
                const bool opens = token.kind == HtmlTokenKind::StartTag ||
                                   (token.kind == HtmlTokenKind::SelfClosingTag && token.name != "svg" &&
                                    token.name != "template" && token.name != "head");
                // A copy is needed, since the next call of next() overwrites the token.
                if (opens) skipping = token.name;
            }
            break;
        case HtmlTokenKind::Comment:
        case HtmlTokenKind::Doctype:
            break;
        }
    }
    return clipText(collector.text(), kMaxTextBytes);
}

} // namespace qh::mime

#pragma once
// A WHATWG-style HTML tokenizer for fragments: text, start/end/self-closing
// tags with attributes, comments (bogus comments included), doctypes, the
// raw-text elements script, style, xmp, iframe, noembed, noframes and
// noscript, the escapable raw-text elements title and textarea, and
// plaintext. It builds no tree and does not track script-data escapes
// ("<!--" inside a script): a script ends at its first "</script".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qh::mime {

enum class HtmlTokenKind { Text, StartTag, EndTag, SelfClosingTag, Comment, Doctype };

struct HtmlAttribute {
    std::string_view name;  // as written (not lower-cased)
    std::string_view value; // raw, character references not decoded
};

struct HtmlToken {
    HtmlTokenKind kind = HtmlTokenKind::Text;
    std::string_view raw; // the token's bytes in the input
    // Text: the characters; Comment and Doctype: the content between the
    // delimiters.
    std::string_view text;
    // For text: whether character references apply (ordinary text, title,
    // textarea) or not (script, style and the other raw-text elements).
    bool referencesApply = false;
    std::string name; // tag name in ASCII lower case
    std::vector<HtmlAttribute> attributes;
};

enum class HtmlStep {
    Token, // token() holds the next token
    End,   // the input is used up (a tag cut by the end is dropped)
    Error, // a token reached the size limit
};

// Reads tokens from `html`, which must outlive the tokenizer. Each call costs
// time linear in the token's length; a token of `maxTokenBytes` or more
// stops the tokenizer with an error.
class HtmlTokenizer {
  public:
    HtmlTokenizer(std::string_view html, std::size_t maxTokenBytes);

    HtmlStep next();
    const HtmlToken& token() const { return token_; }

  private:
    enum class Mode { Data, RawText, RcData, PlainText };

    bool readMarkup(std::size_t lt, std::size_t& end); // false: "<" was text
    bool readTag(std::size_t lt, bool endTag, std::size_t& end);
    void readComment(std::size_t lt, std::size_t& end);
    void readBogusComment(std::size_t lt, std::size_t contentStart, std::size_t& end);
    void readDoctype(std::size_t lt, std::size_t& end);
    std::size_t rawTextEnd(std::size_t from) const;
    bool startsMarkup(std::size_t lt) const;
    HtmlStep emitText(std::size_t start, std::size_t end, bool references);
    HtmlStep finish(std::size_t start, std::size_t end);

    std::string_view html_;
    std::size_t maxTokenBytes_;
    std::size_t pos_ = 0;
    Mode mode_ = Mode::Data;
    std::string rawTag_; // element whose raw text is being read
    HtmlToken token_;
};

} // namespace qh::mime

/*
 * Cuts HTML into tokens, one for each call of next(): text runs, tags, comments and doctypes.
 * next() finds where a token starts, the read functions fill token_ and report its end, and finish
 * records the raw stretch, advances pos_ and enforces the size limit. token_ is reused, so its
 * content holds only until the next call. A start tag such as "<script>" sets mode_ and rawTag_,
 * which decide how the following call reads the content.
 */
#include "core/mime/internal/html_tokenizer.hpp"

#include <cstring>

#include "core/base/ascii.hpp"

namespace qh::mime {

namespace {

// Tag-level white space of the HTML tokenizer.
bool isTagSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isRawTextElement(std::string_view name) {
    // Content of these runs to the matching end tag, with neither tags nor character references
    // recognised in it.
    return name == "script" || name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
           name == "noframes" || name == "noscript";
}
bool isRcDataElement(std::string_view name) {
    // Here references still apply to the content, tags do not.
    return name == "title" || name == "textarea";
}

} // namespace

HtmlTokenizer::HtmlTokenizer(std::string_view html, std::size_t maxTokenBytes)
    : html_(html), maxTokenBytes_(maxTokenBytes) {}

bool HtmlTokenizer::startsMarkup(std::size_t lt) const {
    if (lt + 1 >= html_.size()) return false;
    const char c = html_[lt + 1];
    if (isAsciiAlpha(c) || c == '!' || c == '?') return true;
    // The byte after "</" must exist, because readMarkup reads it without a test of its own. A "<"
    // that fails these tests, as in "a < b", stays text.
    return c == '/' && lt + 2 < html_.size();
}

HtmlStep HtmlTokenizer::emitText(std::size_t start, std::size_t end, bool references) {
    token_.kind = HtmlTokenKind::Text;
    token_.name.clear();
    token_.attributes.clear();
    token_.text = html_.substr(start, end - start);
    token_.referencesApply = references;
    return finish(start, end);
}

HtmlStep HtmlTokenizer::finish(std::size_t start, std::size_t end) {
    token_.raw = html_.substr(start, end - start);
    pos_ = end;
    // A token of exactly maxTokenBytes_ is already an error. With pos_ at the end, a later next()
    // returns End.
    if (end - start >= maxTokenBytes_) {
        pos_ = html_.size();
        return HtmlStep::Error;
    }
    return HtmlStep::Token;
}

std::size_t HtmlTokenizer::rawTextEnd(std::size_t from) const {
    std::size_t at = html_.find("</", from);
    while (at != std::string_view::npos) {
        const std::size_t nameEnd = at + 2 + rawTag_.size();
        // The name needs a byte behind it that ends it: inside a script, "</scripts>" does not
        // close, nor does "</script" at the very end of the input.
        if (nameEnd < html_.size() && equalsIgnoreCase(html_.substr(at + 2, rawTag_.size()), rawTag_)) {
            const char c = html_[nameEnd];
            if (isTagSpace(c) || c == '/' || c == '>') return at;
        }
        at = html_.find("</", at + 2);
    }
    return html_.size();
}

HtmlStep HtmlTokenizer::next() {
    const std::size_t n = html_.size();
    while (pos_ < n) {
        // Nothing leaves this mode: the rest of the input is one text token.
        if (mode_ == Mode::PlainText) return emitText(pos_, n, false);
        if (mode_ == Mode::RawText || mode_ == Mode::RcData) {
            const bool references = mode_ == Mode::RcData;
            const std::size_t end = rawTextEnd(pos_);
            mode_ = Mode::Data; // the end tag, if any, is read as usual
            // An empty element such as "<script></script>" has no text to emit; the loop goes on
            // and reads its end tag.
            if (end > pos_) return emitText(pos_, end, references);
            continue;
        }
        // Text runs up to the next "<" that starts markup.
        std::size_t lt = pos_;
        for (;;) {
            const void* hit = std::memchr(html_.data() + lt, '<', n - lt);
            if (!hit) {
                lt = n;
                break;
            }
            lt = static_cast<std::size_t>(static_cast<const char*>(hit) - html_.data());
            if (startsMarkup(lt)) break;
            ++lt;
        }
        // Past this line lt equals pos_ and startsMarkup has accepted it, which the reads in
        // readMarkup rely on.
        if (lt > pos_) return emitText(pos_, lt, true);
        std::size_t end = n;
        if (readMarkup(lt, end)) return finish(lt, end);
        pos_ = end; // markup that yields no token
    }
    return HtmlStep::End;
}

bool HtmlTokenizer::readMarkup(std::size_t lt, std::size_t& end) {
    const char c = html_[lt + 1];
    if (isAsciiAlpha(c)) return readTag(lt, false, end);
    if (c == '/') {
        const char d = html_[lt + 2];
        if (isAsciiAlpha(d)) return readTag(lt, true, end);
        if (d == '>') { // "</>" is dropped
            end = lt + 3;
            return false;
        }
        readBogusComment(lt, lt + 2, end);
        return true;
    }
    if (c == '?') {
        readBogusComment(lt, lt + 1, end);
        return true;
    }
    // "<!"
    const std::string_view rest = html_.substr(lt + 2);
    if (rest.starts_with("--")) {
        readComment(lt, end);
    } else if (startsWithIgnoreCase(rest, "doctype")) {
        readDoctype(lt, end);
    } else {
        readBogusComment(lt, lt + 2, end); // "<![CDATA[" too, outside foreign content
    }
    return true;
}

bool HtmlTokenizer::readTag(std::size_t lt, bool endTag, std::size_t& end) {
    const std::size_t n = html_.size();
    std::size_t p = lt + (endTag ? 2 : 1);
    const std::size_t nameStart = p;
    while (p < n && !isTagSpace(html_[p]) && html_[p] != '/' && html_[p] != '>')
        ++p;
    token_.name.assign(html_.data() + nameStart, p - nameStart);
    for (char& ch : token_.name)
        ch = asciiLowerChar(ch);
    token_.attributes.clear();
    token_.text = {};
    token_.referencesApply = false;
    bool selfClosing = false;
    for (;;) {
        while (p < n && (isTagSpace(html_[p]) || html_[p] == '/')) {
            // The "/" counts only right before ">"; elsewhere it separates attributes like white
            // space.
            if (html_[p] == '/' && p + 1 < n && html_[p + 1] == '>') selfClosing = true;
            ++p;
        }
        if (p >= n) { // the end of input inside a tag drops the tag
            end = n;
            return false;
        }
        if (html_[p] == '>') {
            ++p;
            break;
        }
        selfClosing = false;
        // The first byte is taken whatever it is: a stray "=" starts a name, and the loop always
        // moves forward.
        const std::size_t attrStart = p++;
        while (p < n && !isTagSpace(html_[p]) && html_[p] != '/' && html_[p] != '>' && html_[p] != '=')
            ++p;
        const std::string_view attrName = html_.substr(attrStart, p - attrStart);
        while (p < n && isTagSpace(html_[p]))
            ++p;
        std::string_view value;
        if (p < n && html_[p] == '=') {
            ++p;
            while (p < n && isTagSpace(html_[p]))
                ++p;
            if (p < n && (html_[p] == '"' || html_[p] == '\'')) {
                // A ">" inside quotes does not end the tag. Without the closing quote the tag, and
                // with it all the remaining input, yields no token.
                const std::size_t close = html_.find(html_[p], p + 1);
                if (close == std::string_view::npos) {
                    end = n;
                    return false;
                }
                value = html_.substr(p + 1, close - p - 1);
                p = close + 1;
            } else {
                const std::size_t valueStart = p;
                // "/" belongs to an unquoted value: "<a href=x/>" has the value "x/" and is a
                // plain start tag.
                while (p < n && !isTagSpace(html_[p]) && html_[p] != '>')
                    ++p;
                value = html_.substr(valueStart, p - valueStart);
            }
        }
        // The value is kept as written, references undecoded, and a repeated name is added again;
        // it is empty for an attribute without "=".
        token_.attributes.push_back({attrName, value});
    }
    end = p;
    if (endTag) {
        token_.kind = HtmlTokenKind::EndTag;
    } else {
        token_.kind = selfClosing ? HtmlTokenKind::SelfClosingTag : HtmlTokenKind::StartTag;
        // The self-closing flag does not apply to these HTML elements: their
        // content is raw text either way.
        if (isRawTextElement(token_.name)) {
            mode_ = Mode::RawText;
            rawTag_ = token_.name;
        } else if (isRcDataElement(token_.name)) {
            mode_ = Mode::RcData;
            rawTag_ = token_.name;
        } else if (token_.name == "plaintext") {
            mode_ = Mode::PlainText;
        }
    }
    return true;
}

void HtmlTokenizer::readComment(std::size_t lt, std::size_t& end) {
    const std::size_t n = html_.size();
    const std::size_t start = lt + 4;
    token_.kind = HtmlTokenKind::Comment;
    token_.name.clear();
    token_.attributes.clear();
    token_.text = {};
    if (start < n && html_[start] == '>') { // "<!-->"
        end = start + 1;
        return;
    }
    if (html_.substr(start).starts_with("->")) { // "<!--->"
        end = start + 2;
        return;
    }
    std::size_t dash = html_.find("--", start);
    while (dash != std::string_view::npos) {
        const std::string_view after = html_.substr(dash + 2);
        if (after.starts_with(">") || after.starts_with("!>")) {
            token_.text = html_.substr(start, dash - start);
            end = dash + 2 + (after[0] == '>' ? 1 : 2);
            return;
        }
        // Moving by one byte finds overlapping dashes: in "<!--a--->" the second "--" closes the
        // comment, whose text is "a-".
        dash = html_.find("--", dash + 1);
    }
    // An unclosed comment takes in the rest of the input.
    token_.text = html_.substr(std::min(start, n));
    end = n;
}

void HtmlTokenizer::readBogusComment(std::size_t, std::size_t contentStart, std::size_t& end) {
    // The first ">" ends it, wherever it stands: "<![CDATA[a]]>" gives the text "[CDATA[a]]".
    const std::size_t gt = html_.find('>', contentStart);
    token_.kind = HtmlTokenKind::Comment;
    token_.name.clear();
    token_.attributes.clear();
    const std::size_t contentEnd = gt == std::string_view::npos ? html_.size() : gt;
    token_.text = html_.substr(contentStart, contentEnd - contentStart);
    end = gt == std::string_view::npos ? html_.size() : gt + 1;
}

void HtmlTokenizer::readDoctype(std::size_t lt, std::size_t& end) {
    // "<!doctype" is 9 bytes long, so "<!DOCTYPE html>" leaves "html". The kind is set afterwards
    // because readBogusComment sets it to Comment.
    readBogusComment(lt, lt + 9, end);
    token_.kind = HtmlTokenKind::Doctype;
    token_.text = trimAscii(token_.text);
}

} // namespace qh::mime

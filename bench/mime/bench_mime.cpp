// Decoding throughput of decodeMIME on typical messages, in bytes of raw
// input per second on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/mime/decode.hpp"
#include "core/mime/internal/encoded_words.hpp"
#include "core/mime/internal/multipart.hpp"

namespace {

// Ends after a complete header line but without the empty line, so each builder must add its own
// Content-Type and then close the header. It holds a folded line and encoded words of both kinds,
// Q and B, so each message exercises those paths too.
const char kHeader[] = "Return-Path: <news@shop.example>\r\n"
                       "Received: from mx.example (mx.example [192.0.2.1]) by in.example with ESMTPS id 1\r\n"
                       "\tfor <anna@example.org>; Tue, 14 May 2024 09:30:00 +0200\r\n"
                       "From: =?utf-8?q?Sch=C3=B6ner_Shop?= <news@shop.example>\r\n"
                       "To: Anna Beispiel <anna@example.org>\r\n"
                       "Subject: =?utf-8?B?SWhyZSBCZXN0ZWxsdW5nIGlzdCB1bnRlcndlZ3M=?=\r\n"
                       "Date: Tue, 14 May 2024 09:30:00 +0200\r\n"
                       "Message-ID: <20240514093000.12345@shop.example>\r\n"
                       "MIME-Version: 1.0\r\n";

// The literal is split after \xA4 because a hex escape takes in every hex digit that follows, and
// the "c" of "chsten" is one. The closing CRLF is what htmlOf() splits on.
const char kParagraph[] =
    "Sehr geehrte Frau Beispiel, vielen Dank f\xC3\xBCr Ihre Bestellung. Wir haben Ihre "
    "Zahlung erhalten und versenden die Ware in den n\xC3\xA4"
    "chsten Tagen. Bitte "
    "best\xC3\xA4tigen Sie bis Freitag, 17. Mai, die Lieferadresse.\r\n";

std::string paragraphs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += kParagraph;
    return s;
}

// Turns three bytes into four characters. Bytes missing at the end count as zero in the shifts and
// their characters become '=': the single byte 0x41 gives 16 and 16, hence "QQ==".
std::string base64(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        const auto b1 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
        const auto b2 = i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0;
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += i + 1 < in.size() ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < in.size() ? kAlphabet[b2 & 63] : '=';
        line += 4;
        // 76 characters are 19 groups, so a full line carries 57 input bytes. The count grows in
        // steps of four and therefore meets 76 exactly.
        if (line == 76) {
            out += "\r\n";
            line = 0;
        }
    }
    // The result ends in CRLF for input of any length, which lets mixedWithAttachmentMessage()
    // append its closing boundary directly.
    return out + "\r\n";
}

std::string quotedPrintable(const std::string& in) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t line = 0;
    for (const char c : in) {
        // Plain char may be signed; without the cast, bytes from 128 up could be negative, fail
        // the test below and index kHex out of range.
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            out += c;
            line = 0;
            continue;
        }
        // At most 70 characters stand on the line when another is added, and an escape takes
        // three, so with the soft break's '=' a line reaches 74 characters, within the 76 that
        // quoted-printable allows.
        if (line > 70) {
            out += "=\r\n";
            line = 0;
        }
        // The escape character itself must be escaped as well. The two bytes of "ü" come out as
        // "=C3=BC".
        if (b >= 128 || c == '=') {
            out += '=';
            out += kHex[b >> 4];
            out += kHex[b & 15];
            line += 3;
        } else {
            out += c;
            ++line;
        }
    }
    return out;
}

std::string plainMessage() {
    return std::string(kHeader) + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + paragraphs(30);
}

std::string htmlOf(const std::string& text) {
    std::string html = "<!DOCTYPE html><html><head><style>p{margin:0}.x{color:#333}</style></head><body>"
                       "<table><tr><td><div class=\"x\">";
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        html +=
            "<p style=\"font-family:Arial\">" + text.substr(start, end - start) + " &ndash; &nbsp;</p>\r\n";
        // Skips the CRLF. Text that ends in one leaves start equal to the size, so no empty
        // paragraph follows; text without one moves start past the size, which also ends the loop.
        start = end + 2;
    }
    return html + "</div></td></tr></table><script>track();</script></body></html>\r\n";
}

// Both parts carry the same paragraphs, the HTML first and the plain text second. htmlOf() ends in
// CRLF, so the next boundary begins on a line of its own.
std::string alternativeMessage() {
    const std::string text = paragraphs(15);
    return std::string(kHeader) +
           "Content-Type: multipart/alternative; boundary=\"=_alt_7d3f\"\r\n\r\n"
           "--=_alt_7d3f\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
           htmlOf(text) + "--=_alt_7d3f\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
           "\r\n--=_alt_7d3f--\r\n";
}

std::string htmlOnlyMessage() {
    return std::string(kHeader) + "Content-Type: text/html; charset=utf-8\r\n\r\n" + htmlOf(paragraphs(30));
}

// Encodes the same 30 paragraphs as plainMessage(), so the two results differ by the cost of the
// transfer encoding.
std::string base64Message() {
    return std::string(kHeader) +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64(paragraphs(30));
}

std::string quotedPrintableMessage() {
    return std::string(kHeader) +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           quotedPrintable(paragraphs(30));
}

std::string mixedWithAttachmentMessage() {
    std::string pdf(60000, '\0');
    // A fixed arithmetic pattern, cut to the low byte, fills the attachment with varied but
    // repeatable bytes. In base64 the 60000 bytes become 80000 characters and 1053 line ends,
    // 82106 bytes in all, which dwarf the one line of text.
    for (std::size_t i = 0; i < pdf.size(); ++i)
        pdf[i] = static_cast<char>(i * 7 + i / 13);
    return std::string(kHeader) + "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" +
           "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
           "quoted-printable\r\n\r\n" +
           "Anbei die Rechnung, f=E4llig bis 31.05.\r\n--mix\r\nContent-Type: application/pdf\r\n"
           "Content-Disposition: attachment; filename=\"rechnung.pdf\"\r\nContent-Transfer-Encoding: "
           "base64\r\n\r\n" +
           base64(pdf) + "--mix--\r\n";
}

// The caller builds `raw` before the timed loop starts, so only decoding is measured.
// DoNotOptimize keeps the compiler from dropping a result nobody reads.
void run(benchmark::State& state, const std::string& raw) {
    for (auto _ : state) {
        auto message = qh::decodeMIME(raw, qh::Instant{});
        benchmark::DoNotOptimize(message);
    }
    // Read after the loop, when the iteration count is final. Throughput thus refers to the
    // encoded input, not to the decoded text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(raw.size()));
    state.counters["message_bytes"] = static_cast<double>(raw.size());
}

void BM_Plain(benchmark::State& s) {
    run(s, plainMessage());
}
void BM_AlternativeWithHtml(benchmark::State& s) {
    run(s, alternativeMessage());
}
void BM_HtmlOnly(benchmark::State& s) {
    run(s, htmlOnlyMessage());
}
void BM_Base64(benchmark::State& s) {
    run(s, base64Message());
}
void BM_QuotedPrintable(benchmark::State& s) {
    run(s, quotedPrintableMessage());
}
void BM_MixedWithAttachment(benchmark::State& s) {
    run(s, mixedWithAttachmentMessage());
}

BENCHMARK(BM_Plain);
BENCHMARK(BM_AlternativeWithHtml);
BENCHMARK(BM_HtmlOnly);
BENCHMARK(BM_Base64);
BENCHMARK(BM_QuotedPrintable);
BENCHMARK(BM_MixedWithAttachment);

// Hostile shapes whose cost must grow linearly with their size (the complexity
// fit reports O(N) with a small RMS).

// A header of N encoded-word openings that never close.
void BM_UnclosedEncodedWords(benchmark::State& state) {
    std::string raw;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        raw += "=?x?b?!";
    // The only "?=" in the whole text. A decoder that looked for the terminator afresh from each
    // opening would scan to this point N times, which is quadratic.
    raw += "?=";
    for (auto _ : state) {
        auto text = qh::mime::decodeHeaderText(raw);
        benchmark::DoNotOptimize(text);
    }
    state.SetComplexityN(state.range(0));
}
// Runs N = 256, 1024, 4096, 16384 and 65536; the input is 7N + 2 bytes, so time linear in N is
// also linear in size.
BENCHMARK(BM_UnclosedEncodedWords)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity(benchmark::oN);

// N lines that each miss a 200-byte boundary in its last byte.
void BM_MultipartNearMisses(benchmark::State& state) {
    const std::string boundary(200, 'x');
    std::string content;
    // Each line is 203 bytes and agrees with the delimiter for 201 of them, so a comparison fails
    // as late as possible. No line matches.
    for (std::int64_t i = 0; i < state.range(0); ++i)
        content += "--" + std::string(199, 'x') + "y\n";
    for (auto _ : state) {
        // Built anew in each pass because the inner loop drains it until next() yields nothing.
        qh::mime::MultipartSplitter splitter(content, boundary);
        while (auto part = splitter.next())
            benchmark::DoNotOptimize(*part);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MultipartNearMisses)->RangeMultiplier(4)->Range(1 << 6, 1 << 14)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();

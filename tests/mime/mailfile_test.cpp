// Reading of .eml, .emlx and .mbox files: the line-piece reader, the mbox
// splitter, the single-message reader and the import of whole path lists
// with every limit at its boundary and one past it.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/mime/decode.hpp"
#include "core/mime/internal/mailfile_time.hpp"
#include "core/mime/mailfile.hpp"
#include "core/mime/mailfile_mbox.hpp"
#include "core/mime/mailfile_stream.hpp"
#include "tests/support/corpus.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
    // QH_SOURCE_DIR must be a string literal supplied by the build, as it is joined to the next
    // literal at compile time. `name` is appended with its full length, so a NUL inside it
    // survives.
    return QH_SOURCE_DIR "/tests/mime/fixtures/files/" + name;
}

// ---------------------------------------------------------------------------
// Test sources

// Delivers `data` at most `chunk` bytes per read, then fails with an error
// after `failAfter` bytes if that is smaller than the data.
class ChunkedSource final : public ByteSource {
  public:
    // The default `failAfter` means that no error comes. If it equals the data size, the read that
    // would have reported the end fails instead.
    explicit ChunkedSource(std::string data, std::size_t chunk = 1, std::size_t failAfter = SIZE_MAX)
        : data_(std::move(data)), chunk_(chunk), failAfter_(failAfter) {}
    Result<std::size_t> read(std::span<char> out) override {
        // The position stays put after the failure, so later reads fail in the same way.
        if (pos_ >= failAfter_) return fail(Error::plain("device error"));
        // The smallest of the four bounds wins. At the end of the data this is 0, which is how a
        // source reports its end, and no subtraction can wrap because the position passes neither
        // the data size nor `failAfter_`.
        const std::size_t n = std::min({out.size(), chunk_, data_.size() - pos_, failAfter_ - pos_});
        std::memcpy(out.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    // The number of bytes handed out so far, which lets a test check that a reader did not fetch
    // more than it should.
    std::size_t consumed() const { return pos_; }

  private:
    std::string data_;
    std::size_t chunk_;
    std::size_t failAfter_;
    std::size_t pos_ = 0;
};

// `prefix`, then `fill` repeated up to `total` bytes, without holding them.
class PatternSource final : public ByteSource {
  public:
    // Stands in for files of many megabytes: just the prefix is stored and the fill is made up on
    // demand. `total` counts the prefix too, so a smaller total would cut it.
    PatternSource(std::string prefix, std::uint64_t total, char fill)
        : prefix_(std::move(prefix)), total_(total), fill_(fill) {}
    Result<std::size_t> read(std::span<char> out) override {
        // The minimum is taken in 64 bits before the cast, so a large remainder is not truncated
        // where size_t is narrower.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), total_ - pos_));
        for (std::size_t i = 0; i < n; ++i, ++pos_)
            out[i] = pos_ < prefix_.size() ? prefix_[pos_] : fill_;
        return n;
    }
    std::uint64_t consumed() const { return pos_; }

  private:
    std::string prefix_;
    std::uint64_t total_;
    char fill_;
    std::uint64_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Messages and files

std::string plainMessage(const std::string& subject, const std::string& body, bool withDate = true) {
    // The subject also becomes the left part of the Message-ID. With the date line included,
    // decoded messages are expected to show 2025-03-03T10:00:00Z.
    std::string m = "From: Anna Berger <anna@example.org>\nSubject: " + subject + "\n";
    if (withDate) m += "Date: Mon, 03 Mar 2025 10:00:00 +0000\n";
    m += "Message-ID: <" + subject + "@example.org>\n\n" + body;
    return m;
}

// A message of exactly `size` bytes (at least 200).
std::string messageOfSize(const std::string& subject, std::size_t size) {
    std::string m = plainMessage(subject, "");
    // The head alone takes 123 bytes for the subject "sized". A `size` below the head's length
    // would wrap the unsigned subtraction and make append throw.
    m.append(size - m.size(), 'x');
    return m;
}

// Messages are numbered from 1 with subjects m1, m2 and so on. The blank line before the next
// separator belongs to the message above it, so mboxOf(1).size() is also the offset of the second
// message in a longer mailbox.
std::string mboxOf(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += "From sender@example.org Mon Mar  3 10:00:00 2025\n" +
               plainMessage("m" + std::to_string(i), "Body " + std::to_string(i) + "\n") + "\n";
    return out;
}

// Owns a fresh directory and deletes it with its contents at the end of the scope. It must not be
// copied, since both copies would remove the same directory.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the name it chose over the X characters, so it needs a writable buffer,
        // and the string holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "qh-mailfile-XXXXXX").string();
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // is thrown.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& content) const {
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the path is returned. An existing file of that name is replaced.
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
    // A sparse file of `size` bytes that begins with `prefix`; the rest reads as NUL bytes.
    std::string sparse(const std::string& name, const std::string& prefix, off_t size) const {
        const std::string p = write(name, prefix);
        // Growing a file with truncate leaves a hole, so on file systems with sparse files even 25
        // MiB take hardly any disk space. EXPECT is used because ASSERT does not work in a
        // function that returns a value.
        EXPECT_EQ(::truncate(p.c_str(), size), 0);
        return p;
    }

  private:
    fs::path dir_;
};

// Sets access and modification time to the same whole second. Call it after the file is written,
// as writing moves the modification time again. A failing ASSERT leaves just this helper and not
// the calling test.
void setModified(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> subjects(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    out.reserve(messages.size());
    for (const auto& m : messages)
        out.push_back(m.subject);
    return out;
}

// ---------------------------------------------------------------------------
// Line pieces

// Every line (line feed included) cut into kMailFileBufferBytes pieces.
std::vector<std::pair<std::string, bool>> referencePieces(const std::string& data) {
    std::vector<std::pair<std::string, bool>> out;
    std::size_t pos = 0;
    while (pos < data.size()) {
        // A plain model of the reader that works on the whole string, to compare the streaming
        // code with. The flag in a pair is true for the first piece of a line. A line of exactly
        // one buffer plus its line feed therefore gives two pieces: the full buffer with true and
        // a lone line feed with false.
        const std::size_t lf = data.find('\n', pos);
        const std::size_t end = lf == std::string::npos ? data.size() : lf + 1;
        for (std::size_t p = pos; p < end; p += kMailFileBufferBytes)
            out.emplace_back(data.substr(p, std::min(kMailFileBufferBytes, end - p)), p == pos);
        pos = end;
    }
    return out;
}

// Collects pieces until an empty one, which marks the end of the source. A read error is recorded
// as a test failure and also ends the loop, so it cannot run forever. The bytes are copied out
// before the next call.
std::vector<std::pair<std::string, bool>> readPieces(ByteSource& source) {
    LineReader reader(source);
    std::vector<std::pair<std::string, bool>> out;
    for (;;) {
        auto piece = reader.nextPiece();
        EXPECT_TRUE(piece.has_value());
        if (!piece || piece->bytes.empty()) return out;
        out.emplace_back(std::string(piece->bytes), piece->atLineStart);
    }
}

TEST(LineReader, CutsLinesIntoBufferSizedPiecesWhateverTheChunking) {
    const std::size_t kB = kMailFileBufferBytes;
    const std::string longLine = std::string(100'000, 'a') + "\n";
    const std::vector<std::string> inputs = {
        "",
        "one\ntwo\n\nlast without line feed",
        std::string(kB - 1, 'a') + "\n" + "next\n",      // exactly one buffer with its line feed
        std::string(kB, 'b') + "\n" + "next\n",          // one byte over: the line feed comes alone
        "short\n" + longLine + std::string(kB * 2, 'c'), // long lines in the middle and at the end
        "\n\n\r\n",
    };
    for (const std::string& data : inputs) {
        const auto expected = referencePieces(data);
        // The read sizes run from one byte to four buffers. The pieces must depend on the data
        // alone, so the same expected list serves for all of them.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, kB, kB * 4}) {
            if (chunk == 1 && data.size() > 50'000) continue;
            ChunkedSource source(data, chunk);
            EXPECT_EQ(readPieces(source), expected) << "chunk " << chunk << ", input size " << data.size();
        }
    }
}

TEST(LineReader, HandsOutBufferedBytesBeforeAStickyReadError) {
    // The five bytes arrive as "ab", "\nc" and "d", and the next read fails. At that moment "cd"
    // is buffered without a line feed: it still comes out as a piece, and the error shows from the
    // following call on, for nextPiece() as well as for read().
    ChunkedSource source("ab\ncd", 2, 5);
    LineReader reader(source);
    auto first = reader.nextPiece();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "ab\n");
    auto second = reader.nextPiece();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, "cd");
    EXPECT_FALSE(reader.nextPiece());
    EXPECT_FALSE(reader.nextPiece());
    char c = 0;
    EXPECT_FALSE(reader.read({&c, 1}));
}

TEST(LineReader, ReadsOnAfterALinePieceAsAByteStream) {
    const std::string rest = "Subject: x\n\n" + std::string(70'000, 'y');
    // With reads of 5000 bytes, fetching the first line also pulls in the start of the rest.
    // read() has to hand out those buffered bytes before it asks the source again, or the message
    // after a leading length line would lose its beginning.
    ChunkedSource source("12\n" + rest, 5000);
    LineReader reader(source);
    ASSERT_EQ(reader.nextPiece()->bytes, "12\n");
    std::string got;
    char buf[1000];
    for (;;) {
        auto n = reader.read(buf);
        ASSERT_TRUE(n);
        if (*n == 0) break;
        got.append(buf, *n);
    }
    EXPECT_EQ(got, rest);
}

TEST(LimitedSource, EndsAtItsLimit) {
    MemorySource inner("0123456789");
    LimitedSource limited(inner, 4);
    // The buffer is larger than the whole input, so nothing but the limit can stop the first read
    // at 4 bytes. The limited source must also ask the inner one for no more than that, or the
    // last 6 bytes would be gone.
    char buf[16];
    EXPECT_EQ(*limited.read(buf), 4u);
    EXPECT_EQ(*limited.read(buf), 0u);
    EXPECT_EQ(*inner.read(buf), 6u); // the rest is still there for the inner source
}

// ---------------------------------------------------------------------------
// mbox separator and splitting

TEST(MboxSeparator, MatchesOnlyEnvelopeLinesWithWeekdayAndTime) {
    // A separator needs "From ", one sender word, a three-letter weekday and a time of at least
    // hours and minutes with something after it. So "10:00 2025" passes and "10:00" at the end of
    // the line does not. The line ending itself is optional. Being this strict keeps body lines
    // that happen to start with "From " from splitting a message.
    const struct {
        std::string line;
        bool separator;
    } cases[] = {
        {"From anna@example.org Mon Mar  3 10:00:00 2025\n", true},
        {"From - Sun Jan 01 00:00:00 2012\r\n", true},
        {"From MAILER-DAEMON Fri Jul  8 12:08:34 +0000 2011", true},
        {"From dev-return-5181@example.org  Sun Sep  3 17:38:56 2017\n", true}, // archivers' two spaces
        {"From \xff\xfe Sat Jan 1 23:59:59 1999\n", true}, // bytes that are not UTF-8 in the sender word
        {"From x\n", false},
        {"From here on there is no weekday 10:00:00 x\n", false},
        {"From anna Mon Mar  3 10:00:00\n", false}, // nothing after the time
        {"From anna Monday Mar 3 10:00:00 2025\n", false},
        {"From anna Mon Mar 3 10:00 2025\n", true},                 // older systems write no seconds
        {"From x@example.org Wed Feb  9 22:02 MET 2000\n", true},   // ... and a zone name
        {"From anna Mon Mar 3 10:00\n", false},                     // nothing after the time
        {"From anna Mon Mar 3 10: 2025\n", false},                  // no minutes
        {"From x at the meeting on Mon we said 10 to 12\n", false}, // a body line, no time
        {"From  anna Mon Mar 3 10:00:00 2025\n", false},            // empty sender word
        {">From anna Mon Mar 3 10:00:00 2025\n", false},
        {"from anna Mon Mar 3 10:00:00 2025\n", false},
        {"From: anna Mon Mar 3 10:00:00 2025\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isMboxSeparator(c.line), c.separator) << c.line;
}

// Copies each message before asking for the next one. The loop ends when next() yields nothing,
// which happens at the end of the data and after a read error alike.
std::vector<std::string> split(ByteSource& source) {
    MboxSplitter splitter(source);
    std::vector<std::string> out;
    while (auto raw = splitter.next())
        out.emplace_back(*raw);
    return out;
}

std::vector<std::string> split(const std::string& data, std::size_t chunk = SIZE_MAX) {
    // With the default chunk, a read is bounded just by the caller's buffer and the data that is
    // left.
    ChunkedSource source(data, chunk);
    return split(source);
}

TEST(MboxSplitter, SplitsAtSeparatorsWithoutSeconds) {
    // The body line "From x" has neither weekday nor time, so it stays in the first message.
    const std::string data = "From x@example.org Wed Feb  9 22:02 MET 2000\nA: 1\n\nFrom x\n"
                             "From y@example.org Thu Feb 10 08:15 MET 2000\nB: 2\n\nbody";
    const std::vector<std::string> expected = {"A: 1\n\nFrom x\n", "B: 2\n\nbody"};
    EXPECT_EQ(split(data), expected);
}

TEST(MboxSplitter, SplitsAtSeparatorsAndUnquotesFromLines) {
    const std::string sep = "From anna@example.org Mon Mar  3 10:00:00 2025\n";
    // Text before the first separator is dropped, and two separators in a row give no empty
    // message. Unquoting removes the ">" from ">From " alone: ">>From kept" keeps both marks, and
    // ">From" without a blank after it stays as it is.
    const std::string data = "preamble\n" + sep + sep + "A: 1\n\nbody\n>From quoted\n>>From kept\n>From\n" +
                             "From x\n" + sep + "B: 2\n\n" + sep + "C: 3\n\nlast";
    const std::vector<std::string> expected = {
        "A: 1\n\nbody\nFrom quoted\n>>From kept\n>From\nFrom x\n",
        "B: 2\n\n",
        "C: 3\n\nlast",
    };
    EXPECT_EQ(split(data), expected);
    EXPECT_EQ(split(data, 1), expected);
    EXPECT_EQ(split(data, 3), expected);
}

// Each message's offset is where its separator line starts, whatever the
// chunking, after a preamble, an empty message and an overlong separator line.
TEST(MboxSplitter, ReportsTheOffsetOfEachMessagesSeparatorLine) {
    const std::string sep = "From anna@example.org Mon Mar  3 10:00:00 2025\n";
    // This line spans more than two buffers, so it arrives in several pieces. The offset reported
    // for its message must be that of the first piece.
    const std::string longSep =
        "From b Tue Mar  4 10:00:00 2025 " + std::string(2 * kMailFileBufferBytes, 'z') + "\n";
    // The quoted line makes this text one byte longer in the file than in the message returned.
    // Offsets count file bytes, so the sums below use a.size() and not the length of the unquoted
    // text.
    const std::string a = "A: 1\n\n>From a\n";
    const std::string b = "B: 2\n\nzwei\n";
    const std::string c = "C: 3\n\ndrei";
    const std::string data = "preamble\n" + sep + a + sep + sep + b + longSep + c;
    // "preamble\n" has 9 bytes, hence the first offset. After the first message come two
    // separators, and the second message belongs to the later one, so both the first separator and
    // the empty one are added to its offset.
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"A: 1\n\nFrom a\n", 9},
        {b, 9 + sep.size() + a.size() + sep.size()},
        {c, 9 + 3 * sep.size() + a.size() + b.size()},
    };
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
        SCOPED_TRACE(chunk);
        ChunkedSource source(data, chunk);
        MboxSplitter splitter(source);
        std::vector<std::pair<std::string, std::uint64_t>> got;
        // offset() refers to the message that next() has just returned, so it is read before the
        // loop advances.
        while (auto raw = splitter.next())
            got.emplace_back(std::string(*raw), splitter.offset());
        EXPECT_EQ(got, expected);
    }
}

TEST(MboxSplitter, YieldsNothingWithoutSeparator) {
    EXPECT_TRUE(split("").empty());
    EXPECT_TRUE(split("Subject: no separator\n\nbody\n").empty());
    // A separator with nothing after it gives no message either.
    EXPECT_TRUE(split("From anna@example.org Mon Mar  3 10:00:00 2025\n").empty());
}

TEST(MboxSplitter, CutsMessagesAtTheMessageLimit) {
    const std::string sep = "From a Mon Mar  3 10:00:00 2025\n";
    // "S: 1\n\n" has 6 bytes and the final line feed is one more, so with limit - 7 letters the
    // message is exactly as long as allowed and must come back uncut.
    const std::string atLimit = "S: 1\n\n" + std::string(kMaxFileMessageBytes - 7, 'a') + "\n";
    // The quoted line lies behind the cut. Bytes beyond the limit are dropped, but the splitter
    // has to keep looking for line starts in them, or the third message would be swallowed by the
    // second.
    const std::string overLimit = "S: 2\n\n" + std::string(kMaxFileMessageBytes, 'b') + "\n>From x\n";
    const auto raws = split(sep + atLimit + sep + overLimit + sep + "S: 3\n\nsmall\n", 4096);
    ASSERT_EQ(raws.size(), 3u);
    EXPECT_EQ(raws[0], atLimit);
    EXPECT_EQ(raws[1], overLimit.substr(0, kMaxFileMessageBytes));
    EXPECT_EQ(raws[2], "S: 3\n\nsmall\n");
}

TEST(MboxSplitter, DropsTheRestOfAnOverlongSeparatorLine) {
    // The line is cut into several pieces, and just the first one looks like a separator. The
    // later ones must be discarded up to the line feed, or the z's would end up in front of the
    // header "S: 1".
    const std::string sep =
        "From a Mon Mar  3 10:00:00 2025 " + std::string(3 * kMailFileBufferBytes, 'z') + "\n";
    EXPECT_EQ(split(sep + "S: 1\n\nbody\n"), std::vector<std::string>{"S: 1\n\nbody\n"});
}

TEST(MboxSplitter, KeepsTheOpenMessageOnAReadError) {
    const std::string data =
        "From a Mon Mar  3 10:00:00 2025\nS: 1\n\none\nFrom a Mon Mar  3 10:00:00 2025\nS: 2\n\ntw";
    // The source fails right after "tw", so the remaining text is not delivered. The message that
    // was open at that point is still returned with the bytes it had.
    ChunkedSource source(data + "o and more", 1, data.size());
    const std::vector<std::string> expected = {"S: 1\n\none\n", "S: 2\n\ntw"};
    EXPECT_EQ(split(source), expected);
}

TEST(MboxSplitter, ReadsA25MiBLineThroughBoundedBuffers) {
    const std::string head = "From a Mon Mar  3 10:00:00 2025\nSubject: long\n\n";
    // After the header the input is one line without a line feed up to the file size limit. The
    // message is cut at its own limit, yet the source is read to its end, because a later
    // separator could still start another message.
    PatternSource source(head, kMaxImportFileBytes, 'q');
    MboxSplitter splitter(source);
    auto raw = splitter.next();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), kMaxFileMessageBytes);
    EXPECT_TRUE(raw->starts_with("Subject: long\n\nqqq"));
    EXPECT_FALSE(splitter.next());
    EXPECT_EQ(source.consumed(), kMaxImportFileBytes);
}

// ---------------------------------------------------------------------------
// Decoding of mbox streams and single messages

TEST(MboxMessages, StopsReadingOnceEnoughMessagesAreCollected) {
    const std::string head = mboxOf(3);
    // The three messages fit in the first buffer and are followed by line feeds up to 25 MiB. The
    // second message is complete once the third separator is seen, so reading on would bring
    // nothing.
    PatternSource source(head, kMaxImportFileBytes, '\n');
    const auto messages = mboxMessages(source, 2);
    EXPECT_EQ(subjects(messages), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_LE(source.consumed(), kMailFileBufferBytes); // not the 25 MiB behind the third message

    MemorySource all(head);
    // A maximum of zero gives an empty list even though the mailbox holds messages.
    EXPECT_EQ(mboxMessages(all, 0).size(), 0u);
}

TEST(MboxMessages, CutMessageIsPartialAndLeavesNoDateWithoutHeader) {
    // The long body has no line feed of its own, so the one before the second separator is needed
    // to put that at a line start. The second message lacks a Date header, and its date stays
    // empty: the date on the separator line is not used in its place.
    const std::string data = "From a Mon Mar  3 10:00:00 2025\n" +
                             plainMessage("big", std::string(200'000, 'b')) +
                             "\nFrom a Mon Mar  3 10:00:00 2025\n" + plainMessage("small", "text\n", false);
    MemorySource source(data);
    const auto messages = mboxMessages(source, kMaxImportMessages);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].partial);
    EXPECT_EQ(messages[0].sentDate, "2025-03-03T10:00:00Z");
    EXPECT_FALSE(messages[1].partial);
    EXPECT_EQ(messages[1].date, "");
    EXPECT_EQ(messages[1].body, "text\n");
}

TEST(SingleFile, ReadsAtMostOneMessageLimitAndMarksACutMessagePartial) {
    for (const auto& [size, partial] : {std::pair{kMaxFileMessageBytes - 1, false},
                                        {kMaxFileMessageBytes, true},
                                        {kMaxFileMessageBytes + 1, true}}) {
        const std::string raw = messageOfSize("sized", size);
        ChunkedSource source(raw, 1000);
        const auto m = singleFile(source, Instant{});
        ASSERT_TRUE(m) << size;
        // A message of exactly the limit counts as partial. The reader does not fetch a byte
        // beyond the limit, as the consumed count below shows, so it cannot tell whether the file
        // ended there.
        EXPECT_EQ(m->partial, partial) << size;
        EXPECT_EQ(source.consumed(), std::min(size, kMaxFileMessageBytes)) << size;
    }
}

TEST(SingleFile, UsesTheModificationTimeOnlyWithoutDateHeader) {
    const Instant modified = Instant::fromUnix(1'714'979'289); // 2024-05-06T07:08:09Z
    const std::string dated = plainMessage("dated", "body\n");
    const std::string undated = plainMessage("undated", "body\n", false);
    const struct {
        // The table holds references, so `dated` and `undated` must outlive it.
        const std::string& raw;
        Instant modified;
        // `date` falls back to the modification time, while `sentDate` comes from the header alone
        // and stays empty without it. A default Instant means that no modification time is known.
        std::string date;
        std::string sentDate;
    } cases[] = {
        {dated, modified, "2025-03-03T10:00:00Z", "2025-03-03T10:00:00Z"},
        {undated, modified, formatRfc3339Local(modified), ""},
        {undated, Instant{}, "", ""},
    };
    for (const auto& c : cases) {
        MemorySource source(c.raw);
        const auto m = singleFile(source, c.modified);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->date, c.date);
        EXPECT_EQ(m->sentDate, c.sentDate);
        EXPECT_EQ(m->sender, "Anna Berger <anna@example.org>");
        EXPECT_EQ(m->body, "body\n");
    }
    // The fallback date is written in the zone of the machine. Parsing it back to the same instant
    // keeps this check independent of that zone.
    const auto parsed = parseRfc3339(formatRfc3339Local(modified));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->instant, modified);

    MemorySource empty("");
    // An empty file gives no message, even with a known modification time.
    EXPECT_FALSE(singleFile(empty, modified));
}

TEST(SingleFile, DecodesWhatWasReadBeforeAReadError) {
    const std::string raw = plainMessage("cut", "first line\nsecond line\n");
    // "second line\n" has 12 bytes, so the error comes exactly at the end of the first body line,
    // and what was read until then is decoded.
    ChunkedSource source(raw, 10, raw.size() - 12);
    const auto m = singleFile(source, Instant{});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body, "first line\n");
}

TEST(LocalTime, WritesZoneOffsetsInRfc3339Form) {
    const std::int64_t t = 1'714'979'289; // 2024-05-06T07:08:09Z
    // The offset moves the clock time and is written after it, so the instant stays the same:
    // -19800 seconds are -05:30 and turn 07:08:09 into 01:38:09. With -10:00 the date goes back a
    // day too. Offsets that cannot be written as hours and minutes of a zone fall back to "Z".
    const struct {
        int offset;
        const char* text;
    } cases[] = {
        {0, "2024-05-06T07:08:09Z"},
        {7200, "2024-05-06T09:08:09+02:00"},
        {-19800, "2024-05-06T01:38:09-05:30"},
        {50400, "2024-05-06T21:08:09+14:00"},
        {-36000, "2024-05-05T21:08:09-10:00"},
        {3601, "2024-05-06T07:08:09Z"},  // not whole minutes: UTC instead
        {86400, "2024-05-06T07:08:09Z"}, // not a zone offset
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatRfc3339WithOffset(t, c.offset), c.text) << c.offset;
        const auto parsed = parseRfc3339(c.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->instant.unixSeconds, t);
    }

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_TRUE(::localtime_r(&now, &local));
    const auto parsed = parseRfc3339(formatRfc3339Local(Instant::fromUnix(now)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->instant.unixSeconds, now);
    // A local offset with odd seconds is written as UTC, as the table shows for 3601, so the
    // offsets can be compared just for whole minutes.
    if (local.tm_gmtoff % 60 == 0) {
        EXPECT_EQ(parsed->offsetSeconds, local.tm_gmtoff);
    }
}

// ---------------------------------------------------------------------------
// Files and whole imports

TEST(ImportFiles, ReadsKnownKindsAndSkipsEverythingElse) {
    TempDir dir;
    fs::create_directory(dir.path("folder.eml"));
    const std::string empty = dir.write("empty.eml", "");
    const std::string link = dir.path("link.eml");
    fs::create_symlink(fixture("MAIL.EML"), link);
    // The explicit length of 15 keeps the NUL and the text behind it: 8 + 1 + 6 bytes. A call that
    // takes a C string would stop at the NUL and find the existing MAIL.EML, while the extension
    // is read behind it, so such a path has to be skipped.
    const std::string nulPath = fixture(std::string("MAIL.EML\0/x.eml", 15));

    const FileImport result = importFiles({
        fixture("MAIL.EML"),
        fixture("archive.mbox.gz"),
        fixture("notes.txt"),
        dir.path("folder.eml"),
        dir.path("missing.eml"),
        empty,
        nulPath,
        "",
        fixture("three.mbox"),
        fixture("message.emlx"),
        link,
    });
    // The seven are the .gz, the .txt, the folder, the missing file, the empty file, the path with
    // a NUL and the empty path. The symbolic link is followed, and its message appears a second
    // time because equal messages are not merged.
    EXPECT_EQ(result.skipped, 7);
    EXPECT_EQ(subjects(result.messages),
              (std::vector<std::string>{"Upper-case file name", "First", "Second", "Third",
                                        "Apple Mail message", "Upper-case file name"}));
    const Message& upper = result.messages[0];
    EXPECT_EQ(upper.sender, "Anna Berger <anna@example.org>");
    EXPECT_EQ(upper.messageId, "upper-1@example.org");
    EXPECT_EQ(upper.sentDate, "2025-03-03T10:00:00Z");
    EXPECT_EQ(upper.date, "2025-03-03T10:00:00Z");
    EXPECT_EQ(upper.body, "Read as .eml all the same.\n");
    EXPECT_EQ(upper.localId, "");
}

TEST(FileMessages, ReadsMboxMessagesWithUnquotingAndWithoutFileTimes) {
    // A modification time is passed in on purpose: the third message has no date, and its field
    // must stay empty all the same.
    const auto messages =
        fileMessages(fixture("three.mbox"), kMaxImportMessages, Instant::fromUnix(1'714'979'289));
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[0].body, "First body.\nFrom the quoted line.\n>>From the doubly quoted line.\n\n");
    EXPECT_EQ((*messages)[1].body,
              "Second body.\nFrom x\nFrom here on the line has no weekday and no time.\n\n");
    EXPECT_EQ((*messages)[1].sentDate, "2025-03-04T11:30:00Z");
    EXPECT_EQ((*messages)[2].date, "");
    EXPECT_EQ((*messages)[2].sentDate, "");

    // The limit counts messages, so the mailbox is cut after its second one and the call still
    // succeeds.
    const auto limited = fileMessages(fixture("three.mbox"), 2, Instant{});
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), 2u);
}

TEST(FileMessages, EmlxIgnoresItsPropertyList) {
    const auto messages = fileMessages(fixture("message.emlx"), kMaxImportMessages, Instant{});
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 1u);
    // The body ends where the length in the first line says, so the property list stored behind
    // the message does not leak into it.
    EXPECT_EQ((*messages)[0].body, "Body of the stored message.\n");
    EXPECT_EQ((*messages)[0].messageId, "emlx-1@example.org");
}

TEST(FileMessages, EmlxFirstLineGivesTheMessageLength) {
    TempDir dir;
    const std::string head = "Subject: counted\n\n";
    // The head has 18 bytes, so 1215 letters and the "|" bring the message to exactly 1234. A body
    // that ends in "|" proves the count right, while one byte too few or too many shows at once as
    // a missing "|" or an extra "b".
    const std::string body = std::string(1234 - head.size() - 1, 'a') + "|" + std::string(500, 'b') + "\n";
    const std::string message = head + body;
    const struct {
        std::string firstLine;
        std::size_t bodyBytes; // 0: the file is invalid
    } cases[] = {
        {"1234\n", 1234 - head.size()},
        {" \t1234 \r\n", 1234 - head.size()},
        {"0001234" + std::string(16, ' ') + "\n", 1234 - head.size()}, // 24 bytes with its line feed
        {"1234" + std::string(20, ' ') + "\n", 0},                     // 25 bytes
        {std::string(40, '1') + "\n", 0},
        {"99999999999999999999999\n", 0}, // too large for any counter
        {"0\n", 0},
        {"-5\n", 0},
        {"abc\n", 0},
        {"12a\n", 0},
        {"\n", 0},
        {"1234", 0}, // no line feed: the first line cannot be read
    };
    for (const auto& c : cases) {
        // The file is rewritten for each case. In the case without a line feed, the number runs
        // straight into "Subject: counted", so the first line is no longer a plain number.
        const std::string path = dir.write("m.emlx", c.firstLine + message);
        const auto messages = fileMessages(path, kMaxImportMessages, Instant{});
        if (c.bodyBytes == 0) {
            EXPECT_FALSE(messages) << c.firstLine;
            continue;
        }
        ASSERT_TRUE(messages) << c.firstLine;
        ASSERT_EQ(messages->size(), 1u);
        EXPECT_EQ((*messages)[0].body, body.substr(0, c.bodyBytes)) << c.firstLine;
    }
    // A length past the end of the file reads to the end.
    const auto rest = fileMessages(dir.write("long.emlx", "5000\n" + message), kMaxImportMessages, Instant{});
    ASSERT_TRUE(rest);
    EXPECT_EQ((*rest)[0].body, body);
}

TEST(FileMessages, ExtensionIsTakenFromTheLastPathElement) {
    TempDir dir;
    const std::string message = plainMessage("ext", "body\n");
    fs::create_directory(dir.path("box.eml"));
    // A file named just ".eml" counts as a mail file, although std::filesystem's extension() would
    // give an empty string for it. For "box.eml/inner" the extension of the folder must not be
    // used, and a trailing dot or blank makes a different extension.
    const struct {
        std::string name;
        bool read;
    } cases[] = {
        {"a.Eml", true},  {".eml", true},           {"x.tar.eML", true}, {"x.eml.txt", false},
        {"noext", false}, {"box.eml/inner", false}, {"a.eml.", false},   {"a.eml ", false},
    };
    for (const auto& c : cases) {
        const auto messages = fileMessages(dir.write(c.name, message), kMaxImportMessages, Instant{});
        EXPECT_EQ(messages.has_value() && messages->size() == 1, c.read) << c.name;
    }
    EXPECT_FALSE(fileMessages(dir.path("box.eml"), kMaxImportMessages, Instant{}));
}

TEST(ImportFiles, EmlWithoutDateGetsTheFileModificationTime) {
    TempDir dir;
    const std::string undated = dir.write("undated.eml", plainMessage("undated", "body\n", false));
    const std::string mbox = dir.write("undated.mbox", "From a Mon Mar  3 10:00:00 2025\n" +
                                                           plainMessage("in mbox", "body\n", false));
    const std::time_t modified = 1'714'979'289;
    // The same time is set on both files, so the different results come from their kind: the .eml
    // takes its date from the file, the mailbox message stays without one.
    setModified(undated, modified);
    setModified(mbox, modified);
    const FileImport result = importFiles({undated, mbox});
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0].date, formatRfc3339Local(Instant::fromUnix(modified)));
    EXPECT_EQ(parseRfc3339(result.messages[0].date)->instant.unixSeconds, modified);
    EXPECT_EQ(result.messages[1].date, "");
}

TEST(ImportFiles, StopsAt400Messages) {
    TempDir dir;
    const std::string eml = dir.write("after.eml", plainMessage("after", "body\n"));
    // `skipped` counts files and not messages. With 399 in the mailbox the .eml fills the last
    // place and the repeated mailbox is skipped. With 500 the first mailbox is cut after m400,
    // which is no skip, and the two files behind it are.
    const struct {
        int inMbox;
        std::size_t messages;
        int skipped;
        bool emlRead;
    } cases[] = {
        {399, 400, 1, true},
        {400, 400, 2, false},
        {500, 400, 2, false},
    };
    for (const auto& c : cases) {
        const std::string mbox = dir.write("many.mbox", mboxOf(c.inMbox));
        const FileImport result = importFiles({mbox, eml, mbox});
        EXPECT_EQ(result.messages.size(), c.messages) << c.inMbox;
        EXPECT_EQ(result.skipped, c.skipped) << c.inMbox;
        EXPECT_EQ(result.messages.back().subject, c.emlRead ? "after" : "m400") << c.inMbox;
    }
}

TEST(ImportFiles, FileSizeLimitAtItsBoundary) {
    TempDir dir;
    const std::string head = plainMessage("sized", "body");
    const FileImport result = importFiles({
        dir.sparse("at-limit.eml", head, static_cast<off_t>(kMaxImportFileBytes)),
        dir.sparse("over-limit.eml", head, static_cast<off_t>(kMaxImportFileBytes + 1)),
    });
    EXPECT_EQ(result.skipped, 1);
    ASSERT_EQ(result.messages.size(), 1u);
    // The file passes the size limit for imports but is far longer than one message may be, so it
    // is read in part and marked.
    EXPECT_TRUE(result.messages[0].partial);
}

TEST(ImportFiles, TotalSizeLimitCountsEveryFileReadWhateverItsOutcome) {
    TempDir dir;
    const auto full = static_cast<off_t>(kMaxImportFileBytes);
    const FileImport result = importFiles({
        dir.sparse("big.txt", "not a mail file", full),              // read, skipped, counted
        dir.sparse("big.eml", plainMessage("big", "x"), full - 200), // 50 MiB - 200 so far
        dir.write("fits.eml", messageOfSize("fits", 200)),           // exactly 50 MiB
        dir.write("over.eml", messageOfSize("over", 200)),           // one file past the total
        dir.write("empty.eml", ""),                                  // size 0 still fits, yields nothing
    });
    EXPECT_EQ(subjects(result.messages), (std::vector<std::string>{"big", "fits"}));
    // The three are the text file, the file past the total and the empty one. The text file must
    // count toward the total although it gives no message, or "over" would still fit.
    EXPECT_EQ(result.skipped, 3);
}

TEST(ImportFiles, MboxWithA25MiBLineFinishesWithBoundedMemory) {
    TempDir dir;
    const std::string path =
        dir.sparse("line.mbox", "From a Mon Mar  3 10:00:00 2025\nSubject: one long line\n\n",
                   static_cast<off_t>(kMaxImportFileBytes));
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const FileImport result = importFiles({path});
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_TRUE(result.messages[0].partial);
    EXPECT_EQ(result.messages[0].subject, "one long line");
    // Peak resident size in KiB; loading the file whole would add 25 MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 8 * 1024);
}

// Reduces the skipped files to pairs of name and reason code, in the order the import recorded
// them, for comparison with a literal list.
std::vector<std::pair<std::string, std::string>> failures(const FileImport& result) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const SkippedFile& f : result.failed)
        out.emplace_back(f.name, std::string(skipReasonCode(f.reason)));
    return out;
}

TEST(ImportFiles, ReportsEverySkippedPathWithItsReasonInPathOrder) {
    TempDir dir;
    fs::create_directory(dir.path("folder.eml"));
    fs::create_directory(dir.path("Leer.mbox"));
    fs::create_directory(dir.path("Falsch.mbox"));
    // Here the inner "mbox" is itself a folder, so the mailbox folder is as unreadable as the
    // empty one.
    fs::create_directory(dir.path("Falsch.mbox/mbox"));
    const auto full = static_cast<off_t>(kMaxImportFileBytes);
    const std::string head = plainMessage("sized", "body");
    // With its extension the name has 304 bytes, more than the 255 that common file systems allow,
    // so the lookup fails. The report cuts such a name to the limit, which is why the expected
    // entry has lost its ".eml".
    const std::string longName(300, 'n');
    std::vector<std::string> paths{
        fixture("MAIL.EML"),
        dir.path("missing.eml"),
        dir.path("nowhere/inner.eml"),
        dir.path(longName + ".eml"),
        fixture(std::string("MAIL.EML\0/x.eml", 15)),
        dir.path("folder.eml"),
        dir.path("Leer.mbox"),
        dir.path("Falsch.mbox") + "/",
        fixture("notes.txt"),
        fixture("archive.mbox.gz"),
        dir.write("empty.eml", ""),
        dir.write("bad.emlx", "abc\n" + plainMessage("bad", "x")),
        dir.write("nothing.mbox", "no separator line, so no message\n"),
    };
    // Every regular file so far counts toward the total; the next ones fill it
    // to exactly 50 MiB.
    std::uintmax_t used = 0;
    for (const std::string& p : paths) {
        std::error_code ec;
        // The path with a NUL is left out because the file system calls would stop at the NUL and
        // measure MAIL.EML, which the import does not read through that path.
        if (p.find('\0') == std::string::npos && fs::is_regular_file(p, ec)) used += fs::file_size(p);
    }
    // The total works out as used + 25 MiB + (25 MiB - 1000 - used) + 1000, exactly 50 MiB, so
    // "fits" is the last file that has room. over.eml is rejected for its own size and does not
    // count, or "fits" would fail too.
    paths.insert(paths.end(), {
                                  dir.sparse("over.eml", head, full + 1),
                                  dir.sparse("big.eml", head, full),
                                  dir.sparse("big.mbox", "From a Mon Mar  3 10:00:00 2025\n" + head,
                                             full - 1000 - static_cast<off_t>(used)),
                                  dir.write("fits.eml", messageOfSize("fits", 1000)),
                                  dir.write("past-the-total.eml", messageOfSize("past", 200)),
                              });
    const FileImport result = importFiles(paths);
    EXPECT_EQ(subjects(result.messages),
              (std::vector<std::string>{"Upper-case file name", "sized", "sized", "fits"}));
    EXPECT_EQ(failures(result), (std::vector<std::pair<std::string, std::string>>{
                                    {"missing.eml", "missing"},
                                    {"inner.eml", "missing"},
                                    {std::string(kMaxImportNameBytes, 'n'), "missing"},
                                    {"x.eml", "missing"},
                                    {"folder.eml", "unreadable"},
                                    {"Leer.mbox", "unreadable"},
                                    {"Falsch.mbox", "unreadable"},
                                    {"notes.txt", "unknown_kind"},
                                    {"archive.mbox.gz", "unknown_kind"},
                                    {"empty.eml", "invalid"},
                                    {"bad.emlx", "invalid"},
                                    {"nothing.mbox", "invalid"},
                                    {"over.eml", "too_large"},
                                    {"past-the-total.eml", "total_limit"},
                                }));
    EXPECT_EQ(result.skipped, static_cast<int>(result.failed.size()));
    EXPECT_EQ(result.files, static_cast<int>(paths.size()));
    // The flag stands for the message limit alone. Running into the byte total leaves it false.
    EXPECT_FALSE(result.limited);
    EXPECT_EQ(importFiles({}).files, 0);
}

TEST(ImportFiles, ReportsWhenTheMessageLimitCutTheImportShort) {
    TempDir dir;
    const std::string eml = dir.write("after.eml", plainMessage("after", "body\n"));
    const std::string exactly = dir.write("exactly.mbox", mboxOf(400));
    const std::string more = dir.write("more.mbox", mboxOf(401));
    const std::string fewer = dir.write("fewer.mbox", mboxOf(399));
    // `limited` is set when the message limit left something out, not when it is merely reached:
    // exactly 400 messages leave it false. A mailbox cut in the middle sets it without a skipped
    // file. In the longest case 399 + 1 fill the import, so the second .eml and the second mailbox
    // are both listed.
    const struct {
        std::vector<std::string> paths;
        bool limited;
        std::vector<std::string> messageLimit; // names skipped for the limit
    } cases[] = {
        {{exactly}, false, {}},
        {{more}, true, {}},
        {{fewer, eml}, false, {}},
        {{exactly, eml}, true, {"after.eml"}},
        {{fewer, eml, eml, fewer}, true, {"after.eml", "fewer.mbox"}},
        {{fewer, more}, true, {}},
    };
    for (const auto& c : cases) {
        const FileImport result = importFiles(c.paths);
        EXPECT_EQ(result.limited, c.limited) << c.paths.size() << " " << c.paths[0];
        std::vector<std::string> limitNames;
        for (const auto& [name, reason] : failures(result)) {
            EXPECT_EQ(reason, "message_limit") << name;
            limitNames.push_back(name);
        }
        EXPECT_EQ(limitNames, c.messageLimit) << c.paths.size() << " " << c.paths[0];
    }
}

TEST(ImportFiles, MailboxFolderIsReadThroughItsInnerMboxFile) {
    TempDir dir;
    fs::create_directory(dir.path("Archiv.MBOX"));
    dir.write("Archiv.MBOX/mbox", mboxOf(2));
    // The ending is matched without regard to case for folders too, and a trailing slash does not
    // change what is read.
    const FileImport result =
        importFiles({fixture("Export.mbox"), dir.path("Archiv.MBOX"), fixture("Export.mbox/")});
    EXPECT_EQ(subjects(result.messages), (std::vector<std::string>{"Export eins", "Export zwei", "m1", "m2",
                                                                   "Export eins", "Export zwei"}));
    EXPECT_EQ(result.messages[1].body, "Zweite Nachricht.\n\n");
    EXPECT_EQ(result.skipped, 0);
    // Each message keeps the path it was imported by, and its offset there.
    ASSERT_EQ(result.sources.size(), result.messages.size());
    // The source names the folder that was passed in and not the file inside it.
    EXPECT_EQ(result.sources[2].path, dir.path("Archiv.MBOX"));
    EXPECT_EQ(result.sources[2].offset, 0u);
    // An offset points at the separator line, and the second one starts right where a mailbox of
    // one message would end.
    EXPECT_EQ(result.sources[3].offset, mboxOf(1).size());
    EXPECT_TRUE(fs::path(result.sources[0].path).is_absolute());
    // A folder of another kind is not looked into.
    fs::create_directory(dir.path("Archiv.eml"));
    dir.write("Archiv.eml/mbox", mboxOf(1));
    EXPECT_EQ(failures(importFiles({dir.path("Archiv.eml")})),
              (std::vector<std::pair<std::string, std::string>>{{"Archiv.eml", "unreadable"}}));
}

// Every mail file of the third-party corpus imports without crash and within
// the limits.
TEST(ImportFiles, ThirdPartyCorpus) {
    const fs::path corpus = testing::thirdPartyCorpus();
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        std::string ext = entry.path().extension().string();
        // std::tolower is undefined for negative values, so the characters are taken as unsigned
        // char.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file() && (ext == ".eml" || ext == ".emlx" || ext == ".mbox"))
            paths.push_back(entry.path().string());
    }
    // The directory iterator has no fixed order. Sorting makes the batches below the same on
    // repeated runs over the same paths.
    std::sort(paths.begin(), paths.end());
    // Guards against a nearly empty corpus, with which the checks below would pass without testing
    // much.
    ASSERT_GT(paths.size(), 100u);
    std::size_t total = 0;
    for (const std::string& path : paths) {
        const FileImport one = importFiles({path});
        total += one.messages.size();
        EXPECT_LE(one.messages.size(), kMaxImportMessages) << path;
        if (!path.ends_with(".mbox")) {
            EXPECT_LE(one.messages.size(), 1u) << path;
        }
        for (const Message& m : one.messages) {
            EXPECT_LE(m.body.size(), 20'000u) << path;
            // A message without subject, sender and body would mean that something other than mail
            // was accepted.
            EXPECT_FALSE(m.subject.empty() && m.sender.empty() && m.body.empty()) << path;
        }
    }
    EXPECT_GT(total, paths.size() / 2);
    // Batches as the import panel sends them.
    for (std::size_t i = 0; i < paths.size(); i += 100) {
        // The last batch may be shorter, so its end is clamped to the list. The casts are there
        // because iterator offsets are signed.
        const std::vector<std::string> batch(
            paths.begin() + static_cast<std::ptrdiff_t>(i),
            paths.begin() + static_cast<std::ptrdiff_t>(std::min(i + 100, paths.size())));
        const FileImport result = importFiles(batch);
        EXPECT_LE(result.messages.size(), kMaxImportMessages);
        EXPECT_LE(static_cast<std::size_t>(result.skipped), batch.size());
    }
}

} // namespace
} // namespace qh

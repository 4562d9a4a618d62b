// Every label and every index entry of the WHATWG Encoding Standard's data,
// read straight from its JSON files, against the decoders and their compiled
// tables: the reference is a direct index lookup. Skips when the data folder
// (../shared/whatwg-encoding beside the checkout) is absent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/base/utf8.hpp"
#include "core/mime/internal/charset.hpp"

namespace qh::mime {
namespace {

std::filesystem::path dataDir() {
    return std::filesystem::path(QH_SOURCE_DIR) / ".." / "shared" / "whatwg-encoding";
}

nlohmann::json readJson(const char* name) {
    // SetUp looks for indexes.json alone. If another file cannot be read, parse throws and the
    // test fails instead of being skipped.
    std::ifstream in(dataDir() / name);
    return nlohmann::json::parse(in);
}

class EncodingData : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies can read the files
    // without asking again.
    void SetUp() override {
        if (!std::filesystem::exists(dataDir() / "indexes.json")) GTEST_SKIP() << "no " << dataDir();
    }
};

std::string utf8Of(char32_t cp) {
    std::string out;
    utf8::append(out, cp);
    return out;
}

// Decodes the bytes that `encode` gives for every pointer of `index` and
// compares with the entry: its code point, or U+FFFD first where it has none.
void checkIndex(
    const nlohmann::json& index, const char* label, const std::function<std::string(int)>& encode,
    int pointerEnd, const std::function<bool(int)>& skip = [](int) { return false; }) {
    const Encoding* encoding = encodingForLabel(label);
    // A fatal assertion leaves this function but not the calling test, which goes on with its next
    // index.
    ASSERT_NE(encoding, nullptr) << label;
    int checked = 0;
    for (int pointer = 0; pointer < pointerEnd; ++pointer) {
        if (skip(pointer)) continue;
        // 16 bytes hold at least four characters, so the limit does not cut the one or few that a
        // single form yields.
        const std::string text = decodeToUtf8(*encoding, encode(pointer), 16);
        // A pointer past the end of the index reads as null, like a gap inside it, so pointerEnd
        // can cover the full range of byte forms. The conditional makes a new json value, which
        // the reference keeps alive for this pass.
        const nlohmann::json& entry = pointer < static_cast<int>(index.size()) ? index[pointer] : nullptr;
        // Only the start is compared, because a decoder may read the second byte again after the
        // error: an ASCII trail byte then follows U+FFFD.
        if (entry.is_null())
            EXPECT_TRUE(text.starts_with(utf8Of(0xFFFD))) << label << " pointer " << pointer;
        else
            EXPECT_EQ(text, utf8Of(entry.get<char32_t>())) << label << " pointer " << pointer;
        ++checked;
    }
    // Without this a skip that covers the whole range would pass with nothing compared.
    EXPECT_GT(checked, 0) << label;
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

TEST_F(EncodingData, EveryLabelNamesItsEncoding) {
    for (const auto& group : readJson("encodings.json"))
        for (const auto& encoding : group["encodings"])
            for (const auto& label : encoding["labels"]) {
                const Encoding* e = encodingForLabel(label.get<std::string>());
                ASSERT_NE(e, nullptr) << label;
                EXPECT_EQ(e->name, encoding["name"].get<std::string>()) << label;
            }
}

TEST_F(EncodingData, SingleByteEncodingsFollowTheirIndexes) {
    const nlohmann::json indexes = readJson("indexes.json");
    for (const auto& group : readJson("encodings.json")) {
        if (group["heading"] != "Legacy single-byte encodings") continue;
        for (const auto& encoding : group["encodings"]) {
            const std::string name = encoding["name"];
            // ISO-8859-8-I has no index of its own; it shares the table of ISO-8859-8 under
            // another name.
            std::string key = name == "ISO-8859-8-I" ? "ISO-8859-8" : name; // the index names are lower case
            for (char& c : key)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            // Pointers 0 to 127 stand for the bytes 0x80 to 0xFF; the lower half is ASCII and in
            // no index.
            checkIndex(
                indexes[key], name.c_str(), [](int p) { return bytes({p + 0x80}); }, 128);
        }
    }
}

TEST_F(EncodingData, MultiByteEncodingsFollowTheirIndexes) {
    const nlohmann::json indexes = readJson("indexes.json");
    // Trail bytes leave out 0x7F. With the offsets 0x40 and 0x41, t = 0x3E gives 0x7E and t = 0x3F
    // gives 0x80; Big5's second offset, 0x62, jumps on to 0xA1.
    const auto trail = [](int t, int below, int above) { return t + (t < 0x3F ? below : above); };
    // 126 lead bytes with 190 trail bytes each: the last pointer, 23939, is 0xFE 0xFE. The label
    // gbk is checked against the gb18030 index because both share it.
    checkIndex(
        indexes["gb18030"], "gbk",
        [&](int p) {
            return bytes({p / 190 + 0x81, trail(p % 190, 0x40, 0x41)});
        },
        126 * 190);
    // The four skipped pointers decode to two code points each, a letter and a combining mark,
    // which a single index entry cannot express. Pointer 1133 is 0x88 0x62, since 7 * 157 + 34 =
    // 1133.
    checkIndex(
        indexes["big5"], "big5",
        [&](int p) {
            return bytes({p / 157 + 0x81, trail(p % 157, 0x40, 0x62)});
        },
        126 * 157, [](int p) { return p == 1133 || p == 1135 || p == 1164 || p == 1166; });
    // Here the trail bytes run from 0x41 to 0xFE without a gap, so no helper is needed.
    checkIndex(
        indexes["euc-kr"], "euc-kr",
        [](int p) {
            return bytes({p / 190 + 0x81, p % 190 + 0x41});
        },
        126 * 190);
    checkIndex(
        indexes["jis0208"], "euc-jp",
        [](int p) {
            return bytes({p / 94 + 0xA1, p % 94 + 0xA1});
        },
        94 * 94);
    // The same rows and cells as for JIS X 0208; the leading 0x8F is what selects the second
    // table.
    checkIndex(
        indexes["jis0212"], "euc-jp",
        [](int p) {
            return bytes({0x8F, p / 94 + 0xA1, p % 94 + 0xA1});
        },
        94 * 94);
    // Each decode starts in ASCII, so each form brings the escape sequence that switches to the
    // two-byte set.
    checkIndex(
        indexes["jis0208"], "iso-2022-jp",
        [](int p) {
            return "\x1B$B" + bytes({p / 94 + 0x21, p % 94 + 0x21});
        },
        94 * 94);
    checkIndex(
        indexes["jis0208"], "shift_jis",
        [&](int p) {
            // Leads 0 to 0x1E become 0x81 to 0x9F, and from 0x1F on 0xE0 to 0xFC, which leaves out
            // the single-byte katakana between. The skipped pointers 8836 to 10715, 0xF0 0x40 to
            // 0xF9 0xFC, map to U+E000 onwards by calculation and not through the index.
            const int lead = p / 188;
            return bytes({lead + (lead < 0x1F ? 0x81 : 0xC1), trail(p % 188, 0x40, 0x41)});
        },
        60 * 188, [](int p) { return p >= 8836 && p <= 10715; });
}

TEST_F(EncodingData, Gb18030FourByteFormsFollowTheRanges) {
    const Encoding* gb18030 = encodingForLabel("gb18030");
    // Writes the pointer as four digits of base 126, 10, 126 and 10, the last one fastest; 12600,
    // 1260 and 10 are the weights. Pointer 7457 gives the digits 0, 5, 115 and 7, hence 0x81 0x35
    // 0xF4 0x37.
    const auto fourBytes = [](long p) {
        return bytes({static_cast<int>(p / 12600 + 0x81), static_cast<int>(p / 1260 % 10 + 0x30),
                      static_cast<int>(p / 10 % 126 + 0x81), static_cast<int>(p % 10 + 0x30)});
    };
    const nlohmann::json indexes = readJson("indexes.json");
    for (const auto& range : indexes["gb18030-ranges"]) {
        // A range is a start pointer and the code point it maps to; the start of each is what gets
        // checked.
        const long pointer = range[0];
        if (pointer == 7457) continue; // U+E7C7, by its own rule
        EXPECT_EQ(decodeToUtf8(*gb18030, fourBytes(pointer), 16), utf8Of(range[1].get<char32_t>()))
            << pointer;
    }
}

} // namespace
} // namespace qh::mime

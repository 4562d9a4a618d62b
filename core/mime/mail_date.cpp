#include "core/mime/mail_date.hpp"

#include <array>
#include <cstdio>

#include "core/base/ascii.hpp"

namespace qh::mime {

namespace {

class DateScanner {
  public:
    explicit DateScanner(std::string_view s) : s_(s) {}

    // Skips white space and (possibly nested) comments.
    void skipCfws() {
        int depth = 0;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            } else if (c == '\\' && depth > 0 && pos_ + 1 < s_.size()) {
                ++pos_;
            } else if (depth == 0 && !isAsciiSpace(c)) {
                return;
            }
            ++pos_;
        }
    }
    bool atEnd() const { return pos_ >= s_.size(); }
    bool consume(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::string_view word() {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && isAsciiAlpha(s_[pos_]))
            ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // 1..maxDigits digits; returns false when there are none or too many.
    bool number(int maxDigits, int& value, int& digits) {
        value = 0;
        digits = 0;
        while (pos_ < s_.size() && isAsciiDigit(s_[pos_])) {
            if (++digits > maxDigits) return false;
            value = value * 10 + (s_[pos_] - '0');
            ++pos_;
        }
        return digits > 0;
    }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

int monthNumber(std::string_view word) {
    if (word.size() < 3) return 0;
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (startsWithIgnoreCase(word, kMonths[i])) return static_cast<int>(i) + 1;
    return 0;
}

bool isDayName(std::string_view word) {
    if (word.size() < 3) return false;
    for (std::string_view d : kDays)
        if (startsWithIgnoreCase(word, d)) return true;
    return false;
}

// Obsolete zone names.
void namedZone(std::string_view name, int& offsetMinutes) {
    struct Zone {
        std::string_view name;
        int minutes;
    };
    static constexpr Zone kZones[] = {{"ut", 0},        {"utc", 0},       {"gmt", 0},       {"z", 0},
                                      {"est", -5 * 60}, {"edt", -4 * 60}, {"cst", -6 * 60}, {"cdt", -5 * 60},
                                      {"mst", -7 * 60}, {"mdt", -6 * 60}, {"pst", -8 * 60}, {"pdt", -7 * 60}};
    for (const Zone& z : kZones)
        if (equalsIgnoreCase(name, z.name)) {
            offsetMinutes = z.minutes;
            return;
        }
    // Military letters (whose sign RFC 822 got wrong) and other names mean
    // an unknown zone, taken as -0000.
    offsetMinutes = 0;
}

bool parseZone(DateScanner& in, int& offsetMinutes) {
    offsetMinutes = 0;
    in.skipCfws();
    if (in.atEnd()) return true; // no zone: taken as UTC
    const char sign = in.peek();
    if (sign == '+' || sign == '-') {
        in.consume(sign);
        int value = 0, digits = 0;
        if (!in.number(4, value, digits) || digits != 4) return false;
        const int hours = value / 100, minutes = value % 100;
        if (minutes > 59) return false;
        offsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
        return true;
    }
    const std::string_view name = in.word();
    if (!name.empty()) namedZone(name, offsetMinutes); // other trailing text is ignored
    return true;
}

} // namespace

std::optional<MailDate> parseMailDate(std::string_view text) {
    DateScanner in(text);
    in.skipCfws();
    if (isAsciiAlpha(in.peek())) {
        if (!isDayName(in.word())) return std::nullopt;
        in.skipCfws();
        in.consume(',');
        in.skipCfws();
    }
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, digits = 0;
    if (!in.number(2, day, digits)) return std::nullopt;
    in.skipCfws();
    month = monthNumber(in.word());
    if (month == 0) return std::nullopt;
    in.skipCfws();
    if (!in.number(4, year, digits)) return std::nullopt;
    if (digits == 1) return std::nullopt;
    if (digits == 2)
        year += year < 50 ? 2000 : 1900;
    else if (digits == 3)
        year += 1900;
    in.skipCfws();
    if (!in.number(2, hour, digits)) return std::nullopt;
    in.skipCfws();
    if (!in.consume(':')) return std::nullopt;
    in.skipCfws();
    if (!in.number(2, minute, digits)) return std::nullopt;
    in.skipCfws();
    if (in.consume(':')) {
        in.skipCfws();
        if (!in.number(2, second, digits)) return std::nullopt;
    }
    int offsetMinutes = 0;
    if (!parseZone(in, offsetMinutes)) return std::nullopt;
    if (day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const std::int64_t local = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    MailDate result;
    result.offsetSeconds = offsetMinutes * 60;
    result.instant = Instant::fromUnix(local - result.offsetSeconds);
    return result;
}

std::string formatMailDate(const MailDate& date) {
    return formatRfc3339WithOffset(date.instant.unixSeconds, date.offsetSeconds);
}

} // namespace qh::mime

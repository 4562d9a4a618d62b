#include "core/mime/internal/mail_date.hpp"

#include "core/base/ascii.hpp"
#include "core/base/calendar_names.hpp"

namespace qh::mime {

namespace {

constexpr int kFirstYear = 1900; // RFC 5322: "any numeric year 1900 or later"
constexpr int kLastYear = 9999;  // the last that RFC 3339 can write
constexpr int kMaxYearDigits = 9;

struct NamedZone {
    std::string_view name;
    int minutes;
};
constexpr NamedZone kNamedZones[] = {{"UT", 0},        {"GMT", 0},       {"EST", -5 * 60}, {"EDT", -4 * 60},
                                     {"CST", -6 * 60}, {"CDT", -5 * 60}, {"MST", -7 * 60}, {"MDT", -6 * 60},
                                     {"PST", -8 * 60}, {"PDT", -7 * 60}};

// The fields of a date-time as written.
struct Fields {
    int day = 0;
    int month = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zoneMinutes = 0;
};

// A position in the header text; each parse function below reads one rule
// of the grammar and returns false when the text does not match it.
class Reader {
  public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool atEnd() const { return pos_ >= s_.size(); }
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }
    bool afterWhiteSpace() const { return pos_ > 0 && isWsp(s_[pos_ - 1]); }
    bool consume(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Digits at the cursor, at most `max` of them (more is no match).
    bool digits(int min, int max, int& value, int& count) {
        value = count = 0;
        while (!atEnd() && isAsciiDigit(s_[pos_])) {
            if (++count > max) return false;
            value = value * 10 + (s_[pos_++] - '0');
        }
        return count >= min;
    }
    // The run of letters at the cursor.
    std::string_view letters() {
        const std::size_t start = pos_;
        while (!atEnd() && isAsciiAlpha(s_[pos_]))
            ++pos_;
        return s_.substr(start, pos_ - start);
    }
    // WSP of folding white space; a folded value still holds its line break.
    static bool isWsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // CFWS: white space and comments, nested comments and quoted pairs
    // included. Optional everywhere it is used; false only for a comment
    // that is never closed.
    bool skipCfws() {
        while (!atEnd()) {
            if (isWsp(s_[pos_])) {
                ++pos_;
            } else if (s_[pos_] == '(') {
                if (!skipComment()) return false;
            } else {
                break;
            }
        }
        return true;
    }

  private:
    bool skipComment() {
        int depth = 0;
        while (!atEnd()) {
            const char c = s_[pos_++];
            if (c == '\\') {
                if (atEnd()) return false;
                ++pos_;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return true;
            }
        }
        return false;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// day-name = "Mon" / "Tue" / ... / "Sun"
bool parseDayName(Reader& in) {
    return isWeekdayAbbreviation(in.letters());
}

// day-of-week = ([FWS] day-name) / obs-day-of-week, where
// obs-day-of-week = [CFWS] day-name [CFWS]
bool parseDayOfWeek(Reader& in) {
    return in.skipCfws() && parseDayName(in) && in.skipCfws();
}

// day = ([FWS] 1*2DIGIT FWS) / obs-day, where obs-day = [CFWS] 1*2DIGIT [CFWS]
bool parseDay(Reader& in, int& day) {
    int count = 0;
    return in.skipCfws() && in.digits(1, 2, day, count) && in.skipCfws();
}

// month = "Jan" / "Feb" / ... / "Dec"
bool parseMonth(Reader& in, int& month) {
    const auto number = monthOfAbbreviation(in.letters());
    if (number) month = *number;
    return number.has_value();
}

// year = (FWS 4*DIGIT FWS) / obs-year, where obs-year = [CFWS] 2*DIGIT [CFWS].
// Two digits are 1950-2049, three digits count from 1900.
bool parseYear(Reader& in, int& year) {
    int count = 0;
    if (!in.skipCfws() || !in.digits(2, kMaxYearDigits, year, count) || !in.skipCfws()) return false;
    if (count == 2) year += year < 50 ? 2000 : 1900;
    if (count == 3) year += 1900;
    return true;
}

// date = day month year
bool parseDate(Reader& in, Fields& f) {
    return parseDay(in, f.day) && parseMonth(in, f.month) && parseYear(in, f.year);
}

// hour, minute, second = 2DIGIT, or in their obsolete forms
// [CFWS] 2DIGIT [CFWS]
bool parseTwoDigits(Reader& in, int& value) {
    int count = 0;
    return in.skipCfws() && in.digits(2, 2, value, count) && in.skipCfws();
}

// time-of-day = hour ":" minute [ ":" second ]
bool parseTimeOfDay(Reader& in, Fields& f) {
    if (!parseTwoDigits(in, f.hour) || !in.consume(':') || !parseTwoDigits(in, f.minute)) return false;
    return !in.consume(':') || parseTwoDigits(in, f.second);
}

// obs-zone = "UT" / "GMT" / "EST" / ... / "PDT" / a military letter (A-I,
// K-Z in either case), the letters taken as -0000.
bool parseObsZone(Reader& in, int& minutes) {
    const std::string_view name = in.letters();
    if (name.size() == 1) {
        minutes = 0;
        return name[0] != 'j' && name[0] != 'J';
    }
    for (const NamedZone& z : kNamedZones)
        if (equalsIgnoreCase(name, z.name)) {
            minutes = z.minutes;
            return true;
        }
    return false;
}

// zone = (FWS ("+" / "-") 4DIGIT) / obs-zone; the minutes of an offset are
// 00-59.
bool parseZone(Reader& in, int& minutes) {
    const char sign = in.peek();
    if (sign != '+' && sign != '-') return parseObsZone(in, minutes);
    if (!in.afterWhiteSpace()) return false;
    in.consume(sign);
    int value = 0;
    int count = 0;
    if (!in.digits(4, 4, value, count) || value % 100 > 59) return false;
    minutes = (sign == '-' ? -1 : 1) * (value / 100 * 60 + value % 100);
    return true;
}

// time = time-of-day zone
bool parseTime(Reader& in, Fields& f) {
    return parseTimeOfDay(in, f) && parseZone(in, f.zoneMinutes);
}

// date-time = [ day-of-week "," ] date time [CFWS]
bool parseDateTime(Reader& in, Fields& f) {
    Reader start = in;
    if (!parseDayOfWeek(in) || !in.consume(',')) in = start; // no day of the week
    return parseDate(in, f) && parseTime(in, f) && in.skipCfws() && in.atEnd();
}

bool inRange(const Fields& f) {
    return f.year >= kFirstYear && f.year <= kLastYear && f.day >= 1 &&
           f.day <= daysInMonth(f.year, f.month) && f.hour <= 23 && f.minute <= 59 && f.second <= 60;
}

} // namespace

std::optional<MailDate> parseMailDate(std::string_view text) {
    Reader in(text);
    Fields f;
    if (!parseDateTime(in, f) || !inRange(f)) return std::nullopt;
    const std::int64_t secondsOfDay = (f.hour * 60 + f.minute) * 60 + f.second; // below 86,461
    const std::int64_t local = daysFromCivil(f.year, f.month, f.day) * 86400 + secondsOfDay;
    MailDate result;
    result.offsetSeconds = f.zoneMinutes * 60;
    result.instant = Instant::fromUnix(local - result.offsetSeconds);
    return result;
}

std::string formatMailDate(const MailDate& date) {
    return formatRfc3339WithOffset(date.instant.unixSeconds, date.offsetSeconds);
}

} // namespace qh::mime

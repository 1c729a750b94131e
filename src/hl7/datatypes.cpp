#include "datatypes.h"

#include <algorithm>
#include <initializer_list>

// The forms, as each version's chapter 2 gives them:
//
//   DT   2.1, 2.2  YYYYMMDD
//        2.3 on    YYYY[MM[DD]]  (2.3 made the month and day optional;
//                                 2.3.1 and 2.4 say so in the same words)
//   TM   2.1, 2.2  HHMM[SS[.SSSS]][+/-ZZZZ]
//        2.3 on    HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]
//   TS   2.1, 2.2  YYYYMMDD[HHMM[SS[.S[S[S[S]]]]]][+/-ZZZZ], a date by the
//                  rules of DT and a time by those of TM (2.4's text names
//                  this form as the one kept for backward compatibility)
//        2.3, 2.4  YYYY[MM[DD[HHMM[SS[.S[S[S[S]]]]]]]][+/-ZZZZ] in the
//                  format line, but the same section gives YYYYMMDDHH as
//                  the precision of an hour, and says the time follows the
//                  rules of TM, which takes HH alone: taken as 2.5's form,
//                  so that what the text allows is not reported
//   DTM  2.5 on    YYYY[MM[DD[HH[MM[SS[.S[S[S[S]]]]]]]]][+/-ZZZZ], and TS's
//                  first component
//
// A fraction of a second has one to four digits, and only after the
// seconds. The old ".SSSS" is read as the later ".S[S[S[S]]]", as 2.3's
// form for backward compatibility writes it.
//
// The ranges are the calendar's and the clock's: month 1-12, the day
// within its month (29 February in a leap year of the Gregorian calendar),
// hour 0-23 (midnight is 0000, never 2400), minute 0-59, and second 0-60:
// HL7 says its representations follow ISO 8824 (ASN.1's time types),
// which take ISO 8601's times, and ISO 8601 has second 60 for a leap
// second; a clock kept to UTC stamps 23:59:60 on such a night, and that is
// a true time. The standard restricts an offset from UTC to "legally-
// defined time zones" in HHMM: minute 0-59, and from -1200 to +1400, the
// offsets of the world's zones.

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int twoDigits(std::string_view digits, std::size_t at)
{
    return (digits[at] - '0') * 10 + (digits[at + 1] - '0');
}

// What was found wrong, then the value: cut short, where a UTF-8
// character begins, so that the text stays a line.
std::string said(std::string_view what, std::string_view value)
{
    constexpr std::size_t shown = 40;
    std::string text(what);
    text += ": ";
    if (value.size() <= shown) {
        text += value;
        return text;
    }
    std::size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xc0) == 0x80)
        --cut;
    text += value.substr(0, cut);
    text += "...";
    return text;
}

// Versions 2.1 and 2.2 (and "2.0"), whose dates are whole and whose times
// have their minutes. A version that is not 2.N... is taken as a later one.
bool beforeTwoThree(std::string_view version)
{
    if (version.size() < 3 || version[0] != '2' || version[1] != '.' || !isDigit(version[2]))
        return false;
    return version[2] < '3' && (version.size() == 3 || !isDigit(version[3]));
}

// A date, a time or both, as one of the forms above.
struct Form {
    const char* expected;
    unsigned lengths;       // bit N: N digits may stand before a fraction and an offset
    std::size_t dateDigits; // the date's digits at the start: 8, or 0 for a time alone
    bool time;              // a fraction after the seconds and an offset from UTC may follow
};

constexpr unsigned lengthsOf(std::initializer_list<int> counts)
{
    unsigned bits = 0;
    for (int n : counts)
        bits |= 1u << n;
    return bits;
}

constexpr Form calendarDate{"not a date YYYY[MM[DD]]", lengthsOf({4, 6, 8}), 8, false};
constexpr Form dateBeforeTwoThree{"not a date YYYYMMDD", lengthsOf({8}), 8, false};
constexpr Form timeOfDay{"not a time HH[MM[SS[.S[S[S[S]]]]]][+/-ZZZZ]", lengthsOf({2, 4, 6}), 0,
                         true};
constexpr Form timeBeforeTwoThree{"not a time HHMM[SS[.S[S[S[S]]]]][+/-ZZZZ]", lengthsOf({4, 6}), 0,
                                  true};
constexpr Form stamp{"not a date and time YYYY[MM[DD[HH[MM[SS[.S[S[S[S]]]]]]]]][+/-ZZZZ]",
                     lengthsOf({4, 6, 8, 10, 12, 14}), 8, true};
constexpr Form stampBeforeTwoThree{"not a date and time YYYYMMDD[HHMM[SS[.S[S[S[S]]]]]][+/-ZZZZ]",
                                   lengthsOf({8, 12, 14}), 8, true};

// A value cut where its digits end, its fraction's point stands and its
// offset's sign does. whole is false when something else follows.
struct Written {
    std::string_view digits;
    bool point = false;
    std::string_view fraction; // the digits after the point
    std::string_view offset;   // the sign and what follows it
    bool whole = false;
};

Written cut(std::string_view value)
{
    Written parts;
    std::size_t at = 0;
    const auto digitsFrom = [&](std::size_t from) {
        while (at < value.size() && isDigit(value[at]))
            ++at;
        return value.substr(from, at - from);
    };
    parts.digits = digitsFrom(0);
    if (at < value.size() && value[at] == '.') {
        parts.point = true;
        parts.fraction = digitsFrom(++at);
    }
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
        const std::size_t sign = at++;
        digitsFrom(at);
        parts.offset = value.substr(sign, at - sign);
    }
    parts.whole = at == value.size();
    return parts;
}

bool shaped(const Written& parts, const Form& form)
{
    const std::size_t n = parts.digits.size();
    if (!parts.whole || n >= 32 || !(form.lengths >> n & 1))
        return false;
    if (!form.time)
        return !parts.point && parts.offset.empty();
    const bool toTheSecond = n == form.dateDigits + 6;
    return (!parts.point || (toTheSecond && !parts.fraction.empty() && parts.fraction.size() <= 4))
           && (parts.offset.empty() || parts.offset.size() == 5);
}

bool leapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// What of YYYY[MM[DD]] is out of its range; nullptr when nothing is.
const char* dateOutOfRange(std::string_view digits)
{
    if (digits.size() < 6)
        return nullptr;
    const int month = twoDigits(digits, 4);
    if (month < 1 || month > 12)
        return "no such month";
    if (digits.size() < 8)
        return nullptr;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = twoDigits(digits, 0) * 100 + twoDigits(digits, 2);
    const int last = days[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
    const int day = twoDigits(digits, 6);
    return day < 1 || day > last ? "no such day" : nullptr;
}

// The same of HH[MM[SS]].
const char* timeOutOfRange(std::string_view digits)
{
    if (digits.size() >= 2 && twoDigits(digits, 0) > 23)
        return "no such hour";
    if (digits.size() >= 4 && twoDigits(digits, 2) > 59)
        return "no such minute";
    if (digits.size() >= 6 && twoDigits(digits, 4) > 60)
        return "no such second";
    return nullptr;
}

// The same of +/-HHMM, or of no offset.
const char* offsetOutOfRange(std::string_view offset)
{
    if (offset.empty())
        return nullptr;
    const int hours = twoDigits(offset, 1);
    const int minutes = twoDigits(offset, 3);
    const int farthest = offset[0] == '+' ? 14 * 60 : 12 * 60;
    return minutes > 59 || hours * 60 + minutes > farthest ? "no such offset from UTC" : nullptr;
}

std::string timeProblem(std::string_view value, const Form& form)
{
    const Written parts = cut(value);
    if (!shaped(parts, form))
        return said(form.expected, value);
    const std::size_t dateEnd = std::min(parts.digits.size(), form.dateDigits);
    const char* wrong = dateOutOfRange(parts.digits.substr(0, dateEnd));
    if (!wrong)
        wrong = timeOutOfRange(parts.digits.substr(dateEnd));
    if (!wrong)
        wrong = offsetOutOfRange(parts.offset);
    return wrong ? said(wrong, value) : std::string();
}

// An optional sign, digits, and a decimal point with digits after it or
// before it: "-12", "12.50", ".5", "5.". No exponent, no spaces, no
// thousands' marks.
bool isNumber(std::string_view value)
{
    std::size_t at = 0;
    std::size_t digitCount = 0;
    if (at < value.size() && (value[at] == '+' || value[at] == '-'))
        ++at;
    for (; at < value.size() && isDigit(value[at]); ++at)
        ++digitCount;
    if (at < value.size() && value[at] == '.')
        for (++at; at < value.size() && isDigit(value[at]); ++at)
            ++digitCount;
    return digitCount > 0 && at == value.size();
}

// A sequence ID: digits alone. The standard calls it a non-negative
// integer in the form of an NM; a sign or a point is never written in one.
bool isSequenceId(std::string_view value)
{
    for (char c : value)
        if (!isDigit(c))
            return false;
    return true;
}

} // namespace

std::string primitiveProblem(std::string_view type, std::string_view value,
                             std::string_view version)
{
    if (value.empty() || value == "\"\"")
        return {};
    if (type == "NM")
        return isNumber(value) ? std::string() : said("not a number", value);
    if (type == "SI")
        return isSequenceId(value) ? std::string() : said("not a non-negative integer", value);
    const bool old = beforeTwoThree(version);
    if (type == "DT")
        return timeProblem(value, old ? dateBeforeTwoThree : calendarDate);
    if (type == "TM")
        return timeProblem(value, old ? timeBeforeTwoThree : timeOfDay);
    if (type == "DTM" || type == "TS")
        return timeProblem(value, old ? stampBeforeTwoThree : stamp);
    return {};
}

// The pieces of de-identification that need no message: the lists that
// surrogates are picked from, check digits, the small ZIP areas, and dates
// moved by days (deidentify.h).

#include "deidentify.h"

#include <algorithm>
#include <array>
#include <cstdio>

std::string_view builtInSurrogateNames(); // deidentifynames.cpp, written by CMake

namespace {

struct Lists {
    std::vector<std::string_view> family, given, street, city;
};

// The sections of resources/deidentify-names.txt: "[family]" and the
// lines after it.
Lists readLists()
{
    Lists lists;
    std::vector<std::string_view>* current = nullptr;
    std::string_view text = builtInSurrogateNames();
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line == "[family]")
            current = &lists.family;
        else if (line == "[given]")
            current = &lists.given;
        else if (line == "[street]")
            current = &lists.street;
        else if (line == "[city]")
            current = &lists.city;
        else if (current)
            current->push_back(line);
    }
    return lists;
}

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's
// algorithms, valid for every year of four digits).
long long daysFromCivil(int y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (long long)era * 146097 + (long long)doe - 719468;
}

void civilFromDays(long long z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int(yoe) + int(era * 400) + (m <= 2);
}

bool allDigits(std::string_view text)
{
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view digits)
{
    int n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    return n;
}

} // namespace

const std::vector<std::string_view>& surrogateList(SurrogateKind kind)
{
    static const Lists lists = readLists();
    switch (kind) {
    case SurrogateKind::Street:
        return lists.street;
    case SurrogateKind::City:
        return lists.city;
    case SurrogateKind::GivenName:
        return lists.given;
    default:
        return lists.family;
    }
}

int checkDigit(std::string_view digits, std::string_view scheme)
{
    if (!allDigits(digits))
        return -1;
    if (scheme == "M10") {
        // Luhn: every second digit from the right doubled.
        int sum = 0;
        bool twice = true;
        for (auto it = digits.rbegin(); it != digits.rend(); ++it, twice = !twice) {
            int d = *it - '0';
            if (twice && (d *= 2) > 9)
                d -= 9;
            sum += d;
        }
        return (10 - sum % 10) % 10;
    }
    if (scheme == "M11") {
        // Weights 2 to 7 from the right, again and again.
        int sum = 0;
        int weight = 2;
        for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
            sum += (*it - '0') * weight;
            weight = weight == 7 ? 2 : weight + 1;
        }
        return (11 - sum % 11) % 11;
    }
    if (scheme == "ISO") {
        // ISO 7064 mod 11,2.
        int sum = 0;
        for (char c : digits)
            sum = (sum + (c - '0')) * 2 % 11;
        return (12 - sum) % 11;
    }
    return -1;
}

bool smallZipArea(std::string_view zip3)
{
    static constexpr std::array<std::string_view, 17> Small{
        "036", "059", "063", "102", "203", "556", "692", "790", "821",
        "823", "830", "831", "878", "879", "884", "890", "893"};
    return std::find(Small.begin(), Small.end(), zip3) != Small.end();
}

std::string Deidentifier::shiftDate(std::string_view value, int days)
{
    // YYYY[MM[DD[HH[MM[SS[.S...]]]]]][+/-ZZZZ]: the zone and the time kept.
    const std::size_t zoneAt = std::min(value.find_first_of("+-"), value.size());
    const std::string_view stamp = value.substr(0, zoneAt);
    const std::size_t dateSize = std::min<std::size_t>(stamp.size(), 8);
    const std::string_view date = stamp.substr(0, dateSize);
    if ((dateSize != 4 && dateSize != 6 && dateSize != 8) || !allDigits(date))
        return {};
    const unsigned month = dateSize >= 6 ? unsigned(number(date.substr(4, 2))) : 7;
    const unsigned day = dateSize == 8 ? unsigned(number(date.substr(6, 2))) : 1;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return {};
    int year = number(date.substr(0, 4));
    unsigned m = 0;
    unsigned d = 0;
    civilFromDays(daysFromCivil(year, month, day) + days, year, m, d);
    if (year < 0 || year > 9999)
        return {};
    char written[16];
    std::snprintf(written, sizeof written, "%04d%02u%02u", year, m, d);
    std::string out(written, dateSize);
    out += stamp.substr(dateSize);
    out += value.substr(zoneAt);
    return out;
}

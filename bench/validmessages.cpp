// The valid messages of validmessages.h, written field by field from a
// counter-based random draw of the message's number, so that any message
// can be made alone and a file is written at memory speed (no formatting
// by printf).

#include "validmessages.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace {

// The draws of one message: splitmix64 from a state that is the message's
// number mixed, so that no two messages' draws run in step.
class Draw {
public:
    explicit Draw(long n)
        : state(mix(std::uint64_t(n)))
    {
    }
    // A number in [0, count).
    unsigned below(unsigned count)
    {
        state += 0x9e3779b97f4a7c15ull;
        return unsigned(mix(state) % count);
    }
    template <class T, std::size_t N> const T& pick(const T (&from)[N])
    {
        return from[below(unsigned(N))];
    }

private:
    static std::uint64_t mix(std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    std::uint64_t state;
};

// One segment written into a message: its fields reached by number, the
// separators up to each added as it goes.
class Segment {
public:
    Segment(std::string& out, std::string_view name)
        : out(out)
    {
        out += name;
        // MSH-1 is the field separator itself and MSH-2 the encoding
        // characters: MSH-3 is the next field.
        if (name == "MSH") {
            out += "|^~\\&";
            field = 2;
        }
    }
    ~Segment() { out += '\r'; }
    Segment& at(int n)
    {
        out.append(std::size_t(n - field), '|');
        field = n;
        return *this;
    }
    Segment& text(std::string_view value)
    {
        out += value;
        return *this;
    }
    // A number, at least width digits (zeros before it).
    Segment& number(unsigned long value, int width = 1)
    {
        char digits[24];
        int size = 0;
        do {
            digits[size++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 || size < width);
        while (size > 0)
            out += digits[--size];
        return *this;
    }
    // value / 10^decimals with that many decimals: 45, 1 is "4.5".
    Segment& decimal(unsigned long value, int decimals)
    {
        unsigned long scale = 1;
        for (int i = 0; i < decimals; ++i)
            scale *= 10;
        number(value / scale);
        if (decimals > 0)
            text(".").number(value % scale, decimals);
        return *this;
    }
    // A DTM to the second: day from 0, within 2026, and seconds of that day.
    Segment& time(unsigned long day, unsigned long second)
    {
        return text("2026")
            .number(1 + day / 28 % 12, 2)
            .number(1 + day % 28, 2)
            .number(second / 3600 % 24, 2)
            .number(second / 60 % 60, 2)
            .number(second % 60, 2);
    }

private:
    std::string& out;
    int field = 0;
};

struct Quantity {
    const char* code; // LOINC
    const char* name;
    const char* unit;   // UCUM
    unsigned low, high; // the reference range, in units of the last decimal
    int decimals;
};
constexpr Quantity quantities[] = {
    {"2345-7", "Glucose [Mass/volume] in Serum or Plasma", "mg/dL", 70, 99, 0},
    {"2823-3", "Potassium [Moles/volume] in Serum or Plasma", "mmol/L", 35, 51, 1},
    {"2951-2", "Sodium [Moles/volume] in Serum or Plasma", "mmol/L", 136, 145, 0},
    {"2075-0", "Chloride [Moles/volume] in Serum or Plasma", "mmol/L", 98, 107, 0},
    {"2028-9", "Carbon dioxide, total [Moles/volume] in Serum or Plasma", "mmol/L", 22, 29, 0},
    {"3094-0", "Urea nitrogen [Mass/volume] in Serum or Plasma", "mg/dL", 7, 20, 0},
    {"2160-0", "Creatinine [Mass/volume] in Serum or Plasma", "mg/dL", 6, 12, 1},
    {"17861-6", "Calcium [Mass/volume] in Serum or Plasma", "mg/dL", 86, 103, 1},
    {"718-7", "Hemoglobin [Mass/volume] in Blood", "g/dL", 120, 160, 1},
    {"6690-2", "Leukocytes [#/volume] in Blood by Automated count", "10*3/uL", 45, 110, 1},
    {"8867-4", "Heart rate", "/min", 60, 100, 0},
    {"8310-5", "Body temperature", "Cel", 361, 372, 1},
};

struct Coded {
    const char* code; // LOINC
    const char* name;
    const char* values[3]; // CE values, or ST texts
};
constexpr Coded presences[] = {
    {"25428-4",
     "Glucose [Presence] in Urine by Test strip",
     {"260385009^Negative^SCT", "10828004^Positive^SCT", "260385009^Negative^SCT"}},
    {"2514-8",
     "Ketones [Presence] in Urine by Test strip",
     {"260385009^Negative^SCT", "10828004^Positive^SCT", "167287002^Trace^SCT"}},
};
constexpr Coded descriptions[] = {
    {"5778-6", "Color of Urine", {"Yellow", "Straw", "Amber"}},
    {"5767-9", "Appearance of Urine", {"Clear", "Cloudy", "Hazy"}},
};

constexpr const char* families[] = {"DOE",    "SMITH",    "JOHNSON",   "WILLIAMS", "BROWN",
                                    "JONES",  "GARCIA",   "MILLER",    "DAVIS",    "RODRIGUEZ",
                                    "WILSON", "MARTINEZ", "ANDERSON",  "TAYLOR",   "THOMAS",
                                    "MOORE",  "JACKSON",  "HERNANDEZ", "LOPEZ",    "GONZALEZ"};
constexpr const char* givens[] = {"JANE",  "JOHN",    "MARY",  "JAMES",     "PATRICIA", "ROBERT",
                                  "LINDA", "MICHAEL", "SUSAN", "ELIZABETH", "WILLIAM",  "DAVID"};
constexpr const char* streets[] = {"Main St", "Oak Ave", "Maple Dr",        "Cedar Ln",
                                   "Elm St",  "Park Pl", "Washington Blvd", "Lake Shore Dr"};
struct Town {
    const char* city;
    const char* state;
    unsigned zip;
};
constexpr Town towns[] = {{"Springfield", "IL", 62701},
                          {"Madison", "WI", 53703},
                          {"Columbus", "OH", 43215},
                          {"Salem", "OR", 97301}};
constexpr const char* notes[] = {
    "Specimen slightly hemolyzed.",
    "Fasting sample.",
    "Results verified by repeat analysis.",
    "Patient on anticoagulant therapy; interpret with care.",
    "Called to the ward at the time of reporting, read back and confirmed by the nurse in charge.",
};

// A person named in an XCN: an identifier, the family and given names,
// the prefix.
void doctor(Segment& segment, Draw& draw)
{
    segment.number(1000 + draw.below(9000))
        .text("^")
        .text(draw.pick(families))
        .text("^")
        .text(draw.pick(givens))
        .text("^^^DR");
}

void header(std::string& out, long n, const char* type, unsigned day, unsigned second)
{
    Segment msh(out, "MSH");
    msh.at(3).text(type[0] == 'A' ? "ADMIT" : "LIS").at(4).text("HOSP").at(5);
    msh.text(type[0] == 'A' ? "LIS" : "EHR").at(6).text("HOSP");
    msh.at(7).time(day, second).at(9).text(type).at(10).text("C").number(std::size_t(n));
    msh.at(11).text("P").at(12).text("2.5.1").at(15).text("AL").at(16).text("NE");
}

void patient(std::string& out, long n, Draw& draw)
{
    Segment pid(out, "PID");
    pid.at(1).text("1").at(3).number(100000 + std::size_t(n)).text("^^^HOSP^MR");
    if (draw.below(3) == 0)
        pid.text("~")
            .number(100 + draw.below(800), 3)
            .text("-")
            .number(draw.below(100), 2)
            .text("-")
            .number(draw.below(10000), 4)
            .text("^^^SSA^SS");
    // XPN: the family name, given name, a middle initial or none, and
    // XPN-7 the name's type, L (legal).
    pid.at(5).text(draw.pick(families)).text("^").text(draw.pick(givens)).text("^");
    if (draw.below(2) == 0)
        pid.text(std::string_view(draw.pick(givens), 1));
    pid.text("^^^^L");
    pid.at(7).number(1930 + draw.below(90)).number(1 + draw.below(12), 2);
    pid.number(1 + draw.below(28), 2).at(8).text(draw.below(2) == 0 ? "F" : "M");
    const Town& town = draw.pick(towns);
    pid.at(11).number(1 + draw.below(9999)).text(" ").text(draw.pick(streets)).text("^^");
    pid.text(town.city).text("^").text(town.state).text("^").number(town.zip).text("^^H");
    if (draw.below(2) == 0)
        pid.at(13)
            .text("^PRN^PH^^^")
            .number(200 + draw.below(800))
            .text("^")
            .number(2000000 + draw.below(8000000));
    pid.at(16).text(draw.below(2) == 0 ? "M" : "S");
    pid.at(18).text("A").number(std::size_t(n)).text("^^^HOSP^AN");
    // A twin now and then: PID-25 is the order of birth.
    if (draw.below(50) == 0)
        pid.at(24).text("Y").at(25).number(1 + draw.below(2));
    else
        pid.at(24).text("N");
}

void appendVisit(std::string& out, long n, Draw& draw, unsigned day)
{
    static constexpr const char* classes[] = {"I", "O", "E"};
    Segment pv1(out, "PV1");
    pv1.at(1).text("1").at(2).text(draw.pick(classes)).at(3).text("WARD").number(1 + draw.below(9));
    pv1.text("^").number(100 + draw.below(400)).text("^").number(1 + draw.below(4)).text("^HOSP");
    pv1.at(7);
    doctor(pv1, draw);
    pv1.at(10).text("MED").at(19).text("V").number(std::size_t(n));
    pv1.at(44).time(day == 0 ? 0 : day - 1, draw.below(86400));
}

// OBX-2 to OBX-7 and OBX-8 of one result: mostly numbers, then coded
// results (CE, as 2.5.1 has them: CWE came in 2.6), texts, and numbers
// with a comparator (SN).
void result(Segment& obx, Draw& draw)
{
    const unsigned kind = draw.below(20);
    if (kind < 14) {
        const Quantity& q = draw.pick(quantities);
        const unsigned spread = q.high - q.low;
        const unsigned value = q.low - spread / 4 + draw.below(spread + spread / 2 + 1);
        obx.at(2).text("NM").at(3).text(q.code).text("^").text(q.name).text("^LN");
        obx.at(5).decimal(value, q.decimals).at(6).text(q.unit).text("^^UCUM");
        obx.at(7).decimal(q.low, q.decimals).text("-").decimal(q.high, q.decimals);
        obx.at(8).text(value < q.low ? "L" : value > q.high ? "H" : "N");
    } else if (kind < 17) {
        const Coded& c = draw.pick(presences);
        obx.at(2).text("CE").at(3).text(c.code).text("^").text(c.name).text("^LN");
        obx.at(5).text(draw.pick(c.values));
    } else if (kind < 19) {
        const Coded& c = draw.pick(descriptions);
        obx.at(2).text("ST").at(3).text(c.code).text("^").text(c.name).text("^LN");
        obx.at(5).text(draw.pick(c.values));
    } else {
        obx.at(2).text("SN").at(3).text("10839-9^Troponin I.cardiac [Mass/volume] in Serum or "
                                        "Plasma^LN");
        obx.at(5).text(draw.below(2) == 0 ? "<^" : "^").decimal(1 + draw.below(40), 2);
        obx.at(6).text("ng/mL^^UCUM").at(7).text("<0.04");
    }
}

// count results, OBX-1 from 1, each as final (OBX-11 F), observed on day
// at second; notes: a result may have a note after it (ORU's NTE).
void results(std::string& out, Draw& draw, unsigned count, unsigned day, unsigned second,
             bool notesAfter)
{
    for (unsigned i = 1; i <= count; ++i) {
        {
            Segment obx(out, "OBX");
            obx.at(1).number(i);
            result(obx, draw);
            obx.at(11).text("F").at(14).time(day, second);
        }
        if (notesAfter && draw.below(8) == 0)
            Segment(out, "NTE").at(1).text("1").at(2).text("L").at(3).text(draw.pick(notes));
    }
}

void admission(std::string& out, long n, Draw& draw, unsigned day, unsigned second)
{
    header(out, n, "ADT^A01^ADT_A01", day, second);
    Segment(out, "EVN").at(1).text("A01").at(2).time(day, second);
    patient(out, n, draw);
    appendVisit(out, n, draw, day);
    results(out, draw, 1 + draw.below(20), day, second, false);
    static constexpr const char* allergies[][4] = {{"DA", "70618^Penicillin", "SV", "Hives"},
                                                   {"DA", "2670^Codeine", "MO", "Nausea"},
                                                   {"FA", "PEANUT^Peanut", "SV", "Anaphylaxis"},
                                                   {"EA", "LATEX^Latex", "MI", "Rash"}};
    for (unsigned i = 1, count = draw.below(3); i <= count; ++i) {
        const auto& allergy = draw.pick(allergies);
        Segment al1(out, "AL1");
        al1.at(1).number(i).at(2).text(allergy[0]).at(3).text(allergy[1]);
        al1.at(4).text(allergy[2]).at(5).text(allergy[3]);
    }
    static constexpr const char* diagnoses[] = {
        "I10^Essential (primary) hypertension^I10",
        "E11.9^Type 2 diabetes mellitus without complications^I10",
        "J45.909^Unspecified asthma, uncomplicated^I10",
        "N39.0^Urinary tract infection, site not specified^I10"};
    for (unsigned i = 1, count = draw.below(4); i <= count; ++i) {
        Segment dg1(out, "DG1");
        dg1.at(1).number(i).at(3).text(draw.pick(diagnoses)).at(5).time(day, second);
        dg1.at(6).text(i == 1 ? "A" : "W");
    }
}

void observation(std::string& out, long n, Draw& draw, unsigned day, unsigned second)
{
    header(out, n, "ORU^R01^ORU_R01", day, second);
    patient(out, n, draw);
    appendVisit(out, n, draw, day);
    static constexpr const char* panels[][2] = {
        {"24323-8^Comprehensive metabolic panel - Serum or Plasma^LN", "CH"},
        {"58410-2^CBC panel - Blood by Automated count^LN", "HM"},
        {"24356-8^Urinalysis complete panel in Urine^LN", "LAB"}};
    const auto& panel = draw.pick(panels);
    {
        Segment orc(out, "ORC");
        orc.at(1).text("RE").at(2).text("P").number(std::size_t(n)).text("^EHR");
        orc.at(3).text("F").number(std::size_t(n)).text("^LIS").at(9).time(day, second);
        orc.at(12);
        doctor(orc, draw);
    }
    {
        Segment obr(out, "OBR");
        obr.at(1).text("1").at(2).text("P").number(std::size_t(n)).text("^EHR");
        obr.at(3).text("F").number(std::size_t(n)).text("^LIS").at(4).text(panel[0]);
        obr.at(7).time(day, second < 3600 ? 0 : second - 3600).at(16);
        doctor(obr, draw);
        obr.at(22).time(day, second).at(24).text(panel[1]).at(25).text("F");
    }
    if (draw.below(4) == 0)
        Segment(out, "NTE").at(1).text("1").at(2).text("L").at(3).text(draw.pick(notes));
    results(out, draw, 1 + draw.below(20), day, second, true);
}

} // namespace

void appendValidMessage(std::string& out, long n)
{
    Draw draw(n);
    // A message a second from the first of January 2026: MSH-7 goes up.
    const auto day = unsigned(n / 86400);
    const auto second = unsigned(n % 86400);
    if (draw.below(2) == 0)
        admission(out, n, draw, day, second);
    else
        observation(out, n, draw, day, second);
}

long writeValidMessages(const std::string& path, std::size_t bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::string block;
    long n = 0;
    for (std::size_t written = 0; written < bytes;) {
        block.clear();
        while (block.size() < (std::size_t(1) << 20) && written + block.size() < bytes)
            appendValidMessage(block, ++n);
        if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
            std::perror(path.c_str());
            std::exit(2);
        }
        written += block.size();
    }
    if (std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    return n;
}

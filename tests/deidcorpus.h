#pragma once

// Messages to de-identify: ADT^A01, ADT^A40, ORU^R01, ORM^O01, SIU^S12 and
// DFT^P03 of HL7 v2.5.1, each a skeleton of the segments its structure
// wants (with the required fields a person would fill), and then every
// field a rule names filled with a value of that field's type and of the
// kind the rule makes (a family name where a rule makes a surrogate family
// name, a date where it shifts one, a ZIP where it cuts one), in every
// segment and in two repetitions where the rule's path says [*]. The values
// are a patient's: the same patient number gives the same values in each
// message, and the patient's name also stands in the free text (NTE-3, an
// OBX-5 of type TX). The skeletons fill what a rule's bracket condition
// chooses (OBX-5 of type ED and RP) themselves.

#include "deidentify.h"
#include "definitions.h"
#include "message.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace corpus {

inline std::uint32_t mix(const std::string& text)
{
    std::uint32_t h = 2166136261u; // FNV-1a
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

// digits decimal digits of h, leading zeros kept.
inline std::string digitsOf(std::uint32_t h, int digits)
{
    std::string out;
    for (int i = 0; i < digits; ++i, h = h / 10 + 7919 * std::uint32_t(i))
        out += char('0' + h % 10);
    return out;
}

template <std::size_t N> const char* pick(const char* const (&list)[N], std::uint32_t h)
{
    return list[h % N];
}

inline const char* const families[] = {"Hernandez",  "Whitfield", "Okonkwo",  "Lindqvist",
                                       "Castellano", "Brennan",   "Nakamura", "Abernathy"};
inline const char* const givens[] = {"Margaret", "Theodore", "Rosalind", "Desmond",
                                     "Imogen",   "Franklin", "Beatrice", "Cornelius"};
inline const char* const streets[] = {"Maple Street", "Juniper Avenue", "Old Mill Road",
                                      "Larkspur Lane", "Harbor View Drive"};
inline const char* const cities[] = {"Springfield", "Cedar Rapids", "Bellingham", "Tallahassee",
                                     "Poughkeepsie"};
inline const char* const zips[] = {"62704", "52401", "98225", "32301", "12601"};

// The 2.5.1 type of the value a path names: its field's, its component's,
// its subcomponent's; and of the part above it ("" for a field).
struct PlaceType {
    std::string type;
    std::string parent;
};

inline PlaceType placeType(const FieldPath& path)
{
    const Definitions& d = Definitions::builtIn();
    const int version = d.versionFor("2.5.1").index;
    const Definitions::Segment* segment = d.segment(version, d.segmentNumber(path.segment));
    if (!segment || path.field < 1 || std::size_t(path.field) > segment->fields.size())
        return {};
    int type = segment->fields[std::size_t(path.field - 1)].type;
    int parent = -1;
    for (int part : {path.component, path.subcomponent}) {
        if (part == 0 || type < 0)
            break;
        const std::vector<Definitions::Field>& parts = d.components(version, type);
        if (parts.empty())
            return {d.typeName(type), parent < 0 ? "" : d.typeName(parent)}; // a leaf's .1
        if (std::size_t(part) > parts.size())
            return {};
        parent = type;
        type = parts[std::size_t(part - 1)].type;
    }
    if (type < 0)
        return {};
    return {d.typeName(type), parent < 0 ? "" : d.typeName(parent)};
}

// A date of the type: DT a day, the rest a time to the second with a zone.
inline std::string dateOf(const std::string& type, std::uint32_t h, bool birth)
{
    const int year = birth ? 1934 + int(h % 70) : 2025 + int(h % 2);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, 1 + int(h / 7 % 12),
                  1 + int(h / 3 % 28));
    std::string out = text;
    if (type == "DT")
        return out;
    std::snprintf(text, sizeof text, "%02d%02d%02d-0500", int(h / 11 % 24), int(h / 13 % 60),
                  int(h / 17 % 60));
    return out + text;
}

// What a rule removes, as a person would have written it there.
inline std::string removedValue(const PlaceType& at, const FieldPath& path, std::uint32_t h)
{
    if (at.parent == "XPN")
        return pick(givens, h / 5);
    if (at.parent == "XCN")
        return std::string(1, char('A' + h % 26));
    if (at.parent == "XAD")
        return path.component == 2   ? "Apt " + digitsOf(h, 2) + "B"
               : path.component == 8 ? "Sangamon Township"
                                     : "17" + digitsOf(h, 3);
    if (at.parent == "XON")
        return "Acme Logistics Inc";
    if (at.type == "IS")
        return digitsOf(h, 4);
    return std::string(pick(cities, h / 3)) + ", IL"; // a birth place
}

inline std::string surrogateValue(const DeidRule& rule, const PlaceType& at, std::uint32_t h)
{
    switch (rule.kind) {
    case SurrogateKind::Name:
    case SurrogateKind::FamilyName:
        return pick(families, h);
    case SurrogateKind::GivenName:
        return pick(givens, h);
    case SurrogateKind::Street:
        return std::to_string(100 + h % 9000) + " " + pick(streets, h / 9);
    case SurrogateKind::City:
        return pick(cities, h);
    case SurrogateKind::Phone:
        return "(" + digitsOf(h, 3).replace(0, 1, "3") + ")555-" + digitsOf(h / 7, 4);
    case SurrogateKind::Email:
        return std::string(pick(givens, h)) + "." + pick(families, h / 8) + "@mail.example.org";
    case SurrogateKind::Ssn:
        return "4" + digitsOf(h, 2) + "-" + digitsOf(h / 3, 2).replace(0, 1, "5") + "-"
               + digitsOf(h / 5, 4).replace(0, 1, "7");
    case SurrogateKind::Id:
        break;
    }
    if (at.type == "NM") // a phone's area code or local number
        return "2" + digitsOf(h, rule.path.component == 6 ? 2 : 6);
    return "M" + digitsOf(h, 8);
}

// The value of a rule's place in a patient's message.
inline std::string valueFor(const DeidRule& rule, const PlaceType& at, std::uint32_t h)
{
    switch (rule.action) {
    case DeidAction::Surrogate:
        return surrogateValue(rule, at, h);
    case DeidAction::Hash:
        return "ORD" + digitsOf(h, 7);
    case DeidAction::ShiftDate:
        return dateOf(at.type, h, false);
    case DeidAction::YearOnly:
        return dateOf(at.type, h, true);
    case DeidAction::Zip3:
        return pick(zips, h);
    case DeidAction::Age90:
        return std::to_string(91 + h % 8);
    case DeidAction::Remove:
        return removedValue(at, rule.path, h);
    case DeidAction::Fixed:
    case DeidAction::Keep:
        break;
    }
    return "Value" + digitsOf(h, 4);
}

// The patient's own values, as the rules' filling gives them: what the
// free text of the skeletons says.
struct Patient {
    int number = 1;
    std::string family;
    std::string given;
};

inline std::string key(int patient, const FieldPath& path, int occurrence, int repetition)
{
    // The patient's segments' values stay the patient's in every message
    // and every occurrence; other people's differ by occurrence.
    const bool own = path.segment == "PID" || path.segment == "PD1" || path.segment == "MRG";
    return std::to_string(patient) + "|" + path.segment + "-" + std::to_string(path.field) + "."
           + std::to_string(path.component) + "." + std::to_string(path.subcomponent) + "|"
           + std::to_string(own ? 1 : occurrence) + "|" + std::to_string(repetition);
}

inline Patient patient(int number)
{
    FieldPath name;
    name.segment = "PID";
    name.field = 5;
    name.component = 1;
    Patient out{number, pick(families, mix(key(number, name, 1, 1))), {}};
    name.component = 2;
    out.given = pick(givens, mix(key(number, name, 1, 1)));
    return out;
}

// The number of segments of the name in message.
inline int occurrences(const std::string& message, const std::string& name)
{
    std::string problem;
    const std::optional<MessageView> view = MessageView::read(message, problem);
    if (!view)
        qFatal("not a message: %s", problem.c_str());
    return int(std::count_if(view->segments().begin(), view->segments().end(),
                             [&](const MessageView::Segment& s) { return s.name() == name; }));
}

// Every place of the rule in message filled with the patient's values.
inline void fill(std::string& message, const DeidRule& rule, int patient)
{
    if (!rule.segmentGlob.empty() || rule.path.segmentFilter || rule.path.repetitionFilter)
        return; // the skeletons fill those
    const PlaceType at = placeType(rule.path);
    const int segments = rule.path.occurrence == FieldPath::Every
                             ? occurrences(message, rule.path.segment)
                             : std::min(1, occurrences(message, rule.path.segment));
    const int repetitions = rule.path.repetition == FieldPath::Every ? 2 : 1;
    for (int occurrence = 1; occurrence <= segments; ++occurrence)
        for (int repetition = 1; repetition <= repetitions; ++repetition) {
            FieldPath place = rule.path;
            place.occurrence =
                rule.path.occurrence == FieldPath::Every ? occurrence : rule.path.occurrence;
            place.repetition =
                rule.path.repetition == FieldPath::Every ? repetition : rule.path.repetition;
            const std::string value =
                valueFor(rule, at, mix(key(patient, place, occurrence, repetition)));
            std::string problem;
            if (!setValue(message, place, value, problem))
                qFatal("cannot fill %s: %s", place.text().c_str(), problem.c_str());
        }
}

// Lines written with \n, as segments ended by CR.
inline std::string segments(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

// The free text that names the patient: an OBX-5 of type TX, and NTE-3.
inline std::string spokeWith(const Patient& p)
{
    return "Spoke with " + p.given + " " + p.family + " about the results.";
}

inline std::string observations(const Patient& p)
{
    return "OBX|1|NM|8302-2^Body height^LN||172|cm^centimeter^UCUM|||||F\n"
           "OBX|2|TX|11492-6^History and physical note^LN||"
           + spokeWith(p)
           + "||||||F\n"
             "OBX|3|ED|18748-4^Diagnostic imaging study^LN||"
             "^AP^^Base64^JVBERi0xLjQKJcfsj6IK||||||F\n"
             "OBX|4|RP|18748-4^Diagnostic imaging study^LN||"
             "IMG0042817^PACS^IM||||||F\n";
}

// The segments of each message before the rules' fields are filled: its
// structure's required segments and fields, and the segments that carry
// the rules' fields. Lines end in \n here.
inline std::string skeleton(const std::string& type, const Patient& p, int serial)
{
    const std::string header = "MSH|^~\\&|REGADT|GOODHEALTH|LABSYS|GOODHEALTH|||" + type + "|CTL"
                               + std::to_string(100000 + serial) + "|P|2.5.1\n";
    const std::string person = "PID|1||||||||F\nPD1\n";
    const std::string visit = "PV1|1|I|4E^412^01^GOODHEALTH\nPV2\n";
    const std::string policy = "IN1|1|PPO01^Preferred provider plan^L|60054^^^AETNA^NIIP\nIN2\n";
    const std::string insurance = "GT1|1\n" + policy; // as ADT and DFT order them
    const std::string order = "ORC|NW\nOBR|1|||24331-1^Lipid panel^LN\n";
    // SCH-6 the event reason, SCH-7 the appointment's, SCH-16 and SCH-20
    // the filler's contact and who booked it, SCH-25 its status.
    const std::string schedule = "SCH||||||S12^New appointment^HL70003|ROUTINE^Routine^HL70276"
                                 "|||||||||1173^Ramirez^Elena||||1173^Ramirez^Elena|||||"
                                 "Booked^Booked^HL70278\n";
    if (type == "ADT^A01^ADT_A01")
        return header + "EVN|A01\n" + person + "NK1|1||SPO^Spouse^HL70063\n"
               + "NK1|2||CHD^Child^HL70063\n" + visit + observations(p)
               + "AL1|1|DA|70618^Penicillin^RXNORM\nDG1|1||I10^Essential hypertension^I10|||A\n"
               + "PR1|1||0DTJ4ZZ^Appendectomy^ICD10PCS\n" + insurance + "ZPI|1|VIP^Level 2\n";
    if (type == "ADT^A40^ADT_A39")
        return header + "EVN|A40\n" + person + "MRG\nPV1|1|I\n";
    if (type == "ORU^R01^ORU_R01")
        return header + person + "NTE|1||" + spokeWith(p) + "\nNK1|1||MTH^Mother^HL70063\n" + visit
               + order + observations(p) + "SPM|1|||BLD^Whole blood^HL70487\nZRS|1|Reviewed\n";
    if (type == "ORM^O01^ORM_O01")
        return header + person + visit + policy + "GT1|1\nAL1|1|DA|70618^Penicillin^RXNORM\n"
               + order + "DG1|1||E11.9^Type 2 diabetes mellitus^I10|||W\n" + observations(p);
    if (type == "SIU^S12^SIU_S12")
        return header + schedule + "TQ1|1\n" + person + visit + observations(p)
               + "DG1|1||I10^Essential hypertension^I10|||A\n"
               + "RGS|1\nAIS|1||45378^Colonoscopy^C4\nAIG|1|||ENDO^Endoscopy suite\n"
               + "AIL|1||ENDO^2^1^GOODHEALTH\nAIP|1||1173^Ramirez^Elena\n";
    if (type == "DFT^P03^DFT_P03")
        return header + "EVN|P03\n" + person + visit + order + observations(p)
               + "FT1|1|||20260105|20260105|CG|99213^Office visit^CPT\n"
               + "PR1|1||99213^Office visit^CPT\nDG1|1||I10^Essential hypertension^I10|||F\n"
               + insurance;
    qFatal("no skeleton of %s", type.c_str());
}

inline const std::vector<std::string>& types()
{
    static const std::vector<std::string> all = {"ADT^A01^ADT_A01", "ADT^A40^ADT_A39",
                                                 "ORU^R01^ORU_R01", "ORM^O01^ORM_O01",
                                                 "SIU^S12^SIU_S12", "DFT^P03^DFT_P03"};
    return all;
}

// A message of the type for the patient, every rule's field filled.
inline std::string message(const std::string& type, int number, int serial,
                           const std::vector<DeidRule>& rules)
{
    std::string out = segments(skeleton(type, patient(number), serial));
    for (const DeidRule& rule : rules)
        fill(out, rule, number);
    return out;
}

} // namespace corpus

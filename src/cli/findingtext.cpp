#include "findingtext.h"

#include "jsontext.h"
#include "output.h"

#include <charconv>

namespace {

// As a compiler colours its diagnostics: the place bold, the severity in
// its colour.
constexpr const char* Bold = "\x1b[1m";
constexpr const char* Red = "\x1b[1;31m";
constexpr const char* Magenta = "\x1b[1;35m";
constexpr const char* Plain = "\x1b[0m";

void appendNumber(std::string& out, std::size_t n)
{
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, written.ptr);
}

} // namespace

FindingText::FindingText(Form form, bool color)
    : form(form)
    , color(color)
{
}

void FindingText::file(const std::string& name)
{
    fileText.clear();
    if (form == Form::Json)
        appendJsonName(fileText, name);
    else
        appendOneLine(fileText, name);
}

void FindingText::append(std::string& out, std::size_t number,
                         const std::optional<std::string>& controlId, const Finding& finding)
{
    if (form == Form::Json)
        appendJson(out, number, controlId, finding);
    else
        appendLine(out, number, finding);
}

void FindingText::appendLine(std::string& out, std::size_t number, const Finding& finding) const
{
    const bool error = finding.severity == Finding::Severity::Error;
    if (color)
        out += Bold;
    out += fileText;
    if (number > 0) {
        out += ':';
        appendNumber(out, number);
    }
    out += ':';
    if (color)
        out += Plain;
    out += ' ';
    if (!finding.place.segment.empty()) {
        out += finding.place.path();
        out += ": ";
    }
    if (color)
        out += error ? Red : Magenta;
    out += severityName(finding.severity);
    out += ' ';
    appendNumber(out, std::size_t(finding.code));
    if (color)
        out += Plain;
    out += ": ";
    appendOneLine(out, finding.text);
    out += '\n';
}

void FindingText::appendJson(std::string& out, std::size_t number,
                             const std::optional<std::string>& controlId, const Finding& finding)
{
    out += "{\"code\":";
    appendNumber(out, std::size_t(finding.code));
    out += ",\"control_id\":";
    if (controlId)
        appendJsonString(out, *controlId);
    else
        out += "null";
    out += ",\"file\":";
    out += fileText;
    out += ",\"message\":";
    if (number > 0)
        appendNumber(out, number);
    else
        out += "null";
    out += ",\"path\":";
    if (finding.place.segment.empty())
        out += "null";
    else
        appendJsonString(out, finding.place.path());
    if (finding.profileLine > 0) {
        if (finding.profileFile != profileName || profileJson.empty()) {
            profileName = finding.profileFile;
            profileJson.clear();
            appendJsonName(profileJson, profileName);
        }
        out += ",\"profile\":";
        out += profileJson;
        out += ",\"profile_line\":";
        appendNumber(out, std::size_t(finding.profileLine));
    }
    out += ",\"severity\":\"";
    out += severityName(finding.severity);
    out += "\",\"text\":";
    appendJsonString(out, finding.text);
    out += "}\n";
}

#include "finding.h"

std::string FindingPlace::path() const
{
    if (segment.empty())
        return {};
    std::string out = segment;
    if (occurrence > 1)
        out += '[' + std::to_string(occurrence) + ']';
    if (field == 0)
        return out;
    out += '-' + std::to_string(field);
    // Repetition 0 is the whole field, 1 the first: both written bare.
    if (repetition > 1)
        out += '[' + std::to_string(repetition) + ']';
    if (component > 0)
        out += '.' + std::to_string(component);
    if (subcomponent > 0)
        out += '.' + std::to_string(subcomponent);
    return out;
}

const char* severityName(Finding::Severity severity)
{
    return severity == Finding::Severity::Error ? "error" : "warning";
}

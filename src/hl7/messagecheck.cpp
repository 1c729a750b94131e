#include "messagecheck.h"

#include <algorithm>

std::optional<MessageCheck> MessageCheck::make(const Definitions& definitions,
                                               ValidationOptions options,
                                               const std::vector<ProfileText>& profiles,
                                               Tolerance tolerance, std::string& problem,
                                               std::string* doubts)
{
    std::vector<Profile> read;
    read.reserve(profiles.size());
    std::string bad; // every bad line of every profile
    for (const ProfileText& text : profiles) {
        std::optional<Profile> profile = Profile::parse(text.text, text.name, problem, doubts);
        if (!profile) {
            bad += (bad.empty() ? "" : "\n") + problem;
            continue;
        }
        profile->addTables(options.tables);
        read.push_back(std::move(*profile));
    }
    problem = bad;
    if (!bad.empty())
        return std::nullopt;
    return MessageCheck(Validator(definitions, std::move(options)), std::move(read),
                        std::move(tolerance));
}

MessageCheck::MessageCheck(Validator validator, std::vector<Profile> profiles, Tolerance tolerance)
    : validator(std::move(validator))
    , profiles(std::move(profiles))
    , tolerance(std::move(tolerance))
{
}

ValidationBasis MessageCheck::check(const MessageView& message, const Utf8Converter* converter,
                                    std::vector<Finding>& found) const
{
    ValidationBasis basis = validator.check(message, converter, found);
    for (const Profile& profile : profiles)
        profile.check(message, converter, found);
    // Over the whole of found: what the caller held there already passes
    // again, and a finding that has passed the tolerance passes it as it is.
    tolerance.apply(found);
    return basis;
}

bool MessageCheck::invalid(const std::vector<Finding>& found, bool warningsAsErrors)
{
    return std::any_of(found.begin(), found.end(), [&](const Finding& finding) {
        return warningsAsErrors || finding.severity == Finding::Severity::Error;
    });
}

#include "checking.h"

#include "commandline.h"
#include "definitions.h"
#include "inputfiles.h"
#include "messagecheck.h"

#include <QRegularExpression>

CheckOptions::CheckOptions()
    : profile("profile",
              "Check the rules of the profile FILE too (may be given several times; each in "
              "turn, after the standard's).",
              "FILE")
    , allow("allow",
            "Leave out the findings of CODE (102) or at PATH (PID-8, OBX[*]-5; may be given "
            "several times).",
            "CODE|PATH")
    , warn("warn", "Make the findings of CODE or at PATH warnings (may be given several times).",
           "CODE|PATH")
    , hl7Version("hl7-version", "Validate as version V (2.5.1), whatever MSH-12 says.", "V")
    , strict("strict", "Z-segments only where the structure has them, and no more components "
                       "than a type has: errors, not allowed or warnings.")
{
}

void CheckOptions::addTo(OptionParser& parser) const
{
    parser.addOptions({profile, allow, warn, hl7Version, strict});
}

QString CheckOptions::read(const QCommandLineParser& parser, CheckChoice& choice) const
{
    for (const QString& name : parser.values(profile))
        choice.profiles.push_back(name.toStdString());
    std::string problem;
    for (const QString& text : parser.values(allow))
        if (!choice.tolerance.allow(text.toStdString(), problem))
            return "--allow '" + text + "': " + QString::fromStdString(problem);
    for (const QString& text : parser.values(warn))
        if (!choice.tolerance.warn(text.toStdString(), problem))
            return "--warn '" + text + "': " + QString::fromStdString(problem);
    if (parser.isSet(hl7Version)) {
        // A version of HL7 v2: one the definitions hold, or one before or
        // after them, validated as the nearest they hold.
        const QString version = parser.value(hl7Version);
        static const QRegularExpression form("^2\\.[0-9]+(\\.[0-9]+)?$");
        if (!form.match(version).hasMatch())
            return "--hl7-version takes a version of HL7 v2 (2.1 to 2.7.1, or a later one), "
                   "not '"
                   + version + "'";
        choice.validation.version = version.toStdString();
    }
    choice.validation.strict = parser.isSet(strict);
    return {};
}

QString CheckOptions::firstGiven(const QCommandLineParser& parser) const
{
    for (const QCommandLineOption* option : {&profile, &allow, &warn, &hl7Version, &strict})
        if (parser.isSet(*option))
            return "--" + option->names().first();
    return {};
}

std::shared_ptr<const MessageCheck> makeCheck(const CheckChoice& choice, std::string& problem)
{
    std::vector<ProfileText> profiles;
    for (const std::string& name : choice.profiles) {
        InputFile file(name);
        std::string text;
        if (!file.isOpen() || !file.readAll(text)) {
            problem = "--profile " + file.shownName() + ": " + file.problem();
            return nullptr;
        }
        profiles.push_back({name, std::move(text)});
    }
    std::optional<MessageCheck> made = MessageCheck::make(Definitions::builtIn(), choice.validation,
                                                          profiles, choice.tolerance, problem);
    if (!made)
        return nullptr;
    return std::make_shared<const MessageCheck>(std::move(*made));
}

// De-identification as a MessageEdit (deidedit.h): the message changed by the
// rules, then with --verify read again for what it was to lose.

#include "deidedit.h"

#include "message.h"

namespace {

class DeidentifyEdit : public MessageEdit {
public:
    explicit DeidentifyEdit(std::shared_ptr<DeidRun> run)
        : run(std::move(run))
    {
    }

    bool apply(std::string& message, const EditContext&, std::string& problem) const override
    {
        if (!run->deidentifier->apply(message, problem))
            return false;
        if (!run->verify)
            return true;
        const std::optional<MessageView> view = MessageView::read(message, problem);
        if (!view)
            return false;
        std::string path;
        if (run->deidentifier->clean(message, view->separators(), &path))
            return true;
        ++run->unverified;
        run->unverifiedPath = path;
        problem = "--verify: a value removed or replaced at " + path
                  + " still stands in the message; it is left out";
        return false;
    }

private:
    std::shared_ptr<DeidRun> run;
};

} // namespace

std::shared_ptr<const MessageEdit> makeDeidentifyEdit(std::shared_ptr<DeidRun> run)
{
    return std::make_shared<DeidentifyEdit>(std::move(run));
}

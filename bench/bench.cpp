// Obrantis's benchmarks. Each figure is measured against a baseline in the
// same run, on the same machine, so that the ratio holds on a shared and
// noisy machine where absolute times do not. Prints a table and exits
// non-zero when a target is missed.
//
//   obrantis_bench [FIGURE ...]   the figures named, or all of them

#include "errorbox.h"
#include "errors.h"
#include "figures.h"
#include "program.h"
#include "table.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <functional>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    setUpApplication(app);
    setErrorPresenter([](const std::string& message) {
        std::fprintf(stderr, "bench: error box: %s\n", message.c_str());
        std::exit(2);
    });
    const std::string folder = QCoreApplication::applicationDirPath().toStdString();

    const QStringList wanted = app.arguments().mid(1);
    const auto run = [&](const char* name, const std::function<void()>& figure) {
        if (wanted.isEmpty() || wanted.contains(name))
            figure();
    };
    run("framing", framing);
    run("send", sendLarge);
    run("stream", receiveStream);
    run("replies", manyReplies);
    run("roundtrip", roundTrips);
    run("startup", [&] { startUp(folder); });
    run("load", senderLoad);
    run("long", senderLongRun);
    run("tls", senderOverTls);
    run("listen", listenerLoad);
    run("connections", manyConnections);
    run("first", firstRoundTrips);
    run("inspect", inspectFields);
    run("diff", inspectDiff);
    run("library", inspectLibrary);
    run("rules", listenerRules);
    run("templates", senderTemplates);
    run("validate", validateFiles);
    run("edit", editFiles);
    return printTable() ? 0 : 1;
}

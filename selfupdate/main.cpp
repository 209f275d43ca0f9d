// sostra: replaces the station program with the newer one of the vendor's
// update server (and for kind 4 the catalogue and ROM database), then starts
// the station again.
#include "selfupdate/ui/Form1.h"
#include "settings/Settings.h"
#include "shell/Clock.h"
#include "shell/ui/QtDialogs.h"

#include <QApplication>

using namespace quarno;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quarno"));
    QtDialogs dialogs;

    const QString programFolder = QCoreApplication::applicationDirPath();
    QString error;
    const auto settings = Settings::load(programFolder, &error);
    if (!settings) {
        dialogs.show(error, {}, Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
        return 1;
    }
    SystemClock clock;
    Form1 form(programFolder, *settings, dialogs, clock);
    form.Carica();
    // The station starts us minimised, with focus.
    if (app.arguments().contains(QStringLiteral("--minimized")))
        form.showMinimized();
    else
        form.show();
    return app.exec();
}

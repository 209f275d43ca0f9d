// quarno: the dealer's station. Starts with the launcher; the search windows
// come and go from it.
#include "search/ui/FormRicerca.h"
#include "shell/Stazione.h"
#include "shell/ui/Form2.h"
#include "shell/ui/QtDialogs.h"

#include <QApplication>

using namespace quarno;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quarno"));
    app.setQuitOnLastWindowClosed(false);
    QtDialogs dialogs;

    const QString programFolder = QCoreApplication::applicationDirPath();
    QString error;
    auto settings = Settings::load(programFolder, &error);
    if (!settings) {
        dialogs.show(error, {}, Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
        return 1;
    }
    Stazione st(programFolder, *settings, dialogs);

    Form2 launcher(st);
    QObject::connect(&launcher, &Form2::chiuso, &app, &QCoreApplication::quit);
    auto apri = [&](FormRicerca::Variante variante) {
        auto* form = new FormRicerca(st, variante);
        form->setAttribute(Qt::WA_DeleteOnClose);
        // A window that cannot open its databases ends the program at once.
        form->fineProgramma = [&app] { app.exit(1); };
        QObject::connect(form, &FormRicerca::chiuso, &launcher, &QWidget::show);
        // Programming and the contact request are not part of this version
        // yet: say so instead of doing nothing.
        QObject::connect(form, &FormRicerca::programmaRichiesto, form, [&dialogs] {
            dialogs.show(QStringLiteral("La programmazione del telecomando non è disponibile in questa versione."),
                         {}, Dialogs::Buttons::Ok, Dialogs::Icon::Information);
        });
        QObject::connect(form, &FormRicerca::contattoRichiesto, form, [&dialogs] {
            dialogs.show(QStringLiteral("La richiesta di un modello mancante non è disponibile in questa versione."),
                         {}, Dialogs::Buttons::Ok, Dialogs::Icon::Information);
        });
        form->show();
        form->Carica();
    };
    launcher.apriRicerca1 = [&] { apri(FormRicerca::Variante::Form1); };
    launcher.apriRicerca3 = [&] { apri(FormRicerca::Variante::Form3); };

    launcher.show();
    launcher.Carica();
    return app.exec();
}

// quarno: the dealer's station. Starts with the launcher; the search windows
// come and go from it. The windows talk to the program through signals,
// connected here.
#include "builder/StrutturaRom.h"
#include "contact/ui/Form5.h"
#include "programmer/ProgrammatoreHid.h"
#include "search/ui/FormRicerca.h"
#include "shell/Stazione.h"
#include "shell/ui/Form2.h"
#include "shell/ui/QtDialogs.h"
#include "simulator/HidBackends.h"
#include "simulator/SimulatedBoardRemote.h"
#include "usbboard/SimulatedBoard.h"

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

    // The HID programmer: hidapi on real devices, the simulated one for
    // "hid" (which keeps the written remote beside the program).
    const auto hid = sim::hidBackendFor(*settings, programFolder);
    ProgrammatoreHid programmatore(*hid, HidReadTimeoutMs(*settings));
    st.programmatoreHid = &programmatore;
    st.presenza = &programmatore;

    // "board:ID" plugs a simulated board (with a simulated remote on board
    // 100) into a bus of its own; the search windows' board controls then run
    // on it instead of on libusb.
    const auto schedaSimulata = sim::schedaSimulataFor(*settings, st.clock, programFolder);
    usb::KitFactory kitScheda;
    if (schedaSimulata)
        kitScheda = schedaSimulata->bus->factory();

    // Until these parts of the station arrive, their buttons say so.
    auto nonDisponibile = [&dialogs](const QString& cosa) {
        dialogs.show(QStringLiteral("%1 non è disponibile in questa versione.").arg(cosa), {}, Dialogs::Buttons::Ok,
                     Dialogs::Icon::Information);
    };

    Form2 launcher(st);
    QObject::connect(&launcher, &Form2::chiuso, &app, &QCoreApplication::quit);
    QObject::connect(&launcher, &Form2::aggiornamentoRichiesto, &launcher,
                     [&] { nonDisponibile(QStringLiteral("L'aggiornamento del catalogo")); });
    auto apri = [&](FormRicerca::Variante variante) {
        auto* form = new FormRicerca(st, variante, nullptr, kitScheda);
        form->setAttribute(Qt::WA_DeleteOnClose);
        // A window that cannot open its databases ends the program at once.
        QObject::connect(form, &FormRicerca::fineProgramma, &app, [&app] { app.exit(1); });
        QObject::connect(form, &FormRicerca::chiuso, &launcher, &QWidget::show);
        QObject::connect(form, &FormRicerca::controllaStrutturaRom, form, [&st] { VerificaStrutturaRom(st); });
        QObject::connect(form, &FormRicerca::programmaRichiesto, form, &FormRicerca::Command6_Click);
        QObject::connect(form, &FormRicerca::contattoRichiesto, form,
                         [&st, form] { ApriForm5(st, form->MarcaNonTrovata(), form->ModelloNonTrovato()); });
        // Loaded before it is shown: a window that fails its load is never seen.
        if (form->Carica())
            form->show();
        else
            delete form;
    };
    QObject::connect(&launcher, &Form2::ricerca1Richiesta, &launcher, [&] { apri(FormRicerca::Variante::Form1); });
    QObject::connect(&launcher, &Form2::ricerca3Richiesta, &launcher, [&] { apri(FormRicerca::Variante::Form3); });

    launcher.Carica();
    launcher.show();
    return app.exec();
}

// quarno: the dealer's station. Starts with the launcher; the search windows
// come and go from it. The windows talk to the program through signals,
// connected here.
#include "builder/StrutturaRom.h"
#include "contact/ui/Form5.h"
#include "programmer/ProgrammatoreHid.h"
#include "search/ui/FormRicerca.h"
#include "selfupdate/Sostituzione.h"
#include "shell/Stazione.h"
#include "shell/ui/CentraForm.h"
#include "shell/ui/Form2.h"
#include "shell/ui/QtDialogs.h"
#include "simulator/HidBackends.h"
#include "simulator/SimulatedBoardRemote.h"
#include "update/Installazione.h"
#include "update/ui/Form4.h"
#include "usbboard/SimulatedBoard.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <functional>

using namespace quarno;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quarno"));
    app.setQuitOnLastWindowClosed(false);
    QtDialogs dialogs;

    const QString programFolder = QCoreApplication::applicationDirPath();
    // What a crash left in the middle of replacing the program or the data
    // files is finished or undone before anything is read.
    // A complete program swap is left to sostra, which may be waiting to see
    // this very station start.
    sostituzione::Ripristina(programFolder, false);
    installazione::Ripristina(percorsi::CartellaDati(programFolder));
    // The self-update program starts us minimised after a program update.
    const bool ridotta = app.arguments().contains(QStringLiteral("--minimized"));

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

    // The launcher loads anew each time it comes back from an update; the
    // search windows only hide it.
    std::function<void()> apriLauncher;
    apriLauncher = [&] {
        auto* launcher = new Form2(st);
        launcher->setAttribute(Qt::WA_DeleteOnClose);
        const auto fine = QObject::connect(launcher, &Form2::chiuso, &app, &QCoreApplication::quit);

        auto apri = [&st, &app, &kitScheda, launcher](FormRicerca::Variante variante) {
            auto* form = new FormRicerca(st, variante, nullptr, kitScheda);
            form->setAttribute(Qt::WA_DeleteOnClose);
            // A window that cannot open its databases ends the program at once.
            QObject::connect(form, &FormRicerca::fineProgramma, &app, [&app] { app.exit(1); });
            QObject::connect(form, &FormRicerca::chiuso, launcher, &QWidget::show);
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
        QObject::connect(launcher, &Form2::ricerca1Richiesta, launcher, [=] { apri(FormRicerca::Variante::Form1); });
        QObject::connect(launcher, &Form2::ricerca3Richiesta, launcher, [=] { apri(FormRicerca::Variante::Form3); });

        QObject::connect(launcher, &Form2::aggiornamentoRichiesto, launcher,
                         [&, launcher, fine](const QString& data, int lingua) {
                             auto* form = new Form4(st);
                             form->setAttribute(Qt::WA_DeleteOnClose);
                             QObject::connect(form, &Form4::tornaAlLauncher, &app,
                                              [&] { QTimer::singleShot(0, &app, apriLauncher); });
                             // exit, not quit: quit first asks every window to close, and the
                             // update window refuses while its procedure is still on the stack.
                             QObject::connect(form, &Form4::passaggioSostra, &app, [&app] { app.exit(0); });
                             QObject::connect(form, &Form4::chiuso, &app, &QCoreApplication::quit);
                             // Loaded while DbStazione is still open: it reads its retry caption.
                             form->Carica();
                             form->show();
                             CentraForm(form);
                             form->Text1->setText(data);
                             form->Text2->setText(lingua >= 0 ? QString::number(lingua) : QString());
                             // Unloading the launcher must not end the program now.
                             QObject::disconnect(fine);
                             launcher->close();
                             st.DbStazione.reset();
                         });

        launcher->Carica();
        launcher->show();
    };
    apriLauncher();
    if (ridotta)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->showMinimized();
    return app.exec();
}

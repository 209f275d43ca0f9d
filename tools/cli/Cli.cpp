/*
 * Turns one command line into one of the station's procedures and runs it without a window: rows
 * and progress go to standard output, messages to standard error, and the result is an Uscita exit
 * code. Esegui parses the arguments with leggiOpzioni into an Opzioni, then dispatches on its
 * command. Catalogue, build and program commands go through conStazione, which loads the settings,
 * builds a Stazione whose message boxes are printed by DialogsTesto, and opens the search
 * databases before handing the station over. Build and program share Selezione and Compila, and
 * both call PulisciCartelle on the data folder afterwards; build skips that with --keep. Contact,
 * update and selfupdate load only the settings, and update then builds its own Stazione.
 */
#include "Cli.h"

#include "builder/Compilazione.h"
#include "builder/ImmagineS19.h"
#include "contact/Contatto.h"
#include "ftpclient/LineProgressView.h"
#include "ftpclient/Update.h"
#include "programmer/CanaleScheda.h"
#include "programmer/ProgrammaAvr.h"
#include "programmer/ProgrammatoreHid.h"
#include "search/Catalogo.h"
#include "search/Ricerca.h"
#include "search/Selezione.h"
#include "selfupdate/AggiornamentoProgramma.h"
#include "shell/Avvio.h"
#include "shell/Stazione.h"
#include "shell/Testi.h"
#include "simulator/HidBackends.h"
#include "simulator/RemoteDump.h"
#include "simulator/SimulatedBoardRemote.h"
#include "simulator/SimulatedHidProgrammer.h"
#include "update/Aggiornamento.h"
#include "usbboard/CtlUsb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>
#include <functional>
#include <optional>

namespace quarno::cli {

namespace {

// Message boxes become lines on standard error.
class DialogsTesto : public Dialogs {
public:
    explicit DialogsTesto(QTextStream& err) : m_err(err) {}
    // Every message box is answered without asking: a yes/no question gets No, so any confirmation
    // is declined, and every other button set gets Ok. Title and icon are ignored.
    Answer show(const QString& text, const QString&, Buttons buttons, Icon) override
    {
        // Windows line ends become single line feeds, so no carriage return reaches the terminal.
        m_err << QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) << Qt::endl;
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }

private:
    // Held by reference, so the stream must outlive the dialogs object.
    QTextStream& m_err;
};

// Printed after any usage error, alone or under a one-line reason.
const char* const kUso =
    "usage: quarno-cli search --folder PROGRAM_FOLDER (--brand TEXT | --brand-id 0) --type TYPE_ID "
    "[--model TEXT]\n"
    "       quarno-cli types --folder PROGRAM_FOLDER\n"
    "       quarno-cli brands --folder PROGRAM_FOLDER\n"
    "       quarno-cli build --folder PROGRAM_FOLDER [--slot CODE]... [--keep]\n"
    "       quarno-cli contact --folder PROGRAM_FOLDER --brand B --model M [--phone P] [--notes N]\n"
    "       quarno-cli program --folder PROGRAM_FOLDER [--slot CODE]... [--simulate hid|board:ID] "
    "[--save-remote FILE]\n"
    "       quarno-cli update --folder PROGRAM_FOLDER\n"
    "       quarno-cli selfupdate --folder PROGRAM_FOLDER";

enum class Comando { Cerca, Tipi, Marche, Compila, Contatto, Programma, Aggiorna, AggiornaProgramma };

// Filled by leggiOpzioni. Which fields are read depends on comando, and leggiOpzioni accepts an
// option only for the commands that use it.
struct Opzioni {
    Comando comando = Comando::Cerca;
    QString folder;
    std::optional<QString> brand;
    // Either brandId or brand may be given, never both; leggiOpzioni rejects the pair.
    std::optional<qint64> brandId;
    std::optional<qint64> type;
    QString model;
    QStringList slot; // build: the codes of slots 0, 1, 2; empty leaves a slot free
    bool keep = false;
    QString phone, notes; // contact
    // True once --model appears, even with empty text. Contact needs it because model alone cannot
    // tell "not given" from "given empty".
    bool modelDato = false;
    std::optional<QString> simulate; // program
    QString saveRemote;
};

// Returns nullopt after writing the reason to err; the caller only maps that to Uso. The first
// argument picks the command, and every later argument is an option, each consuming the argument
// after it except --keep.
std::optional<Opzioni> leggiOpzioni(const QStringList& args, QTextStream& err)
{
    auto uso = [&](const QString& why) {
        if (!why.isEmpty())
            err << "quarno-cli: " << why << "\n";
        err << kUso << Qt::endl;
        // nullopt converts to an empty std::optional<Opzioni> at each `return uso(...)`.
        return std::nullopt;
    };
    Opzioni o;
    // With no arguments value(0) is empty, matches no command and gives the bare usage text.
    const QString comando = args.value(0);
    if (comando == QLatin1String("search"))
        o.comando = Comando::Cerca;
    else if (comando == QLatin1String("types"))
        o.comando = Comando::Tipi;
    else if (comando == QLatin1String("brands"))
        o.comando = Comando::Marche;
    else if (comando == QLatin1String("build"))
        o.comando = Comando::Compila;
    else if (comando == QLatin1String("contact"))
        o.comando = Comando::Contatto;
    else if (comando == QLatin1String("program"))
        o.comando = Comando::Programma;
    else if (comando == QLatin1String("update"))
        o.comando = Comando::Aggiorna;
    else if (comando == QLatin1String("selfupdate"))
        o.comando = Comando::AggiornaProgramma;
    else
        return uso({});
    const bool cerca = o.comando == Comando::Cerca;
    const bool programma = o.comando == Comando::Programma;
    // Program builds before writing, so it accepts --slot as build does.
    const bool compila = o.comando == Comando::Compila || programma;
    const bool contatto = o.comando == Comando::Contatto;

    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Checked before the value test, so a trailing --keep is accepted for build. For any other
        // command --keep is treated as an option that needs a value.
        if (o.comando == Comando::Compila && a == QLatin1String("--keep")) {
            o.keep = true;
            continue;
        }
        // Every other option needs a following argument; for example "search --folder" ends with
        // "--folder needs a value".
        if (i + 1 >= args.size())
            return uso(a + QStringLiteral(" needs a value"));
        // The pre-increment consumes the value, so the loop does not read it again as an option.
        const QString v = args[++i];
        bool ok = true;
        // --folder is taken for every command. A repeated option overwrites the earlier value,
        // except --slot, which appends.
        if (a == QLatin1String("--folder"))
            o.folder = v;
        else if ((cerca || contatto) && a == QLatin1String("--brand"))
            o.brand = v;
        else if (cerca && a == QLatin1String("--brand-id"))
            o.brandId = v.toLongLong(&ok);
        else if (cerca && a == QLatin1String("--type"))
            o.type = v.toLongLong(&ok);
        else if ((cerca || contatto) && a == QLatin1String("--model"))
            o.model = v, o.modelDato = true;
        else if (programma && a == QLatin1String("--simulate"))
            o.simulate = v;
        else if (programma && a == QLatin1String("--save-remote"))
            o.saveRemote = v;
        else if (contatto && a == QLatin1String("--phone"))
            o.phone = v;
        else if (contatto && a == QLatin1String("--notes"))
            o.notes = v;
        else if (compila && a == QLatin1String("--slot") && o.slot.size() < ModelSelection::kSlot)
            o.slot << v;
        else if (compila && a == QLatin1String("--slot"))
            return uso(QStringLiteral("a remote has %1 slots").arg(ModelSelection::kSlot));
        else
            return uso(QStringLiteral("unknown option %1 for %2").arg(a, comando));
        // ok turns false only in the two toLongLong conversions; "--type abc" gives `--type takes
        // a whole number, not "abc"`.
        if (!ok) {
            err << "quarno-cli: " << a << " takes a whole number, not \"" << v << "\"" << Qt::endl;
            return std::nullopt;
        }
    }
    // Every command needs --folder. Search may omit both brand options; the search itself then
    // decides whether to prompt.
    if (o.folder.isEmpty() || (o.brand && o.brandId))
        return uso({});
    // Counted in QString units, so a model of 256 characters is rejected.
    if (o.model.size() > kMaxModello)
        return uso(QStringLiteral("--model takes at most %1 characters, as the search window").arg(kMaxModello));
    // The doubled-separator test is for the station's own path; a folder typed
    // with a trailing or doubled '/' is the same folder.
    o.folder = QDir::cleanPath(QDir(o.folder).absolutePath());
    return o;
}

// Opens the settings and the databases as the search window does and runs
// fare on the station.
int conStazione(const Opzioni& o, QTextStream& err, const std::function<int(Stazione&)>& fare)
{
    // Returns Database when the settings or the search databases cannot be opened. Only the
    // settings failure prints a reason here.
    QString why;
    auto settings = Settings::load(o.folder, &why);
    if (!settings) {
        err << why << Qt::endl;
        return Database;
    }
    DialogsTesto dialogs(err);
    Stazione st(o.folder, *settings, dialogs);
    // fare runs only after this call succeeds.
    if (!ApriDatabaseRicerca(st, st.dataFolder(), true))
        return Database;
    return fare(st);
}

// The same, running fare on the catalogue; fare gets the catalogue's path for
// its messages.
int conCatalogo(const Opzioni& o, QTextStream& err, const std::function<int(db::Connection&, const QString&)>& fare)
{
    // DbCatalogo is dereferenced only after ApriDatabaseRicerca has succeeded in conStazione.
    return conStazione(o, err,
                       [&](Stazione& st) { return fare(*st.DbCatalogo, percorsi::FileCatalogo(st.dataFolder())); });
}

// what carries its own trailing ": ", and why is appended to it. For example "x.db", "type list:
// ", "no such table" prints "quarno-cli: x.db: type list: no such table". The result is always
// Errore.
int errore(QTextStream& err, const QString& file, const QString& what, const QString& why)
{
    err << "quarno-cli: " << file << ": " << what << why << Qt::endl;
    return Errore;
}

// Serves both types and brands: one line per item, the numeric id, a tab, then the text escaped by
// CampoTsv.
int elenco(const Opzioni& o, QTextStream& out, QTextStream& err)
{
    const bool marche = o.comando == Comando::Marche;
    return conCatalogo(o, err, [&](db::Connection& db, const QString& file) {
        const auto voci = marche ? ListaMarche(db) : ListaTipi(db);
        if (!voci)
            return errore(err, file, marche ? QStringLiteral("brand list: ") : QStringLiteral("type list: "),
                          db.lastError());
        for (const VoceLista& v : *voci)
            out << v.id << '\t' << CampoTsv(v.testo) << '\n';
        // Cast so every return in the lambda has type int, matching errore.
        return int(Ok);
    });
}

// Turns the options into the search window's choices, runs the search and prints each row as seven
// tab-separated escaped fields.
int cerca(const Opzioni& o, QTextStream& out, QTextStream& err)
{
    return conCatalogo(o, err, [&](db::Connection& db, const QString& file) {
        InputRicerca in;
        in.modello = o.model;
        // The brand and type are chosen from the lists, as in the window; a
        // list that cannot be read is a damaged catalogue, not a missing choice.
        const auto marche = ListaMarche(db);
        if (!marche)
            return errore(err, file, QStringLiteral("brand list: "), db.lastError());
        for (const VoceLista& v : *marche) {
            // The brand matches its text case-insensitively, otherwise its id; the first match
            // wins. With no match marcaScelta stays false, as if no brand had been picked.
            const bool scelta =
                o.brand ? v.testo.compare(*o.brand, Qt::CaseInsensitive) == 0 : (o.brandId && v.id == *o.brandId);
            if (scelta) {
                in.marcaScelta = true;
                in.idMarca = v.id;
                in.testoMarca = v.testo;
                break;
            }
        }
        const auto tipi = ListaTipi(db);
        if (!tipi)
            return errore(err, file, QStringLiteral("type list: "), db.lastError());
        for (const VoceLista& v : *tipi) {
            // An unknown --type id likewise leaves tipoScelto false.
            if (o.type && v.id == *o.type) {
                in.tipoScelto = true;
                in.idTipo = v.id;
                break;
            }
        }

        const EsitoRicerca esito = EseguiRicerca(db, in);
        // Richiesta prints the window's prompt caption in the catalogue's language, falling back
        // to 0 when the language cannot be read, and exits with 2.
        switch (esito.tipo) {
        case EsitoRicerca::Tipo::Richiesta:
            err << Didascalia(db, LeggiLingua(db).value_or(0), esito.chiave, esito.spazioNomi) << Qt::endl;
            return int(Richiesta);
        case EsitoRicerca::Tipo::NessunRecord: err << kNoRecord << Qt::endl; return int(NessunRecord);
        case EsitoRicerca::Tipo::Errore: return errore(err, file, QString(), esito.errore);
        case EsitoRicerca::Tipo::Righe: break;
        }
        const QChar tab = QLatin1Char('\t');
        for (const RigaRisultato& r : esito.righe)
            out << CampoTsv(r.marca) << tab << CampoTsv(r.modello) << tab << CampoTsv(r.tipo) << tab
                << CampoTsv(r.codiceIR) << tab << CampoTsv(r.codUniv) << tab << CampoTsv(r.codUnivNew) << tab
                << CampoTsv(r.quarno) << '\n';
        return int(Ok);
    });
}

// Builds the image of the given slots as the programming button does, then
// tells how much it holds.
// The slots of --slot: up to three codes, an empty one leaves its slot free.
ModelSelection Selezione(const Opzioni& o)
{
    // Starts from an emptied selection, so slots after the given codes stay as Svuota leaves them.
    // For example "--slot A --slot ''" makes slot 0 hold A as occupied and leaves slot 1 free.
    ModelSelection sel;
    sel.Svuota();
    for (int i = 0; i < o.slot.size(); ++i) {
        // Converted to std::size_t to index code and occupied.
        const auto k = static_cast<std::size_t>(i);
        sel.code[k] = o.slot[i];
        sel.occupied[k] = o.slot[i].isEmpty() ? 0 : ModelSelection::kOccupato;
    }
    return sel;
}

// Builds as the programming button does; on failure tells why.
bool Compila(Stazione& st, const ModelSelection& sel, QTextStream& err)
{
    // On failure an empty message is replaced by a fixed line, and Windows line ends are
    // normalised as in DialogsTesto.
    QString messaggio;
    if (CompilaTelecomando(st, sel, st.dataFolder(), messaggio))
        return true;
    err << (messaggio.isEmpty() ? QStringLiteral("quarno-cli: the build failed and gave no reason")
                                : QString(messaggio).replace(QStringLiteral("\r\n"), QStringLiteral("\n")))
        << Qt::endl;
    return false;
}

// Reads back the built image, Default.a90 in the roms folder. Two S1 records of 16 and 8 data
// bytes print "…/Default.a90: 2 S1 records, 24 bytes".
int compila(const Opzioni& o, QTextStream& out, QTextStream& err)
{
    return conStazione(o, err, [&](Stazione& st) {
        const QString dati = st.dataFolder();
        int codice = Ok;
        if (!Compila(st, Selezione(o), err)) {
            codice = CompilazioneFallita;
        } else {
            const QString immagine = percorsi::CartellaRoms(dati) + QStringLiteral("/Default.a90");
            QString why;
            const auto record = LeggiImmagine(immagine, &why);
            if (!record) {
                err << "quarno-cli: " << why << Qt::endl;
                codice = CompilazioneFallita;
            } else {
                qsizetype byte = 0;
                for (const RecordS1& r : *record)
                    byte += r.dati.size();
                out << immagine << ": " << record->size() << " S1 records, " << byte << " bytes\n";
            }
        }
        // Runs after both success and failure, unless --keep was given.
        if (!o.keep)
            PulisciCartelle(dati);
        return codice;
    });
}

// The message of a programming result, as the window shows it.
QString TestoEsito(int codice)
{
    // Maps a programming result to a text id of CaricaTesto and appends the code, for example
    // kConnessioneFallita gives text 417 followed by " (code)". Any other code prints as the bare
    // number.
    int testo = 0;
    if (codice == kImmagineMancante)
        testo = 418;
    else if (codice == kConnessioneFallita)
        testo = 417;
    else if (codice >= kAbilitazione1Fallita && codice <= kAbilitazione3Fallita)
        testo = 419;
    else if (codice == kVerificaFallita || codice == kFuseFallite)
        testo = 420;
    else if (codice == kProgrammazioneRiuscita)
        testo = 421;
    return testo ? CaricaTesto(testo) + QStringLiteral(" (%1)").arg(codice) : QString::number(codice);
}

// Builds the slots and writes the image through the HID programmer, real or
// simulated, in real time, as the programming button does.
int programma(const Opzioni& o, QTextStream& out, QTextStream& err)
{
    return conStazione(o, err, [&](Stazione& st) {
        // --simulate overrides the loaded simulate setting for this run.
        if (o.simulate)
            st.settings.simulate = *o.simulate;
        const auto scheda = sim::schedaSimulataFor(st.settings, st.clock, QString());
        // A non-empty simulate value is accepted only as "hid" or as something schedaSimulataFor
        // turns into a board; anything else exits with Uso before building.
        if (!st.settings.simulate.isEmpty() && st.settings.simulate != QLatin1String("hid") && !scheda) {
            err << "quarno-cli: --simulate takes hid or board:ID" << Qt::endl;
            return int(Uso);
        }
        const QString dati = st.dataFolder();
        // The image is built before any device is touched; on failure the folders are cleared and
        // nothing is written.
        if (!Compila(st, Selezione(o), err)) {
            PulisciCartelle(dati);
            return int(CompilazioneFallita);
        }
        if (scheda) {
            // The board as the window finds it: attached once the control's
            // session has taken the kit's notice of it.
            if (!o.saveRemote.isEmpty() && scheda->remote)
                scheda->remote->saveRemoteTo(o.saveRemote, o.saveRemote + QStringLiteral(".txt"));
            // Simulated-board path: the USB control is created on the simulated bus's factory and
            // must stay alive until Termina below.
            CtlUsb ctl(scheda->bus->factory());
            qint32 driver = 0;
            ctl.Initialize(driver);
            QElapsedTimer attesa;
            attesa.start();
            // Waits at most 2000 ms, processing events in slices of up to 50 ms so the control can
            // notice the board, and stops as soon as StatoConnessione is true.
            while (!ctl.StatoConnessione() && attesa.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            // Stays 0 when no connection was made or the product id is unknown: then nothing is
            // printed on out, and the exit code is CompilazioneFallita.
            int codice = 0;
            // The product id picks the procedure: ProgrammaAvr through the board channel,
            // kImmagineMancante, or none.
            const quint16 prodotto = CtlUsb::IdProdotto();
            if (!ctl.StatoConnessione()) {
                err << CaricaTesto(406) << Qt::endl;
            } else if (prodotto == 100) {
                CanaleScheda canale(ctl);
                ContestoAvr contesto{canale, st.clock, {}};
                QString motivo;
                codice = ProgrammaAvr(percorsi::CartellaRoms(dati) + QStringLiteral("/Default.a90"), contesto, &motivo);
                if (!motivo.isEmpty())
                    err << motivo << Qt::endl;
            } else if (prodotto <= 2) {
                // The station never makes the image files of these boards.
                codice = kImmagineMancante;
            } else {
                err << "quarno-cli: no procedure for a board of product id " << prodotto << Qt::endl;
            }
            // Termina and PulisciCartelle run on every branch of the board path.
            ctl.Termina(driver);
            PulisciCartelle(dati);
            if (codice != 0)
                out << codice << '\t' << TestoEsito(codice) << '\n';
            return codice == kProgrammazioneRiuscita ? int(Ok) : int(CompilazioneFallita);
        }
        // HID path, taken when no simulated board was made: the simulated programmer for "hid",
        // otherwise whatever hidBackendFor returns for the settings.
        std::unique_ptr<HidBackend> backend;
        sim::SimulatedHidProgrammer* simulato = nullptr;
        // simulato is a non-owning pointer kept for reading the chip afterwards; it stays valid
        // while backend owns the object.
        if (st.settings.simulate == QLatin1String("hid")) {
            auto s = std::make_unique<sim::SimulatedHidProgrammer>();
            simulato = s.get();
            backend = std::move(s);
        } else {
            backend = sim::hidBackendFor(st.settings, st.programFolder);
        }
        ProgrammatoreHid programmatore(*backend, HidReadTimeoutMs(st.settings));
        int codice = 0;
        QString motivo;
        // An absent programmer prints text 406, clears the folders and stops before ProgrammaAvr.
        if (!programmatore.ProgrammatoreHidPresente()) {
            err << CaricaTesto(406) << Qt::endl;
            PulisciCartelle(dati);
            return int(CompilazioneFallita);
        }
        CanaleHid canale(programmatore);
        ContestoAvr contesto{canale, st.clock, {}};
        codice = ProgrammaAvr(percorsi::CartellaRoms(dati) + QStringLiteral("/Default.a90"), contesto, &motivo);
        PulisciCartelle(dati);
        // On this path the code is printed even when it is 0.
        out << codice << '\t' << TestoEsito(codice) << '\n';
        if (!motivo.isEmpty())
            err << motivo << Qt::endl;
        // --save-remote is honoured here only with the "hid" simulator, since only that gives a
        // chip to dump.
        if (simulato && !o.saveRemote.isEmpty()) {
            QString why;
            if (!sim::saveRemote(simulato->chip(), o.saveRemote, o.saveRemote + QStringLiteral(".txt"), &why)) {
                err << "quarno-cli: " << why << Qt::endl;
                return int(ContattoNonInviato);
            }
        }
        return codice == kProgrammazioneRiuscita ? int(Ok) : int(CompilazioneFallita);
    });
}

// Mails the request for a missing model, as the contact window does.
int contatto(const Opzioni& o, QTextStream& out, QTextStream& err)
{
    // Needs --brand and --model, though the model text may be empty. The comma expression prints
    // the usage, then returns Uso.
    if (!o.brand || !o.modelDato)
        return err << kUso << Qt::endl, int(Uso);
    const RichiestaContatto r{*o.brand, o.model, o.phone, o.notes};
    // ValidaRichiesta yields a message when the request lacks a required field; the request is
    // then not sent.
    if (const auto manca = ValidaRichiesta(r)) {
        err << *manca << Qt::endl;
        return ContattoIncompleto;
    }
    QString why;
    // Only the settings are needed, for the mail account and the request address.
    const auto settings = Settings::load(o.folder, &why);
    if (!settings) {
        err << why << Qt::endl;
        return ContattoNonInviato;
    }
    SystemClock orologio;
    const EsitoMail esito = InviaMail(*settings, IndirizzoRichieste(settings->requestMailAddress), kOggettoRichiesta,
                                      CorpoRichiesta(r), orologio.now());
    switch (esito.tipo) {
    case EsitoMail::Tipo::Inviata: out << "sent\n"; return Ok;
    case EsitoMail::Tipo::NessunAccount: err << kNessunAccount << Qt::endl; return ContattoSenzaAccount;
    case EsitoMail::Tipo::Errore: err << esito.errore << Qt::endl; return ContattoNonInviato;
    }
    // Reached only for a result outside the three cases handled above.
    return ContattoNonInviato;
}

// The catalogue update as the update window runs it, with the progress as
// lines on standard output.
int aggiorna(const Opzioni& o, QTextStream& out, QTextStream& err)
{
    // Reads the catalogue's date and language, runs RunUpdate and turns its result into an exit
    // code and a message.
    QString why;
    const auto settings = Settings::load(o.folder, &why);
    if (!settings) {
        err << why << Qt::endl;
        return AggiornamentoFallito;
    }
    // The date and language as the launcher hands them over, after its load
    // has stored the date of the last descriptor; a catalogue that does not
    // open gives neither, and the update then repairs it.
    DialogsTesto dialogs(err);
    Stazione st(o.folder, *settings, dialogs);
    QString data;
    std::optional<int> lingua;
    // Opens the station database only if the catalogue file exists. If it does not open, data
    // stays empty and lingua unset, and both are passed on that way.
    if (EsisteFile(percorsi::FileCatalogo(st.dataFolder())) && ApriDatabase(st, st.dataFolder())) {
        LeggiImpostazioni(st);
        data = LeggiDataCatalogo(*st.DbStazione).value_or(QString());
        lingua = LeggiLingua(*st.DbStazione);
        // Closed before the update runs.
        st.DbStazione.reset();
    }
    // Each progress line is flushed at once with Qt::endl, so a script sees the progress as it
    // happens.
    ftp::LineProgressView righe([&out](const QString& riga) { out << riga << Qt::endl; });
    Aggiornamento aggiornamento(o.folder, *settings, righe, {});
    const EsitoAggiornamento esito = aggiornamento.RunUpdate(data, lingua);
    using Tipo = EsitoAggiornamento::Tipo;
    switch (esito.tipo) {
    case Tipo::Installato:
        out << "Aggiornamento Completato - Updated\n";
        // As the launcher does when it comes back.
        if (ApriDatabase(st, st.dataFolder()))
            LeggiImpostazioni(st);
        return Ok;
    case Tipo::NessunAggiornamento: out << "Nessun aggiornamento presente\n"; return AggiornamentoNessuno;
    case Tipo::ConnessioneFallita: err << "Connessione fallita!" << Qt::endl; return AggiornamentoFallito;
    case Tipo::Fallito: err << esito.errore << Qt::endl; return AggiornamentoFallito;
    // The update needs the self-update program: a note on out and exit code AggiornamentoSostra
    // (3).
    case Tipo::PassaggioSostra:
        out << "update kind " << esito.kind << ": the self-update program must replace the station program\n";
        return AggiornamentoSostra;
    case Tipo::TipoSconosciuto:
        err << "Tipo di aggiornamento " << esito.kind << " sconosciuto: nulla è stato cambiato." << Qt::endl;
        return AggiornamentoFallito;
    }
    return AggiornamentoFallito;
}

// The self-update program's procedure, as sostra runs it, without a window.
int aggiornaProgramma(const Opzioni& o, QTextStream& out, QTextStream& err)
{
    // Runs RunSelfUpdate with the settings, a line progress view and the system clock, and maps
    // its result to a Sostra exit code.
    QString why;
    const auto settings = Settings::load(o.folder, &why);
    if (!settings) {
        err << why << Qt::endl;
        return SostraFallito;
    }
    ftp::LineProgressView righe([&out](const QString& riga) { out << riga << Qt::endl; });
    SystemClock orologio;
    // The callback prints the completion line only when it is called with kind 4.
    AggiornamentoProgramma aggiornamento(o.folder, *settings, righe, orologio, [&out](int kind) {
        if (kind == 4)
            out << "Aggiornamento Completato - Updated" << Qt::endl;
    });
    const EsitoSostra esito = aggiornamento.RunSelfUpdate();
    using Tipo = EsitoSostra::Tipo;
    switch (esito.tipo) {
    case Tipo::Sostituito: out << "the station program was replaced and started\n"; return Ok;
    case Tipo::NienteDaFare:
        out << "update kind " << esito.kind << ": nothing for the self-update program\n";
        return SostraNienteDaFare;
    case Tipo::ConnessioneFallita: err << "Connessione fallita!" << Qt::endl; return SostraFallito;
    case Tipo::Fallito: err << esito.errore << Qt::endl; return SostraFallito;
    }
    return SostraFallito;
}

} // namespace

// For example "a<tab>b" becomes a\tb, with a literal backslash and t, and a single backslash
// becomes two.
QString CampoTsv(const QString& text)
{
    // Backslashes first, so the ones added for the others stay single.
    return QString(text)
        .replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\t'), QLatin1String("\\t"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

// Usage errors end at once with Uso. Otherwise the command's code is returned, unless out failed.
int Esegui(const QStringList& args, QTextStream& out, QTextStream& err)
{
    auto o = leggiOpzioni(args, err);
    if (!o)
        return Uso;
    int code = Ok;
    switch (o->comando) {
    case Comando::Cerca: code = cerca(*o, out, err); break;
    case Comando::Tipi:
    case Comando::Marche: code = elenco(*o, out, err); break;
    case Comando::Compila: code = compila(*o, out, err); break;
    case Comando::Contatto: code = contatto(*o, out, err); break;
    case Comando::Programma: code = programma(*o, out, err); break;
    case Comando::Aggiorna: code = aggiorna(*o, out, err); break;
    case Comando::AggiornaProgramma: code = aggiornaProgramma(*o, out, err); break;
    }
    // Flushed first, so the status check below covers every row the command wrote.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        err << "quarno-cli: the output cannot be written" << Qt::endl;
        return Scrittura;
    }
    return code;
}

} // namespace quarno::cli

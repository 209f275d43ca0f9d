// quarno-bench: times the catalogue search on generated catalogues of
// 100,000 and 1,000,000 models, beside a plain SQLite LIKE scan of the same
// rows, and the filling of the result list; then LIKE on hostile inputs (a
// long model text against long values, a pattern of nothing but '[').
// Then a firmware build of three demo codes on the demo station, whole and
// without the two toolchain processes (the station's own share), and a full
// 2048-byte image written through the simulated HID programmer with the
// procedure's real waits. Last, a 200 MB download from a local pyftpdlib
// server through the FTP client drawing its progress box, beside curl
// fetching the same file from the same server.
// Not a test: it prints figures.
//
//   quarno-bench [--sizes 100000,1000000] [--runs 5] [--folder DIR] [--hostile-only] [--build-only]
//                [--program-only] [--fetch-only]

#include "builder/Compilatore.h"
#include "builder/Compilazione.h"
#include "builder/ImmagineS19.h"
#include "builder/Puntatori.h"
#include "demo/DemoStation.h"
#include "ftpclient/Update.h"
#include "ftpclient/ui/FloodView.h"
#include "programmer/ProgrammaAvr.h"
#include "programmer/ProgrammatoreHid.h"
#include "search/Catalogo.h"
#include "search/Ricerca.h"
#include "search/Selezione.h"
#include "search/ui/ListaRisultati.h"
#include "shell/Avvio.h"
#include "shell/Database.h"
#include "shell/Stazione.h"
#include "simulator/SimulatedHidProgrammer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

using namespace quarno;

namespace {

// The same key is used to create, scan and reopen each generated catalogue.
const char* const kKey = "benchbenchbench";

// A brand's IDM in the generated rows is its index plus one, and input() undoes this. For example,
// 33 is kBrands[32], "SONY".
const char* const kBrands[] = {"AIWA",     "AKAI",      "BEKO",     "BLAUPUNKT", "BRANDT",  "CGE",        "DAEWOO",
                               "FERGUSON", "FINLUX",    "FUNAI",    "GOLDSTAR",  "GRUNDIG", "HITACHI",    "HUMAX",
                               "JVC",      "LG",        "LOEWE",    "MAGNAVOX",  "MARANTZ", "MITSUBISHI", "NOKIA",
                               "ORION",    "PANASONIC", "PHILIPS",  "PIONEER",   "SABA",    "SALORA",     "SAMSUNG",
                               "SANYO",    "SCHNEIDER", "SELECO",   "SHARP",     "SONY",    "TECHNICS",   "TELEFUNKEN",
                               "THOMSON",  "TOSHIBA",   "D'ANDREA", "VESTEL",    "YAMAHA"};
constexpr int kBrandCount = sizeof(kBrands) / sizeof(kBrands[0]);
// generate picks among these seven with rng() % 7, so a type not listed here never appears in the
// generated rows.
const int kTypes[] = {1, 2, 3, 4, 5, 9, 10};

// Prints the SQLite error message, or "?" when there is none, frees it, and returns false.
bool exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "quarno-bench: %s\n", err ? err : "?");
        sqlite3_free(err);
        return false;
    }
    return true;
}

// A catalogue of rows models over kBrands; brands interleaved so that stored
// order is not brand order.
bool generate(const QString& path, int rows)
{
    // Any catalogue left by an earlier run is removed, so the rows are always freshly generated.
    QFile::remove(path);
    auto opened = db::Connection::open(path, false, kKey, true);
    if (!opened.connection)
        return false;
    db::Connection& conn = *opened.connection;
    QFile schema(QStringLiteral(QUARNO_DEMO_DIR "/catalogue/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly) || !conn.Execute(QString::fromUtf8(schema.readAll())))
        return false;
    sqlite3* db = conn.handle();
    // All inserts go in one transaction, which is committed at the end.
    exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO defn (IDM, IDT, Marca, Modello1, Modello_SenzaSpazi, Tipo, Codice_IR, "
                       "Codice_Universale, PROUNO, Corvin_5x1, Master) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &st, nullptr);
    // A fixed seed makes every run generate the same rows for a given count.
    std::mt19937 rng(20261216);
    const char* prefixes[] = {"KV", "TX", "DV", "RDR", "HX", "LE", "UE", "VR", "SAT", "DTR", "PF", "CT"};
    char model[32], nospace[32], code[16], master[16];
    for (int i = 0; i < rows; ++i) {
        const int brand = static_cast<int>(rng() % kBrandCount);
        const int type = kTypes[rng() % 7];
        const char* prefix = prefixes[rng() % 12];
        const unsigned number = rng() % 10000;
        // For example, prefix "KV", number 123 and letter 'C' give "KV 123C". The line after
        // builds "KV123C" by reusing the model's last character.
        std::snprintf(model, sizeof model, "%s %u%c", prefix, number, static_cast<char>('A' + rng() % 26));
        std::snprintf(nospace, sizeof nospace, "%s%u%c", prefix, number, model[std::strlen(model) - 1]);
        // The number is zero-padded to four digits; for example, 7 gives "0007". The code gives
        // one value to four columns.
        std::snprintf(code, sizeof code, "%04u", static_cast<unsigned>(rng() % 10000));
        // The master codes run from Q0000 to Q0119.
        std::snprintf(master, sizeof master, "Q%04u", static_cast<unsigned>(rng() % 120));
        sqlite3_bind_int(st, 1, brand + 1);
        sqlite3_bind_int(st, 2, type);
        // SQLITE_STATIC is enough for the brand because it points into a string literal. The model
        // buffers are reused on every loop, so they are bound SQLITE_TRANSIENT, which makes SQLite
        // copy them.
        sqlite3_bind_blob(st, 3, kBrands[brand], static_cast<int>(std::strlen(kBrands[brand])), SQLITE_STATIC);
        sqlite3_bind_blob(st, 4, model, static_cast<int>(std::strlen(model)), SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 5, nospace, static_cast<int>(std::strlen(nospace)), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, "TV", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 7, code, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 8, code, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 9, code, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 10, code, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 11, master, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE)
            return false;
        // Resetting the statement lets it be bound and stepped again for the next row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return exec(db, "COMMIT");
}

// One untimed call comes first. Then runs timed calls are sorted, and the middle one is returned;
// with an even count it is the upper middle, for example index 2 of 4. runs must be at least 1.
double medianMs(int runs, const std::function<void()>& f)
{
    f(); // warm the page cache
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        f();
        t.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The same LIKE over the undecoded column on a connection without the Jet
// dialect: the floor a scan of these rows costs.
double plainScanMs(const QString& path, int runs, int* matches)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_key(db, kKey, static_cast<int>(std::strlen(kKey)));
    // A negative cache_size is in KiB: -262144 gives 256 MiB, enough to keep the table in memory
    // across runs.
    exec(db, "PRAGMA cache_size = -262144");
    sqlite3_stmt* st = nullptr;
    // '%KV1%' uses the same model text that the search cases use.
    sqlite3_prepare_v2(db, "SELECT rowid FROM defn WHERE Modello_SenzaSpazi LIKE '%KV1%'", -1, &st, nullptr);
    const double ms = medianMs(runs, [&] {
        *matches = 0;
        // The count is reset on every run, so matches ends with the rows counted in the last run.
        while (sqlite3_step(st) == SQLITE_ROW)
            ++*matches;
        sqlite3_reset(st);
    });
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ms;
}

// One run, no warm-up: the hostile inputs are slow enough without repeats
// when they are not linear.
double onceMs(const std::function<void()>& f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return timer.nsecsElapsed() / 1e6;
}

// Inputs that make a careless matcher quadratic: a model text of 30,000
// characters that almost occurs at every position of a long catalogue value,
// and a pattern of 128 KiB of unclosed '['.
bool hostileLike(const QString& folder)
{
    const QString path = folder + QStringLiteral("/hostile.dat");
    QFile::remove(path);
    // The connection is opened without a key.
    auto conn = std::move(db::Connection::open(path, false, QString(), true).connection);
    if (!conn)
        return false;
    constexpr int kValue = 100000, kModel = 30000, kRows = 3;
    // Each value is 100,000 'a's, and the model is 29,999 'A's followed by a 'b', a letter the
    // value never contains.
    const QString value(kValue, QLatin1Char('a'));
    const QString model = QString(kModel - 1, QLatin1Char('A')) + QLatin1Char('b');
    if (!conn->Execute(QStringLiteral("CREATE TABLE v(x TEXT)")))
        return false;
    for (int i = 0; i < kRows; ++i)
        if (!conn->Execute(QStringLiteral("INSERT INTO v VALUES(?)"), {value}))
            return false;

    std::printf("\nhostile LIKE inputs\n");
    const QString pattern = PatternLike(model);
    const QString scan = QStringLiteral("SELECT count(*) FROM v WHERE x LIKE ?");
    int found = -1;
    double ms = onceMs([&] { found = conn->OpenRecordset(scan, {pattern}).Value(0).toInt(); });
    const QString what = QStringLiteral("%1-character model, %2 values of %3").arg(kModel).arg(kRows).arg(kValue);
    std::printf("%-56s %10.1f ms (%d rows)\n", qPrintable(what + QStringLiteral(" (SQL)")), ms, found);
    // Replacing the first 'a' with 'è' makes the value non-ASCII; this value is matched with
    // jetLike only, not through SQL.
    const QString accented = QStringLiteral("\u00E8") + value.mid(1);
    bool matched = true;
    ms = onceMs([&] { matched = db::jetLike(accented, pattern); });
    std::printf("%-56s %10.1f ms (%s)\n",
                qPrintable(QStringLiteral("%1-character model, one non-ASCII value").arg(kModel)), ms,
                matched ? "match" : "no match");

    // 128 × 1024 = 131,072 '[' characters, all unclosed.
    const QString brackets(128 * 1024, QLatin1Char('['));
    const QString compile = QStringLiteral("SELECT 'x' LIKE ?");
    ms = onceMs([&] { found = conn->OpenRecordset(compile, {brackets}).Value(0).toInt(); });
    std::printf("%-56s %10.1f ms (%d)\n", "128 KiB of '[' as a pattern (SQL)", ms, found);
    ms = onceMs([&] { matched = db::jetLike(brackets, brackets); });
    std::printf("%-56s %10.1f ms (%s)\n", "128 KiB of '[' against itself", ms, matched ? "match" : "no match");
    // The connection is closed before its file is removed.
    conn->Close();
    QFile::remove(path);
    return true;
}

// brand 0 means every brand, shown as " TUTTE". Any other value names kBrands[brand - 1], matching
// the IDM given by generate.
InputRicerca input(int brand, int type, const char* model)
{
    InputRicerca in;
    in.marcaScelta = in.tipoScelto = true;
    in.idMarca = brand;
    in.testoMarca = brand ? QString::fromLatin1(kBrands[brand - 1]) : QStringLiteral(" TUTTE");
    in.idTipo = type;
    in.modello = QString::fromLatin1(model);
    return in;
}

// Each message goes to standard error, and the answer is always No, so no dialog waits for a user
// during a timed run.
class DialogsMuti : public Dialogs {
public:
    Answer show(const QString& text, const QString&, Buttons, Icon) override
    {
        std::fprintf(stderr, "quarno-bench: %s\n", qUtf8Printable(text));
        return Answer::No;
    }
};

// A build of three demo codes (two chip families, one code with a second
// one) on a demo station laid out in folder.
bool buildBench(const QString& folder, int runs)
{
    const QString station = folder + QStringLiteral("/station");
    QString error;
    if (!demo::LayOutStation(QUARNO_DEMO_DIR, station, &error)) {
        std::fprintf(stderr, "quarno-bench: %s\n", qUtf8Printable(error));
        return false;
    }
    auto settings = Settings::load(station, &error);
    if (!settings)
        return false;
    DialogsMuti dialogs;
    Stazione st(station, *settings, dialogs);
    if (!ApriDatabaseRicerca(st, st.dataFolder(), true))
        return false;
    ModelSelection sel;
    // The selection is emptied, then its first three slots are filled with the three codes.
    sel.Svuota();
    const char* const codici[] = {"Q0004", "Q0091", "Q0023"};
    for (std::size_t i = 0; i < 3; ++i) {
        sel.occupied[i] = ModelSelection::kOccupato;
        sel.code[i] = QLatin1String(codici[i]);
    }
    const QString dati = st.dataFolder();
    bool ok = true;
    const double whole = medianMs(runs, [&] {
        QString messaggio;
        // Once a step has failed, ok stays false and later runs skip the build. Their times then
        // cover only the folder cleaning.
        ok = ok && CompilaTelecomando(st, sel, dati, messaggio) && LeggiImmagine(dati + "/Roms/Default.a90", nullptr);
        // Cleaning after each run makes every run start from the same folders.
        PulisciCartelle(dati);
    });
    const double own = medianMs(runs, [&] {
        QString messaggio;
        DatiCompilazione d;
        // The same steps as a whole build, up to the link line, without running the assembler and
        // linker processes.
        ok = ok && RisolviModelli(st, sel, d, messaggio) && ScriviOggetti(st, dati, d, messaggio) &&
             EstraiCompilatore(st, dati, messaggio) && GeneraPuntatori(dati, d, messaggio);
        RigaCollegamento(dati, d);
        PulisciCartelle(dati);
    });
    std::printf("\nfirmware build of %s, %s, %s (median of %d)\n", codici[0], codici[1], codici[2], runs);
    std::printf("whole build with assembler and linker: %8.1f ms\n", whole);
    std::printf("station's own share (all but the two processes): %8.1f ms%s\n", own, ok ? "" : "  (A STEP FAILED)");
    return ok;
}

// 128 records of 16 bytes fill the ATtiny2313's flash; written and verified
// through the simulated HID programmer on the system clock, against the
// waits the procedure must make: 40 ms a record, 3 x 15 ms around the
// resets, 6 x 5 ms for the fuses.
bool programBench(const QString& folder)
{
    QByteArray image;
    for (int a = 0; a < 2048; a += 16) {
        QByteArray rec;
        // The count byte 19 covers 2 address bytes, 16 data bytes and the checksum.
        rec.append(char(16 + 3));
        rec.append(char(a >> 8));
        rec.append(char(a & 0xFF));
        for (int i = 0; i < 16; ++i)
            rec.append(char((a + i * 7) & 0xFF));
        quint8 sum = 0;
        for (char c : rec)
            sum += quint8(c);
        // The checksum is the low byte of the ones' complement of the sum of the count, address
        // and data bytes.
        rec.append(char(~sum));
        image += "S1" + rec.toHex().toUpper() + "\r\n";
    }
    // An S9 record ends the image; all lines end in CRLF.
    image += "S9030000FC\r\n";
    const QString path = folder + QStringLiteral("/full.a90");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
        return false;
    f.close();

    sim::SimulatedHidProgrammer hid;
    ProgrammatoreHid programmatore(hid);
    CanaleHid canale(programmatore);
    SystemClock orologio;
    ContestoAvr contesto{canale, orologio, {}};
    QString motivo;
    QElapsedTimer t;
    t.start();
    const int codice = ProgrammaAvr(path, contesto, &motivo);
    const double ms = t.nsecsElapsed() / 1e6;
    // 128 × 40 + 3 × 15 + 6 × 5 = 5,120 + 45 + 30 = 5,195 ms.
    const double attese = 128 * 40 + 3 * 15 + 6 * 5;
    std::printf("\nfull 2048-byte image through the simulated HID programmer: %.0f ms (code %d)\n", ms, codice);
    std::printf("waits the procedure must make: %.0f ms; ratio %.3f\n", attese, ms / attese);
    // Success needs both the programming code for success and exactly 2048 bytes in the simulated
    // chip's flash.
    return codice == kProgrammazioneRiuscita && hid.chip().flash().size() == 2048;
}

// The test server script, started directly: the bench does not carry the
// test support library.
struct FtpServerProcess {
    QProcess process;
    int port = 0;
    bool start(const QString& root, const QString& user, const QString& password)
    {
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(QUARNO_FTP_SERVER_SCRIPT), root, user, password});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray out;
        static const QRegularExpression line(QStringLiteral("port (\\d+)\\n"));
        QRegularExpressionMatch m;
        while (!(m = line.match(QString::fromLatin1(out))).hasMatch() && process.state() == QProcess::Running &&
               process.waitForReadyRead(20000))
            out += process.readAllStandardOutput();
        // A port of 0 means the line never came, and start returns false.
        port = m.hasMatch() ? m.captured(1).toInt() : 0;
        return port > 0;
    }
    // The destructor asks the server to end, and kills it if it is still running after 5 s.
    ~FtpServerProcess()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// Writes a 200 MiB file into the server's quarnoupd folder. It is then downloaded five times by
// the FTP client and five times by curl, and the median of each is compared.
bool fetchBench(const QString& folder)
{
    const qint64 size = 200LL * 1024 * 1024;
    const QString root = folder + QStringLiteral("/ftproot");
    const QString downloads = folder + QStringLiteral("/downloads");
    QDir().mkpath(root + QStringLiteral("/quarnoupd"));
    QDir().mkpath(downloads);
    {
        QFile f(root + QStringLiteral("/quarnoupd/bench.bin"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        // The file is written as 200 chunks of 1 MiB, each filled from a fixed-seed generator, so
        // the contents are the same on every run.
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        std::mt19937 gen(7);
        for (qint64 done = 0; done < size; done += chunk.size()) {
            for (char& c : chunk)
                c = static_cast<char>(gen());
            if (f.write(chunk) != chunk.size())
                return false;
        }
    }
    const QString user = QStringLiteral("bench");
    // A random suffix gives the account a new password on each run.
    const QString password = QStringLiteral("bench-%1").arg(std::random_device{}());
    FtpServerProcess server;
    if (!server.start(root, user, password)) {
        std::fprintf(stderr, "quarno-bench: the FTP server did not start\n");
        return false;
    }
    Settings settings;
    settings.updateServerHost = QStringLiteral("127.0.0.1:%1").arg(server.port);
    settings.updateServerUser = user;
    settings.updateServerPassword = password;

    // The progress widgets sit in a shown window, so the client's drawing of its progress is part
    // of the time measured.
    QWidget window;
    window.resize(420, 60);
    ftp::FloodView view(&window);
    view.tbFlood()->setGeometry(10, 8, 400, 20);
    view.ProgressBar1()->setGeometry(10, 32, 400, 20);
    window.show();
    ftp::Update update(settings, downloads, view);
    update.FtpConnect();
    update.ChgDir();
    if (!update.connected()) {
        std::fprintf(stderr, "quarno-bench: %s\n", qUtf8Printable(update.lastError()));
        return false;
    }
    ftp::FindData record;
    record.name = QStringLiteral("bench.bin");
    // 200 MiB is 209,715,200 bytes, below 2^32, so sizeHigh is 0 and sizeLow holds the whole size.
    record.sizeHigh = static_cast<quint32>(size >> 32);
    record.sizeLow = static_cast<quint32>(size & 0xffffffff);
    const QString local = downloads + QStringLiteral("/bench.bin");
    const QString curlFile = downloads + QStringLiteral("/bench-curl.bin");
    QString error;
    bool ok = true;
    QProcess curl;
    // Both write a whole file without syncing it. Runs alternate so neither
    // side always meets a warmer page cache.
    std::vector<double> clientMs, curlMs;
    // Runs stop early as soon as one download fails or has the wrong size.
    for (int run = 0; run < 5 && ok; ++run) {
        clientMs.push_back(
            onceMs([&] { ok = update.FetchFile(update.GetFtpDir() + record.name, local, record, &error); }));
        ok = ok && QFileInfo(local).size() == size;
        QFile::remove(local);
        curlMs.push_back(onceMs([&] {
            curl.start(QStringLiteral("curl"),
                       {QStringLiteral("-s"), QStringLiteral("-o"), curlFile, QStringLiteral("--user"),
                        user + QLatin1Char(':') + password,
                        QStringLiteral("ftp://127.0.0.1:%1/quarnoupd/bench.bin").arg(server.port)});
            // curl gets up to 600 s; its exit code and file size are checked after the timer
            // stops.
            curl.waitForFinished(600000);
        }));
        if (curl.exitCode() != 0 || QFileInfo(curlFile).size() != size) {
            error = QStringLiteral("curl failed (%1)").arg(curl.exitCode());
            ok = false;
        }
        QFile::remove(curlFile);
    }
    if (!ok) {
        std::fprintf(stderr, "quarno-bench: %s\n", qUtf8Printable(error));
        return false;
    }
    // The lambda takes its own copy, so sorting leaves the recorded times as they are; with 5
    // values it returns index 2.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // mb is 200, so each rate is 200 divided by the median time in seconds. The ratio is above 1
    // when the client is faster.
    const double mb = size / (1024.0 * 1024.0);
    const double client = mb / (median(clientMs) / 1000);
    const double plain = mb / (median(curlMs) / 1000);
    std::printf("\n200 MB download from a local FTP server (median of 5):\n"
                "client with progress box and rename: %6.0f ms %7.1f MB/s\n"
                "curl -o FILE:                        %6.0f ms %7.1f MB/s  ratio %.2f\n",
                median(clientMs), client, median(curlMs), plain, client / plain);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Any platform already set is kept; otherwise the benchmark runs offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QList<int> sizes{100000, 1000000};
    int runs = 5;
    QString folder;
    bool hostileOnly = false;
    bool buildOnly = false;
    bool programOnly = false;
    bool fetchOnly = false;
    const QStringList args = app.arguments();
    // Options that take a value are read in pairs. Each flag steps i back by one so the loop moves
    // ahead a single argument. An unknown option is skipped together with the argument after it.
    for (int i = 1; i < args.size(); i += 2) {
        if (args[i] == QLatin1String("--hostile-only")) {
            hostileOnly = true;
            --i;
        } else if (args[i] == QLatin1String("--build-only")) {
            buildOnly = true;
            --i;
        } else if (args[i] == QLatin1String("--program-only")) {
            programOnly = true;
            --i;
        } else if (args[i] == QLatin1String("--fetch-only")) {
            fetchOnly = true;
            --i;
        } else if (i + 1 >= args.size()) {
            break;
        } else if (args[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString& s : args[i + 1].split(QLatin1Char(',')))
                sizes << s.toInt();
        } else if (args[i] == QLatin1String("--runs")) {
            // runs is kept at 1 or more, which medianMs needs.
            runs = std::max(1, args[i + 1].toInt());
        } else if (args[i] == QLatin1String("--folder")) {
            folder = args[i + 1];
        }
    }
    // The temporary folder is used only when --folder is not given, and QTemporaryDir removes it
    // when main returns.
    QTemporaryDir tmp;
    if (folder.isEmpty())
        folder = tmp.path();
    QDir().mkpath(folder);
    // The -only flags are checked in this order, so with several given, only the first of them
    // runs.
    if (hostileOnly)
        return hostileLike(folder) ? 0 : 1;
    if (buildOnly)
        return buildBench(folder, runs) ? 0 : 1;
    if (programOnly)
        return programBench(folder) ? 0 : 1;
    if (fetchOnly)
        return fetchBench(folder) ? 0 : 1;

    // Type 12 is not among the generated types, so cases 7 to 9 search for a type that no row has.
    const struct {
        const char* name;
        InputRicerca in;
    } cases[] = {
        {"1 brand", input(33, 0, "")},           {"2 brand+type", input(33, 1, "")},
        {"3 brand+model", input(33, 0, "KV1")},  {"4 brand+model+type", input(33, 1, "KV1")},
        {"5 model", input(0, 0, "KV1")},         {"6 model+type", input(0, 1, "KV1")},
        {"7 brand+type12", input(33, 12, "")},   {"8 brand+model+type12", input(33, 12, "KV1")},
        {"9 model+type12", input(0, 12, "KV1")},
    };

    for (int rows : sizes) {
        const QString path = folder + QStringLiteral("/catc-%1.dat").arg(rows);
        QElapsedTimer t;
        t.start();
        if (!generate(path, rows)) {
            std::fprintf(stderr, "quarno-bench: cannot generate %s\n", qUtf8Printable(path));
            return 1;
        }
        const double genMs = t.nsecsElapsed() / 1e6;
        // The catalogue is opened once to time the building of the decoded copy, then closed
        // before the searches reopen it.
        auto opened = db::Connection::open(path, false, kKey);
        if (!opened.connection)
            return 1;
        t.restart();
        QString error;
        if (!CreaCopiaDecodificata(*opened.connection, &error)) {
            std::fprintf(stderr, "quarno-bench: %s\n", qUtf8Printable(error));
            return 1;
        }
        const double copyMs = t.nsecsElapsed() / 1e6;
        opened.connection->Close();

        auto conn = std::move(db::Connection::open(path, true, kKey).connection);
        int plainMatches = 0;
        const double plain = plainScanMs(path, runs, &plainMatches);
        std::printf("\n%d rows (generated in %.0f ms, decoded copy made in %.0f ms)\n", rows, genMs, copyMs);
        std::printf("plain SQLite LIKE scan of the undecoded column: %8.1f ms (%d rows)\n", plain, plainMatches);
        bool valid = false;
        // This check is timed on its own, and the printed label ties it to every search.
        const double check = medianMs(runs, [&] { valid = CopiaDecodificataValida(*conn); });
        std::printf("check that the decoded copy is current (each search): %8.1f ms (%s)\n", check,
                    valid ? "current" : "STALE");
        std::printf("%-24s %10s %14s %12s %8s\n", "case", "rows", "StrConv (ms)", "copy (ms)", "copy/plain");
        for (const auto& c : cases) {
            size_t found = 0;
            // The StrConv path gets half the runs, at least one. Its row count is compared with
            // the automatic mode's count, and any difference is flagged as RESULTS DIFFER.
            const double viaStrConv = medianMs(
                std::max(1, runs / 2), [&] { found = EseguiRicerca(*conn, c.in, ModoRicerca::StrConv).righe.size(); });
            size_t foundCopy = 0;
            const double viaCopy =
                medianMs(runs, [&] { foundCopy = EseguiRicerca(*conn, c.in, ModoRicerca::Automatico).righe.size(); });
            std::printf("%-24s %10zu %14.1f %12.1f %8.2f%s\n", c.name, found, viaStrConv, viaCopy, viaCopy / plain,
                        found == foundCopy ? "" : "  RESULTS DIFFER");
        }
    }

    // Filling the result list with 10,000 rows.
    std::vector<RigaRisultato> righe(10000);
    // Each row gets a distinct model and a master code from Q0 to Q119, with no zero padding.
    for (size_t i = 0; i < righe.size(); ++i)
        righe[i] = {QStringLiteral("SONY"),
                    QStringLiteral("KV %1").arg(i),
                    QStringLiteral("TV"),
                    QStringLiteral("0101"),
                    QStringLiteral("0102"),
                    QStringLiteral("0103"),
                    QStringLiteral("Q%1").arg(i % 120)};
    ListaRisultati lista;
    lista.resize(800, 400);
    lista.show();
    const double fill = medianMs(runs, [&] {
        lista.modello()->Svuota();
        // A copy is moved into the model on each run, so righe stays whole for the next run.
        auto copy = righe;
        lista.modello()->Imposta(std::move(copy));
        // Processing events brings the painting of the list into the timed call.
        QCoreApplication::processEvents();
    });
    std::printf("\nresult list filled with %zu rows (and painted): %.1f ms\n", righe.size(), fill);
    // After the catalogue cases, the other four benchmarks run in order; the first one to fail
    // stops the rest, and the exit code becomes 1.
    return hostileLike(folder) && buildBench(folder, runs) && programBench(folder) && fetchBench(folder) ? 0 : 1;
}

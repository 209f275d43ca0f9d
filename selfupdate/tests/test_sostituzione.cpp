/*
 * Tests the crash-safe swap of a program folder. Scambia moves files staged under kStaging into
 * place and keeps a journal, Conferma finishes the swap, Annulla undoes it, Ripristina recovers
 * from whatever state a crash left at the next start, and Escluso marks paths a swap must never
 * touch. Programma builds an old folder, snapshots it, then stages new files and builds the
 * snapshot expected once the swap is complete. Snapshots cover every entry with its bytes and
 * mode, so any leftover journal, backup or staging entry fails a comparison.
 * detail::ScambiaOsservato calls a callback at each step, and a false return stops the swap there,
 * as a crash would.
 */
#include "selfupdate/Sostituzione.h"
#include "selfupdate/SostituzioneInterna.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quarno;
using namespace quarno::sostituzione;
using detail::Passo;

namespace {

// One tree entry; modo holds the whole st_mode, type bits included, so a file, a folder and a link
// with the same permissions differ.
struct Voce {
    QByteArray contenuto; // empty for a folder
    mode_t modo = 0;
    bool cartella = false;
    bool operator==(const Voce&) const = default;
};
using Istantanea = QMap<QString, Voce>;

// gtest finds this through argument-dependent lookup, because Voce is in the same namespace, and
// uses it to print both trees when a comparison fails.
void PrintTo(const Istantanea& s, std::ostream* os)
{
    for (auto it = s.begin(); it != s.end(); ++it)
        *os << "\n  " << it.key().toStdString() << (it->cartella ? "/" : "") << " " << std::oct << it->modo << std::dec
            << " " << it->contenuto.size() << "B";
}

// Every entry below a folder, hidden ones included, byte for byte with its mode.
Istantanea Fotografa(const QString& cartella)
{
    Istantanea s;
    // Hidden entries are included so journal and staging names that start with a dot still show in
    // a snapshot.
    QDirIterator it(cartella, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        // lstat rather than stat, so a symlink is recorded as a link and not as its target.
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        Voce v;
        v.modo = st.st_mode;
        v.cartella = S_ISDIR(st.st_mode);
        // Only regular files are read, so folders and other entries keep empty content.
        if (S_ISREG(st.st_mode)) {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            v.contenuto = f.readAll();
        }
        s.insert(QDir(cartella).relativeFilePath(path), v);
    }
    return s;
}

// Stazione("old") started with --minimized writes "old --minimized" to quarno.avvio beside itself.
QByteArray Stazione(const char* versione)
{
    // Records who started and with what, beside itself.
    return QByteArray("#!/bin/sh\necho \"") + versione + " $*\" > \"$0.avvio\"\n";
}

// Waits in real time for a file a started process writes; gives up after a while.
QByteArray AspettaFile(const QString& path)
{
    for (int i = 0; i < 200 && !QFile::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The file can exist before the script's echo has finished writing to it, so this waits a
    // little longer; a file that never appears gives empty bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program folder with an old station, the data it must never touch and a
// new station staged beside it.
class Programma : public ::testing::Test {
public:
    void SetUp() override
    {
        // The old files have different modes, so a restore that loses a mode shows up;
        // solo-vecchio.txt has no staged version and must survive, and quarno.ini and Dati are
        // excluded paths.
        Scrivi(QStringLiteral("quarno"), Stazione("old"), 0755);
        Scrivi(QStringLiteral("sostra"), "old sostra", 0755);
        Scrivi(QStringLiteral("libtrevil6.so"), "old lib", 0640);
        Scrivi(QStringLiteral("lang/it.txt"), "old it", 0600);
        Scrivi(QStringLiteral("solo-vecchio.txt"), "kept", 0644);
        Scrivi(QStringLiteral("quarno.ini"), "[Station]\n", 0600);
        Scrivi(QStringLiteral("Dati/catc.dat"), "catalogue", 0644);
        // Taken before anything is staged, so a folder restored to m_vecchio must also have lost
        // its staging folder and any journal.
        m_vecchio = Fotografa(m_dir.path());

        Prepara(QStringLiteral("quarno"), Stazione("new"), 0755);
        Prepara(QStringLiteral("sostra"), "new sostra", 0755);
        // The new mode differs from the old 0640, so the installed mode has to come from the
        // staged file.
        Prepara(QStringLiteral("libtrevil6.so"), "new lib, longer than the old", 0644);
        Prepara(QStringLiteral("lang/it.txt"), "new it", 0644);
        Prepara(QStringLiteral("lang/en.txt"), "brand-new en", 0644);
        Prepara(QStringLiteral("plugins/extra/nuovo.so"), "brand-new plugin", 0644);
    }

    void Scrivi(const QString& relativa, const QByteArray& dati, mode_t modo)
    {
        const QString path = m_dir.write(relativa, dati);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), modo), 0);
    }
    // Stages a new file and records what the folder must hold once it is in.
    void Prepara(const QString& relativa, const QByteArray& dati, mode_t modo)
    {
        Scrivi(kStaging + QLatin1Char('/') + relativa, dati, modo);
        // The expected new tree starts as a copy of the old one, so files with no staged version
        // stay, and no staging or journal entry may remain.
        if (m_nuovo.isEmpty())
            m_nuovo = m_vecchio;
        QString parziale;
        const QStringList parti = relativa.split(QLatin1Char('/'));
        // Adds each missing ancestor folder; "plugins/extra/nuovo.so" adds "plugins" and
        // "plugins/extra", both expected with mode 0755.
        for (qsizetype i = 0; i + 1 < parti.size(); ++i) {
            parziale += (i ? QStringLiteral("/") : QString()) + parti[i];
            if (!m_nuovo.contains(parziale))
                m_nuovo.insert(parziale, Voce{{}, S_IFDIR | 0755, true});
        }
        // A staged file replaces the old entry with its own bytes and mode.
        m_nuovo.insert(relativa, Voce{dati, S_IFREG | modo, false});
    }

    // Starts the station left in the folder and returns what it recorded.
    QByteArray Avvia()
    {
        test::FakeClock clock;
        QString errore;
        // Minimised is true, so the expected record is the version followed by "--minimized".
        EXPECT_TRUE(AvviaStazione(m_dir.path(), true, clock, &errore)) << errore.toStdString();
        return AspettaFile(m_dir.file(QStringLiteral("quarno.avvio")));
    }

    test::TempDir m_dir;
    Istantanea m_vecchio;
    Istantanea m_nuovo;
};

// Only the exact top-level quarno.ini and Dati are excluded, with case mattering, along with any
// path that is not plainly relative (empty, absolute, doubled slash, "." or ".." parts, a newline)
// and .sostra-nuovo or .sostra-journal at any depth; other hidden names are allowed.
TEST(Escluso, OnlyDataSettingsAndUnsafeNames)
{
    const struct {
        const char* path;
        bool escluso;
    } casi[] = {
        {"quarno.ini", true},
        {"Dati", true},
        {"Dati/catc.dat", true},
        {"Dati/sub/x", true},
        {"", true},
        {"/quarno", true},
        {"a//b", true},
        {"./quarno", true},
        {"lang/../quarno.ini", true},
        {".sostra-nuovo/x", true},
        {"lib/.sostra-journal", true},
        {"a\nb", true},
        {"quarno", false},
        {"Quarno.ini", false},
        {"dati/catc.dat", false},
        {"lang/quarno.ini", false},
        {"DatiX/a", false},
        {"lang/.hidden", false},
    };
    for (const auto& c : casi)
        EXPECT_EQ(Escluso(QString::fromUtf8(c.path)), c.escluso) << c.path;
}

// A crash at any step, then Ripristina at the next start: the old program or
// the new one, whole, and its station starts.
struct Crash {
    const char* nome;
    bool scambia; // false: the crash came right after staging
    // passo and indice pick the callback call where the swap stops; -1 is the index for steps that
    // are not per file.
    Passo passo;
    int indice;
    // Whether Ripristina must end with the new program rather than the old.
    bool nuovo;
};

// Indices follow the staging order: 0 is lang/en.txt, which is new and has nothing to set aside,
// so the first Accantonato is at 1 (lang/it.txt), and 4 is quarno; only a stop at Completato
// expects the new program.
class CrashDurante : public Programma, public ::testing::WithParamInterface<Crash> {};

// Staged in order: lang/en.txt (new), lang/it.txt, libtrevil6.so,
// plugins/extra/nuovo.so (new), quarno, sostra.
INSTANTIATE_TEST_SUITE_P(Passi, CrashDurante,
                         ::testing::Values(Crash{"AfterStaging", false, Passo::Journal, -1, false},
                                           Crash{"AfterJournal", true, Passo::Journal, -1, false},
                                           Crash{"AfterFirstRename", true, Passo::Installato, 0, false},
                                           Crash{"AfterFirstBackup", true, Passo::Accantonato, 1, false},
                                           Crash{"StationMovedAsideNotYetIn", true, Passo::Accantonato, 4, false},
                                           Crash{"AfterNewStationIn", true, Passo::Installato, 4, false},
                                           Crash{"AllRenamedNotDone", true, Passo::Rinominati, -1, false},
                                           Crash{"DoneNotConfirmed", true, Passo::Completato, -1, true}),
                         [](const auto& info) { return std::string(info.param.nome); });

TEST_P(CrashDurante, RestartLeavesOneWholeProgram)
{
    const Crash c = GetParam();
    if (c.scambia) {
        QString errore;
        bool fermato = false;
        // Returns false only on the target call; fermato keeps the result of the last call, so it
        // is still true only if the swap stopped there.
        const bool ok = detail::ScambiaOsservato(m_dir.path(), &errore, [&](Passo p, int i) {
            fermato = p == c.passo && i == c.indice;
            return !fermato;
        });
        ASSERT_FALSE(ok);
        ASSERT_TRUE(fermato) << "the swap never reached the step";
    }

    // AfterStaging skips the swap and checks Ripristina against bare staging alone.
    Ripristina(m_dir.path());
    EXPECT_EQ(Fotografa(m_dir.path()), c.nuovo ? m_nuovo : m_vecchio);
    // A second start finds nothing left to do.
    Ripristina(m_dir.path());
    EXPECT_EQ(Fotografa(m_dir.path()), c.nuovo ? m_nuovo : m_vecchio);
    EXPECT_EQ(Avvia(), c.nuovo ? "new --minimized\n" : "old --minimized\n");
}

TEST_F(Programma, SwapThenConfirmLeavesTheNewProgram)
{
    QString errore;
    ASSERT_TRUE(Scambia(m_dir.path(), &errore)) << errore.toStdString();
    // A finished swap keeps its journal until Conferma, so it can still be undone.
    EXPECT_TRUE(QFile::exists(m_dir.file(kJournal)));
    EXPECT_EQ(Avvia(), "new --minimized\n");
    // The record is removed because the new tree expects no quarno.avvio.
    QFile::remove(m_dir.file(QStringLiteral("quarno.avvio")));

    Conferma(m_dir.path());
    EXPECT_EQ(Fotografa(m_dir.path()), m_nuovo);
}

TEST_F(Programma, TheNewStationLeavesItsOwnSwapToSostra)
{
    // The new station starts while sostra still watches it: a complete swap
    // is neither confirmed nor undone by the station, so sostra can still
    // put the old program back if the new one dies at once.
    QString errore;
    ASSERT_TRUE(Scambia(m_dir.path(), &errore)) << errore.toStdString();
    // With false as its second argument, Ripristina leaves the complete swap and its journal
    // alone.
    Ripristina(m_dir.path(), false);
    EXPECT_TRUE(QFile::exists(m_dir.file(kJournal)));
    ASSERT_TRUE(Annulla(m_dir.path(), &errore)) << errore.toStdString();
    EXPECT_EQ(Fotografa(m_dir.path()), m_vecchio);
}

TEST_F(Programma, SwapThenUndoRestoresTheOldFolderExactly)
{
    QString errore;
    ASSERT_TRUE(Scambia(m_dir.path(), &errore)) << errore.toStdString();
    ASSERT_TRUE(Annulla(m_dir.path(), &errore)) << errore.toStdString();
    EXPECT_EQ(Fotografa(m_dir.path()), m_vecchio);
    // Undo again, as after a crash during the first one.
    ASSERT_TRUE(Annulla(m_dir.path(), &errore)) << errore.toStdString();
    EXPECT_EQ(Fotografa(m_dir.path()), m_vecchio);
}

TEST_F(Programma, CrashAtTheEndOfUndoStillEndsWithTheOldProgram)
{
    QString errore;
    ASSERT_TRUE(Scambia(m_dir.path(), &errore)) << errore.toStdString();
    QFile journal(m_dir.file(kJournal));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QByteArray righe = journal.readAll();
    journal.close();
    // Undone file by file, then the power went before the journal was removed.
    ASSERT_TRUE(Annulla(m_dir.path(), &errore)) << errore.toStdString();
    // Writes back the journal as it was up to its "done" mark, so Ripristina finds an unfinished
    // swap whose files are already back in place.
    m_dir.write(kJournal, righe.left(righe.indexOf("done")));

    Ripristina(m_dir.path());
    EXPECT_EQ(Fotografa(m_dir.path()), m_vecchio);
}

TEST_F(Programma, TornDoneLineRollsBack)
{
    QString errore;
    // Stops once every file is renamed; the appended "do" is a torn "done" line, which must not
    // count as done.
    ASSERT_FALSE(detail::ScambiaOsservato(m_dir.path(), &errore, [](Passo p, int) { return p != Passo::Rinominati; }));
    QFile journal(m_dir.file(kJournal));
    ASSERT_TRUE(journal.open(QIODevice::Append));
    journal.write("do");
    journal.close();

    Ripristina(m_dir.path());
    EXPECT_EQ(Fotografa(m_dir.path()), m_vecchio);
}

TEST_F(Programma, FailureHalfwayPutsEverySwappedFileBack)
{
    QString errore;
    // The last staged file vanishes once the swap has begun: its rename fails.
    const bool ok = detail::ScambiaOsservato(m_dir.path(), &errore, [this](Passo p, int i) {
        if (p == Passo::Installato && i == 0)
            QFile::remove(m_dir.file(kStaging + QStringLiteral("/sostra")));
        return true;
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(errore.contains(QStringLiteral("sostra"))) << errore.toStdString();
    EXPECT_EQ(Fotografa(m_dir.path()), m_vecchio);
}

TEST_F(Programma, DamagedJournalLosesNothing)
{
    QString errore;
    ASSERT_FALSE(detail::ScambiaOsservato(m_dir.path(), &errore, [](Passo p, int) { return p != Passo::Rinominati; }));
    QFile journal(m_dir.file(kJournal));
    ASSERT_TRUE(journal.open(QIODevice::Append));
    // The added line names an excluded data file; Ripristina must then leave the whole folder as
    // it is, and Annulla must refuse and name the journal.
    journal.write("N Dati/catc.dat\n");
    journal.close();
    const Istantanea prima = Fotografa(m_dir.path());

    Ripristina(m_dir.path());
    EXPECT_EQ(Fotografa(m_dir.path()), prima);
    EXPECT_FALSE(Annulla(m_dir.path(), &errore));
    EXPECT_TRUE(errore.contains(kJournal)) << errore.toStdString();
    EXPECT_EQ(Fotografa(m_dir.path()), prima);
}

// What the staging folder may not hold: refused before any change, nothing lost.
TEST_F(Programma, RefusedStagingChangesNothing)
{
    const struct {
        const char* nome;
        std::function<void(Programma&)> aggiungi;
    } casi[] = {
        {"settings", [](Programma& p) { p.Scrivi(kStaging + QStringLiteral("/quarno.ini"), "x", 0644); }},
        {"data", [](Programma& p) { p.Scrivi(kStaging + QStringLiteral("/Dati/catc.dat"), "x", 0644); }},
        {"symlink",
         [](Programma& p) {
             ASSERT_EQ(::symlink("quarno", QFile::encodeName(p.m_dir.file(kStaging + "/lang/link")).constData()), 0);
         }},
        {"fifo",
         [](Programma& p) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(p.m_dir.file(kStaging + "/pipe")).constData(), 0644), 0);
         }},
        {"folder over a file",
         [](Programma& p) { p.Scrivi(kStaging + QStringLiteral("/solo-vecchio.txt/x"), "x", 0644); }},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // Each case starts from a fresh staging folder; SetUp also rewrites the old files and
        // takes a new snapshot.
        QDir(m_dir.file(kStaging)).removeRecursively();
        SetUp();
        c.aggiungi(*this);
        const Istantanea prima = Fotografa(m_dir.path());

        QString errore;
        EXPECT_FALSE(Scambia(m_dir.path(), &errore));
        EXPECT_FALSE(errore.isEmpty());
        // Nothing changes at all, the staging folder included.
        EXPECT_EQ(Fotografa(m_dir.path()), prima);
    }
}

TEST_F(Programma, UnfinishedSwapMustBeRestoredFirst)
{
    QString errore;
    // Stopping right after the journal step leaves a journal behind, and Scambia must refuse to
    // start over it.
    ASSERT_FALSE(detail::ScambiaOsservato(m_dir.path(), &errore, [](Passo p, int) { return p != Passo::Journal; }));
    const Istantanea prima = Fotografa(m_dir.path());
    EXPECT_FALSE(Scambia(m_dir.path(), &errore));
    EXPECT_EQ(Fotografa(m_dir.path()), prima);
}

} // namespace

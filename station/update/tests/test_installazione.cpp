/*
 * Tests how a RAR archive of the catalogue or ROM database is prepared into a staging folder,
 * checked, swapped into the data folder and rolled back at the next start. The Installazione
 * fixture starts from a demo station, packs its installed databases into archives and calls
 * Prepara with a staging folder that CartellaStaging creates once per fixture. Sostituisci takes
 * the prepared files in one call, and Ripristina is expected to undo a half-done swap or clear
 * what a finished one left. InstallazioneGuasti reuses the fixture to feed broken archives, while
 * DueFile uses small text files for the swap and recovery cases.
 */
#include "search/Catalogo.h"
#include "settings/Percorsi.h"
#include "shell/Avvio.h"
#include "shell/Database.h"
#include "support/StazioneDemo.h"
#include "support/TempDir.h"
#include "update/Installazione.h"
#include "update/Rar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quarno;
using installazione::Database;

namespace {

using test::Leggi;

// Packs one entry with mode 0644 into an in-memory RAR 4 archive; a write failure is reported as a
// non-fatal expectation and the empty result is still returned.
QByteArray Rar(const QString& name, const QByteArray& data)
{
    QByteArray out;
    QString error;
    EXPECT_TRUE(rar::ScriviRar4({{name, data, 0644, false, {}}}, &out, &error)) << error.toStdString();
    return out;
}

class Installazione : public ::testing::Test {
public:
    QString dati() const { return percorsi::CartellaDati(m_st.path()); }
    QString catalogo() const { return percorsi::FileCatalogo(dati()); }
    QString rom() const { return percorsi::FileRom(dati()); }
    // Repacks the currently installed catalogue or ROM file under the name NomeFile gives for that
    // database, so a valid archive needs no fixture data.
    QByteArray archivio(Database which) const
    {
        return Rar(installazione::NomeFile(which), Leggi(which == Database::Catalogo ? catalogo() : rom()));
    }
    QString chiave(Database which) const
    {
        return which == Database::Catalogo ? m_settings.catalogPassword : m_settings.romPassword;
    }
    // The staging folder is made on the first call and reused afterwards, so both databases of one
    // test land in the same folder; the archive names passed on are catc.rar and vortadb.rar.
    std::optional<installazione::FilePronto> prepara(Database which, const QByteArray& archive, std::optional<int> idip,
                                                     QString* error)
    {
        if (m_staging.isEmpty())
            m_staging = installazione::CartellaStaging(dati(), error);
        EXPECT_FALSE(m_staging.isEmpty());
        return installazione::Prepara(which, archive, which == Database::Catalogo ? "catc.rar" : "vortadb.rar",
                                      m_staging, dati(), chiave(which), idip, error);
    }
    // Opens the file with the password of the given database; a failed open is only an expectation
    // failure, so the returned pointer can be null.
    std::unique_ptr<db::Connection> apri(const QString& path, Database which) const
    {
        auto r = db::Connection::open(path, false, chiave(which));
        EXPECT_TRUE(r.connection) << r.detail.toStdString();
        return std::move(r.connection);
    }

    test::StazioneDemo m_st;
    Settings m_settings = m_st.settings();
    QString m_staging;
};

} // namespace

TEST_F(Installazione, CatalogueCarriesTheStationLanguageOnlyWhenListed)
{
    const QByteArray before = Leggi(catalogo());
    // Both cases use one fixture and one staging folder: idip 3 is expected to come out as
    // language 3, while idip 99 comes out as language 1.
    for (const auto& [idip, expected] : {std::pair{3, 3}, std::pair{99, 1}}) {
        SCOPED_TRACE(idip);
        QString error;
        const auto ready = prepara(Database::Catalogo, archivio(Database::Catalogo), idip, &error);
        ASSERT_TRUE(ready) << error.toStdString();
        // Prepara writes only into staging and reports the installed catalogue as its target.
        EXPECT_EQ(ready->staged, m_staging + "/catc.dat");
        EXPECT_EQ(ready->target, catalogo());
        auto db = apri(ready->staged, Database::Catalogo);
        EXPECT_EQ(LeggiLingua(*db), expected);
        EXPECT_TRUE(CopiaDecodificataValida(*db));
    }
    EXPECT_EQ(Leggi(catalogo()), before); // the installed file is never touched here
}

namespace {

struct Guasto {
    const char* name;
    Database which;
    std::function<QByteArray(const Installazione&)> archive;
    const char* cause; // part of the message
};

} // namespace

// Mixes the fixture with a Guasto parameter so each broken archive runs against a fresh demo
// station.
class InstallazioneGuasti : public Installazione, public ::testing::WithParamInterface<Guasto> {};

TEST_P(InstallazioneGuasti, RefusedWithTheFileAndTheCause)
{
    const Guasto& g = GetParam();
    QString error;
    const QByteArray archive = g.archive(*this);
    // The archive is built before Prepara runs, so building it cannot see any staging folder the
    // failed call leaves.
    EXPECT_FALSE(prepara(g.which, archive, 2, &error));
    const QString name = installazione::NomeFile(g.which);
    EXPECT_TRUE(error.contains(name)) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromUtf8(g.cause))) << error.toStdString();
    // The error text must not reveal either database's password.
    EXPECT_FALSE(error.contains(chiave(Database::Catalogo)));
    EXPECT_FALSE(error.contains(chiave(Database::Rom)));
    // A refused archive must not leave its extracted file in staging.
    EXPECT_FALSE(QFileInfo::exists(m_staging + QLatin1Char('/') + name));
}

namespace {

// A byte in the middle of the stored database, well past its first page.
QByteArray Capovolto(QByteArray archive)
{
    // Flipping the lowest bit of the middle byte changes the stored data without touching the
    // archive's start.
    archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 0x01);
    return archive;
}

// Builds a catalogue archive that opens with the right key but lacks the Marca1 table, from a
// copy, so the installed file is left intact.
QByteArray SenzaTabella(const Installazione& t)
{
    test::TempDir tmp;
    const QString copy = tmp.file("catc.dat");
    QFile::copy(t.catalogo(), copy);
    {
        auto r = db::Connection::open(copy, false, t.chiave(Database::Catalogo));
        EXPECT_TRUE(r.connection && r.connection->Execute("drop table Marca1"));
    }
    return Rar("catc.dat", Leggi(copy));
}

} // namespace

// Each case names its expected message fragment: a wrong entry name, a damaged payload for either
// database, the ROM data under the catalogue key, 8192 bytes of non-database data, and a missing
// table.
INSTANTIATE_TEST_SUITE_P(
    Tabella, InstallazioneGuasti,
    ::testing::Values(
        Guasto{"missing_entry", Database::Catalogo, [](auto&) { return Rar("catc.mdb", "x"); }, "non contiene"},
        Guasto{"flipped_payload_catalogue", Database::Catalogo,
               [](auto& t) { return Capovolto(t.archivio(Database::Catalogo)); }, "danneggiato"},
        Guasto{"flipped_payload_rom", Database::Rom, [](auto& t) { return Capovolto(t.archivio(Database::Rom)); },
               "danneggiato"},
        Guasto{"wrong_key", Database::Catalogo, [](auto& t) { return Rar("catc.dat", Leggi(t.rom())); }, "password"},
        Guasto{"not_a_database", Database::Rom, [](auto&) { return Rar("vortadb.mdb", QByteArray(8192, 'z')); },
               "vortadb.mdb"},
        Guasto{"table_missing", Database::Catalogo, SenzaTabella, "Marca1"}),
    [](const ::testing::TestParamInfo<Guasto>& i) { return std::string(i.param.name); });

TEST_F(Installazione, SwapPutsBothNewFilesInPlaceAndLeavesNothingBehind)
{
    QString error;
    // The catalogue is prepared with language 4 and the ROM file with no language at all.
    auto catc = prepara(Database::Catalogo, archivio(Database::Catalogo), 4, &error);
    ASSERT_TRUE(catc) << error.toStdString();
    auto vorta = prepara(Database::Rom, archivio(Database::Rom), std::nullopt, &error);
    ASSERT_TRUE(vorta) << error.toStdString();
    const QByteArray newCatc = Leggi(catc->staged);
    const QByteArray newRom = Leggi(vorta->staged);
    // Sets the installed catalogue to 0640 (owner read and write, group read) so the check below
    // can see that the swap keeps the old file's mode.
    QFile::setPermissions(catalogo(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);

    ASSERT_TRUE(installazione::Sostituisci({*catc, *vorta}, &error)) << error.toStdString();
    EXPECT_EQ(Leggi(catalogo()), newCatc);
    EXPECT_EQ(Leggi(rom()), newRom);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(catalogo()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the old file's permissions
    EXPECT_EQ(LeggiLingua(*apri(catalogo(), Database::Catalogo)), 4);
    // After a successful swap neither the journal in the temp folder nor any .bak copy in the data
    // folder may remain.
    const QStringList temp = QDir(percorsi::CartellaTemp(dati())).entryList(QDir::Files);
    EXPECT_FALSE(temp.contains("installazione.journal"));
    EXPECT_TRUE(QDir(dati()).entryList({"*.bak"}, QDir::Files).isEmpty());

    // Ripristina after a finished swap only removes the staging folder and must not bring back the
    // old catalogue.
    installazione::Ripristina(dati());
    EXPECT_FALSE(QFileInfo::exists(m_staging));
    EXPECT_EQ(Leggi(catalogo()), newCatc);
}

namespace {

// Two installed files and their replacements in a staging folder.
struct DueFile {
    // Every path below is inside one temporary folder, so each DueFile starts from old files in
    // Dati and new ones in a staging folder under Dati/Temp.
    test::TempDir dir;
    QString data = dir.file("Dati");
    QString staging = dir.file("Dati/Temp/installazione-prova");
    QList<installazione::FilePronto> files;

    DueFile()
    {
        dir.write("Dati/catc.dat", "vecchio catalogo");
        dir.write("Dati/vortadb.mdb", "vecchie rom");
        dir.write("Dati/Temp/installazione-prova/catc.dat", "nuovo catalogo");
        dir.write("Dati/Temp/installazione-prova/vortadb.mdb", "nuove rom");
        files = {{Database::Catalogo, staging + "/catc.dat", data + "/catc.dat"},
                 {Database::Rom, staging + "/vortadb.mdb", data + "/vortadb.mdb"}};
    }
    // Checks the state of an untouched install: both old contents, no backups and no journal.
    void vecchi() const
    {
        EXPECT_EQ(Leggi(data + "/catc.dat"), "vecchio catalogo");
        EXPECT_EQ(Leggi(data + "/vortadb.mdb"), "vecchie rom");
        EXPECT_TRUE(QDir(data).entryList({"*.bak"}, QDir::Files).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(data + "/Temp/installazione.journal"));
    }
};

} // namespace

TEST(Sostituzione, SecondRenameFailingKeepsBothOldFiles)
{
    // With firstIsNew the catalogue has no installed file, so the first rename creates one that
    // rollback must remove again.
    for (const bool firstIsNew : {false, true}) {
        SCOPED_TRACE(firstIsNew);
        DueFile d;
        if (firstIsNew)
            QFile::remove(d.files[0].target);
        // A folder cannot be renamed over a file, whoever runs the test.
        QFile::remove(d.files[1].staged);
        // The staged ROM path becomes a folder holding a file, which makes the second rename fail.
        d.dir.write("Dati/Temp/installazione-prova/vortadb.mdb/dentro", "x");
        QString error;
        EXPECT_FALSE(installazione::Sostituisci(d.files, &error));
        EXPECT_TRUE(error.contains("vortadb.mdb")) << error.toStdString();
        if (firstIsNew) {
            EXPECT_FALSE(QFileInfo::exists(d.files[0].target)); // none changed: the new file is gone again
            // Puts the old catalogue back only so that vecchi() can check the ROM file and the
            // absence of backups and journal.
            d.dir.write("Dati/catc.dat", "vecchio catalogo");
        }
        d.vecchi();
    }
}

TEST(Sostituzione, CrashInTheMiddleIsUndoneAtTheNextStart)
{
    DueFile d;
    // The state Sostituisci leaves after the backups, the journal and the
    // first rename: the catalogue is new, the ROM file still old.
    for (const auto& f : d.files)
        ASSERT_EQ(::link(QFile::encodeName(f.target).constData(), QFile::encodeName(f.target + ".bak").constData()), 0);
    // The journal lists both file names, each tagged bak, one per line and tab-separated.
    d.dir.write("Dati/Temp/installazione.journal", "catc.dat\tbak\nvortadb.mdb\tbak\n");
    ASSERT_TRUE(::rename(QFile::encodeName(d.files[0].staged).constData(),
                         QFile::encodeName(d.files[0].target).constData()) == 0);
    // An unrelated folder under Temp must survive the recovery.
    d.dir.write("Dati/Temp/altro/tenere", "x");

    installazione::Ripristina(d.data);
    d.vecchi();
    EXPECT_FALSE(QFileInfo::exists(d.staging));
    EXPECT_TRUE(QFileInfo::exists(d.dir.file("Dati/Temp/altro/tenere")));
}

// Without a journal a stray .bak is deleted rather than restored, and any installazione-* staging
// folder is removed.
TEST(Sostituzione, LeftoverBackupsWithoutJournalAreDropped)
{
    DueFile d;
    d.dir.write("Dati/catc.dat.bak", "vecchissimo");
    d.dir.write("Dati/Temp/installazione-altra/catc.dat", "mezzo");
    installazione::Ripristina(d.data);
    EXPECT_EQ(Leggi(d.data + "/catc.dat"), "vecchio catalogo");
    EXPECT_FALSE(QFileInfo::exists(d.data + "/catc.dat.bak"));
    EXPECT_FALSE(QFileInfo::exists(d.dir.file("Dati/Temp/installazione-altra")));
}

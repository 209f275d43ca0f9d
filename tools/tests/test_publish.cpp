/*
 * Runs the publishing program as a separate process against a demo station and checks what it
 * writes. The Pubblicazione fixture adds an executable, a library, an empty folder and files that
 * must stay out of the program archive, then creates a signing key pair. It builds one full, valid
 * argument list that the tests alter one option at a time. One test extracts and verifies every
 * published file. Another feeds bad arguments and expects exit code 2 or 3, an error text without
 * the catalogue password, and no outputs. The last checks keygen.
 */
#include "search/Catalogo.h"
#include "settings/Percorsi.h"
#include "shell/Database.h"
#include "support/Processo.h"
#include "support/StazioneDemo.h"
#include "support/TempDir.h"
#include "update/Firma.h"
#include "update/Rar.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarno;

namespace {

using Esito = test::EsitoProcesso;

// Every case runs the binary named by the QUARNO_PUBLISH macro.
Esito Publish(const QStringList& args)
{
    return test::EseguiProgramma(QStringLiteral(QUARNO_PUBLISH), args);
}

using test::Leggi;

// Returns all permission bits of the path itself, including setuid, setgid and sticky (07777).
// lstat does not follow a symlink, and 0 stands for a path that cannot be read, so a missing file
// fails an equality with 0755 or 0600.
unsigned Modo(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The demo station as the program folder, with a program and the files
// that must stay out of quarno.rar.
class Pubblicazione : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_st.write("quarno", "#!/bin/sh\necho quarno\n");
        // Mode 0755 is set explicitly, so the later check that the extracted program is 0755 shows
        // that the archive carries modes.
        QFile::setPermissions(m_st.file("quarno"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther);
        // 5000 bytes of 0x01, compared byte for byte after extraction.
        m_st.write("lib/libtrevil6.so", QByteArray(5000, '\x01'));
        // The .git folder, the .part file and the .bak file must be absent from the extracted
        // program.
        m_st.write(".git/config", "x");
        m_st.write("quarno.part", "x");
        m_st.write("lib/vecchio.bak", "x");
        // An empty folder, which must come back from the archive as its own entry.
        QDir().mkpath(m_st.file("vuota"));
        QString hex, error;
        // Only the public key is kept, in m_public; the secret key file stays in m_keys, apart
        // from the output folder.
        ASSERT_TRUE(firma::GeneraChiavi(m_keys.file("publisher.sec"), &m_public, &error)) << error.toStdString();
    }
    QStringList args(const QString& out) const
    {
        const QString data = percorsi::CartellaDati(m_st.path());
        // The tests edit this list by finding an option and changing or removing the single value
        // after it, so every option here must be followed by exactly one value.
        return {"--catalogue", percorsi::FileCatalogo(data),
                "--rom",       percorsi::FileRom(data),
                "--settings",  m_st.file("quarno.ini"),
                "--program",   m_st.path(),
                "--date",      "15/01/2027",
                "--kind",      "2",
                "--out",       out,
                "--sign",      m_keys.file("publisher.sec")};
    }

    test::StazioneDemo m_st;
    test::TempDir m_keys;
    test::TempDir m_out;
    QString m_public;
};

} // namespace

TEST_F(Pubblicazione, WhatIsPublishedReadsBackAsTheStationReadsIt)
{
    // The catalogue is read before publishing so the test can show that publishing leaves the
    // input byte for byte as it was.
    const QString catalogue = percorsi::FileCatalogo(percorsi::CartellaDati(m_st.path()));
    const QByteArray inputBefore = Leggi(catalogue);
    const QString out = m_out.file("server");
    const Esito e = Publish(args(out));
    ASSERT_EQ(e.code, 0) << e.err.toStdString();
    // agg.dat holds the --date and --kind values joined by a semicolon and ended by CR LF.
    EXPECT_EQ(Leggi(out + "/agg.dat"), "15/01/2027;2\r\n");
    EXPECT_EQ(Leggi(catalogue), inputBefore);
    const Settings settings = m_st.settings();

    QString error;
    const QString catc = m_out.file("catc.dat");
    // The catalogue is extracted from catc.rar and then opened with the station's catalogue
    // password, as the station would read it.
    ASSERT_TRUE(rar::EstraiVoce(Leggi(out + "/catc.rar"), "catc.rar", "catc.dat", catc, &error)) << error.toStdString();
    {
        auto r = db::Connection::open(catc, true, settings.catalogPassword);
        ASSERT_TRUE(r.connection) << r.detail.toStdString();
        EXPECT_TRUE(CopiaDecodificataValida(*r.connection));
    }
    const QString rom = m_out.file("vortadb.mdb");
    ASSERT_TRUE(rar::EstraiVoce(Leggi(out + "/vortadb.rar"), "vortadb.rar", "vortadb.mdb", rom, &error));
    // The ROM database is published unchanged: its extracted bytes equal the station's file.
    EXPECT_EQ(Leggi(rom), Leggi(percorsi::FileRom(percorsi::CartellaDati(m_st.path()))));

    const QByteArray program = Leggi(out + "/quarno.rar");
    // The program archive must verify against the public key from SetUp before anything is
    // extracted.
    EXPECT_TRUE(firma::Verifica(program, Leggi(out + "/quarno.rar.sig"), m_public, &error)) << error.toStdString();
    const QString staging = m_out.file("programma");
    QDir().mkpath(staging);
    ASSERT_TRUE(rar::EstraiTutto(program, "quarno.rar", staging, {}, &error)) << error.toStdString();
    QStringList names;
    // Hidden is included, so a leaked .git folder would appear in the list.
    QDirIterator it(staging, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << it.next().mid(staging.size() + 1);
    names.sort();
    // Exactly these four entries: the excluded files are missing and the empty folder is kept.
    EXPECT_EQ(names, QStringList({"lib", "lib/libtrevil6.so", "quarno", "vuota"}));
    EXPECT_EQ(Modo(staging + "/quarno"), 0755u);
    EXPECT_EQ(Leggi(staging + "/lib/libtrevil6.so"), QByteArray(5000, '\x01'));
}

TEST_F(Pubblicazione, BadInputWritesNothing)
{
    const QString out = m_out.file("server");
    // with replaces the value after an option and without removes an option together with its
    // value. Both start from the full valid list, so each case differs in one place only.
    auto with = [&](const QString& option, const QString& value) {
        QStringList a = args(out);
        a[a.indexOf(option) + 1] = value;
        return a;
    };
    auto without = [&](const QString& option) {
        QStringList a = args(out);
        a.remove(a.indexOf(option), 2);
        return a;
    };
    const QString data = percorsi::CartellaDati(m_st.path());
    // A real key, so only its place is wrong.
    const QString keyInOut = m_out.file("server/publisher.sec");
    // The key is a real copy, placed inside the output folder, so the secret_key_in_out case can
    // fail only because of where the key lies.
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(QFile::copy(m_keys.file("publisher.sec"), keyInOut));
    struct Caso {
        const char* name;
        QStringList args;
        int code;
        // QString::contains with an empty string is true, so the default checks no wording and
        // only cases that set says check the message.
        const char* says = "";
    } cases[] = {
        {"no_arguments", {}, 2},
        {"unknown_option",
         args(out) << "--catalogue-key"
                   << "secret",
         2},
        {"missing_rom", without("--rom"), 2},
        {"bad_date", with("--date", "31/02/2027"), 2},
        {"bad_kind", with("--kind", "2x"), 2},
        {"settings_not_an_ini", with("--settings", percorsi::FileCatalogo(data)), 2},
        {"catalogue_with_the_rom_key", with("--catalogue", percorsi::FileRom(data)), 3},
        {"rom_not_a_database", with("--rom", m_st.file("quarno")), 3},
        {"secret_key_in_out", with("--sign", keyInOut), 3, "must not lie"},
        {"secret_key_missing", with("--sign", m_keys.file("none.sec")), 3},
    };
    // SCOPED_TRACE tags each failure with the case name.
    for (const Caso& c : cases) {
        SCOPED_TRACE(c.name);
        const Esito e = Publish(c.args);
        EXPECT_EQ(e.code, c.code) << e.err.toStdString();
        EXPECT_FALSE(e.err.isEmpty());
        EXPECT_TRUE(e.err.contains(QString::fromUtf8(c.says))) << e.err.toStdString();
        // No failure may echo the catalogue password in its error text.
        EXPECT_FALSE(e.err.contains(m_st.settings().catalogPassword));
        // Both outputs are checked after every case, so the first case that leaves an output shows
        // up under its own trace.
        EXPECT_FALSE(QFileInfo::exists(out + "/agg.dat"));
        EXPECT_FALSE(QFileInfo::exists(out + "/quarno.rar"));
    }
}

// keygen writes the secret key file and prints the public key in hex.
TEST(Keygen, PrintsThePublicKeyAndNeverOverwrites)
{
    test::TempDir dir;
    const QString secret = dir.file("chiave.sec");
    const Esito e = Publish({"keygen", "--secret-key", secret});
    ASSERT_EQ(e.code, 0) << e.err.toStdString();
    const QString hex = e.out.trimmed();
    // 64 hex characters, that is a 32-byte public key.
    EXPECT_EQ(hex.size(), 64);
    // The secret key file is created readable and writable by the owner only.
    EXPECT_EQ(Modo(secret), 0600u);
    QByteArray signature;
    QString error;
    // Signing with the file and verifying with the printed hex shows that the two are one pair.
    ASSERT_TRUE(firma::Firma("dati", secret, &signature, &error)) << error.toStdString();
    EXPECT_TRUE(firma::Verifica("dati", signature, hex, &error));

    const QByteArray before = Leggi(secret);
    // A second keygen onto the same path fails with code 3 and leaves the file's bytes untouched.
    // keygen without --secret-key is a usage error, code 2.
    EXPECT_EQ(Publish({"keygen", "--secret-key", secret}).code, 3);
    EXPECT_EQ(Leggi(secret), before);
    EXPECT_EQ(Publish({"keygen"}).code, 2);
}

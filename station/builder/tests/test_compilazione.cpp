/*
 * Exercises the build of a remote image from a three-slot model selection: resolving the slots
 * against the test database with RisolviModelli, collecting chip families and codes, the whole
 * CompilaTelecomando run from the database to Default.a90, and PulisciCartelle. RomDiProva
 * supplies the database, settings, data folder, dialog recorder and stub toolchain, whose calls
 * are logged to Compiler/chiamate.log. selezione turns three codes into a ModelSelection in which
 * a null code is a free slot. A table of cases checks, for each failure, the returned message,
 * that no image exists, that no dialog was shown, that no archive or staging folder remains, and
 * what is left on disk.
 */
#include "RomDiProva.h"
#include "builder/Compilatore.h"
#include "builder/Compilazione.h"
#include "builder/ImmagineS19.h"
#include "search/Selezione.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

using namespace quarno;
using quarno::test::Archivio;
using quarno::test::FileSotto;
using quarno::test::Leggi;
using quarno::test::RomDiProva;
using quarno::test::TempDir;
using Tipo = quarno::test::VoceArchivio::Tipo;

namespace {

// The station's texts, as the dealer reads them.
const QString k422 = QStringLiteral("Chiedere l'aggiornamento per i seguenti files:\r\n");
const QString k180 =
    QStringLiteral("Non esistono record per il telecomando selezionato.\r\nEseguire un aggiornamento.");
// Expected whole when the image would reach 2048 bytes.
const QString k124 = QStringLiteral("Troppi dati, impossibile programmare.\r\nEliminare un modello e riprogrammare.");
const QString k150 = QStringLiteral("Errore nella compilazione dei files(Linker).");
const QString k426 = QStringLiteral("Errore nella estrazione dei files.");
const QString k433 =
    QStringLiteral("La directory del programma non deve contenere spazi.\r\nInstallare il programma in modo corretto.");

// Svuota runs first so every field not set here starts cleared; only a null QString leaves a slot
// free, so an empty but non-null code would still mark it occupied.
ModelSelection selezione(const std::array<QString, 3>& codes)
{
    ModelSelection sel;
    sel.Svuota();
    for (int i = 0; i < 3; ++i) {
        sel.code[size_t(i)] = codes[size_t(i)];
        sel.occupied[size_t(i)] = codes[size_t(i)].isNull() ? 0 : ModelSelection::kOccupato;
    }
    return sel;
}

// AggiungiIntegrato takes and returns the count of families; an id already present is ignored
// whatever its name, so the third call leaves n at 2.
TEST(Liste, ChipFamiliesByIdAndCodesExactlyOnceInOrder)
{
    std::vector<Integrato> ics;
    int n = 0;
    n = AggiungiIntegrato(ics, QStringLiteral("CHIPB"), 2, n);
    n = AggiungiIntegrato(ics, QStringLiteral("CHIPA"), 1, n);
    n = AggiungiIntegrato(ics, QStringLiteral("other name, same id"), 2, n);
    ASSERT_EQ(n, 2);
    ASSERT_EQ(ics.size(), 2u);
    EXPECT_EQ(ics[0].name, QStringLiteral("CHIPB"));
    EXPECT_EQ(ics[1].id, 1);

    std::array<QString, 3> codes;
    // Duplicates are caught case-sensitively (ab12 stays beside AB12), and once three codes are
    // held, CD34 being the third, EF56 and GH78 are dropped.
    for (const char* c : {"AB12", "ab12", "AB12", "CD34", "EF56", "GH78"})
        AggiungiCodice(codes, QLatin1String(c));
    EXPECT_EQ(codes, (std::array<QString, 3>{QStringLiteral("AB12"), QStringLiteral("ab12"), QStringLiteral("CD34")}));
}

TEST(RisolviModelli, SlotsBecomeTheTemplateValues)
{
    RomDiProva rom;
    DatiCompilazione d;
    QString messaggio;
    // The code is found without regard to case and used as stored; a free
    // slot between, a code twice.
    ASSERT_TRUE(
        RisolviModelli(rom.st, selezione({QStringLiteral("cd34"), QString(), QStringLiteral("AB12")}), d, messaggio))
        << messaggio.toStdString();
    // slotCode keeps the stored case per slot, while codes is compacted: free slots and repeats
    // go, and first appearance decides the order.
    EXPECT_EQ(d.slotCode, (std::array<QString, 3>{QStringLiteral("CD34"), QString(), QStringLiteral("AB12")}));
    EXPECT_EQ(d.codes, (std::array<QString, 3>{QStringLiteral("CD34"), QStringLiteral("AB12"), QString()}));
    // slotIc is each slot's chip family and slotIc1 its second one; a free slot gets a null name
    // in both.
    EXPECT_EQ(d.slotIc, (std::array<QString, 3>{QStringLiteral("CHIPB"), QString(), QStringLiteral("CHIPA")}));
    EXPECT_EQ(d.slotIc1, (std::array<QString, 3>{QStringLiteral("CHIPA"), QString(), QString()}));
    ASSERT_EQ(d.ics.size(), 2u);
    EXPECT_EQ(d.ics[0].name, QStringLiteral("CHIPB"));
    EXPECT_EQ(d.ics[0].id, 2);
    EXPECT_EQ(d.ics[1].name, QStringLiteral("CHIPA"));
    EXPECT_EQ(d.ics[1].id, 1);
    // Carriers as stored: CD34 has 14 and a second carrier of 16, AB12 has 36; a free slot gets
    // kPortanteAssente as its carrier and 0 as its second carrier.
    EXPECT_EQ(d.carrier, (std::array<qint16, 3>{14, kPortanteAssente, 36}));
    EXPECT_EQ(d.carrier1, (std::array<qint16, 3>{16, 0, 0}));
    // Both are indices of the last entry in use: two chip families and two codes give 1 each.
    EXPECT_EQ(d.icLast, 1);
    EXPECT_EQ(d.codeLast, 1);
    // Each filled slot reads -1 in both arrays and the free slot reads 0.
    EXPECT_EQ(d.found, (std::array<qint16, 3>{-1, 0, -1}));
    EXPECT_EQ(d.icFound, (std::array<qint16, 3>{-1, 0, -1}));

    // The same d is reused: the second call has to replace every field rather than add to it, and
    // ef56 matches EF56 regardless of case, so only one code remains.
    ASSERT_TRUE(
        RisolviModelli(rom.st, selezione({QStringLiteral("EF56"), QStringLiteral("ef56"), QString()}), d, messaggio));
    EXPECT_EQ(d.codes, (std::array<QString, 3>{QStringLiteral("EF56"), QString(), QString()}));
    EXPECT_EQ(d.ics.size(), 1u);
    // EF56 has no stored carrier, so the occupied slots read kPortanteAssente just like the free
    // one.
    EXPECT_EQ(d.carrier, (std::array<qint16, 3>{kPortanteAssente, kPortanteAssente, kPortanteAssente}));
    EXPECT_EQ(d.icLast, 0);
    EXPECT_EQ(d.codeLast, 0);
}

TEST(CompilaTelecomando, BuildsTheImageWithTheToolchainOfTheDatabase)
{
    RomDiProva rom;
    // An older database keeps a fragment as text of the Windows code page.
    rom.exec(QStringLiteral("UPDATE Telecomandi SET Dati = ? WHERE IdTelecomando = 'EF56'"),
             {QString::fromUtf8("obj EF56 \u00e8\u20ac")});
    // Left over from an earlier build.
    QDir().mkpath(rom.roms());
    // A stray object from an earlier build; the listing below omits it, so Roms is emptied before
    // writing.
    QFile(rom.roms(QStringLiteral("ZZ00.r90"))).open(QIODevice::WriteOnly);

    QString messaggio;
    // The lowercase ab12 is resolved to the stored AB12, and that spelling names its object file.
    ASSERT_TRUE(CompilaTelecomando(rom.st,
                                   selezione({QStringLiteral("ab12"), QStringLiteral("CD34"), QStringLiteral("EF56")}),
                                   rom.dataFolder(), messaggio))
        << messaggio.toStdString();
    // Success clears the message.
    EXPECT_TRUE(messaggio.isEmpty()) << messaggio.toStdString();

    // One object per code and chip family, the fixed objects, the template as .atm with its filled
    // .asm, and the image; ZZ00.r90 is gone.
    EXPECT_EQ(FileSotto(rom.roms()), QStringList({"AB12.r90", "CD34.r90", "CHIPA.r90", "CHIPB.r90", "Default.a90",
                                                  "EF56.r90", "Main.r90", "Puntatori.asm", "Puntatori.atm",
                                                  "Puntatori.r90", "Trasmissione.r90", "TrasmissioneAsm.r90"}));
    // Each object is written from its database fragment with CRLF appended.
    EXPECT_EQ(Leggi(rom.roms(QStringLiteral("AB12.r90"))), "obj AB12\r\n");
    // The text fragment is written in single-byte code-page form, not as UTF-8, and also gets
    // CRLF.
    EXPECT_EQ(Leggi(rom.roms(QStringLiteral("EF56.r90"))), "obj EF56 \xE8\x80\r\n");
    EXPECT_EQ(Leggi(rom.roms(QStringLiteral("CHIPB.r90"))), "obj CHIPB\r\n");
    EXPECT_EQ(Leggi(rom.roms(QStringLiteral("TrasmissioneAsm.r90"))), "obj TrasmissioneAsm\r\n");
    EXPECT_EQ(Leggi(rom.roms(QStringLiteral("Puntatori.atm"))), test::kModelloPuntatori + "\r\n");
    // EXTERN lines list the chip families in the order first met, then the codes; each slot then
    // gives its code, its chip families with 0 for a missing second one, and its carriers, EF56's
    // absent carrier appearing as 255.
    EXPECT_EQ(Leggi(rom.roms(QStringLiteral("Puntatori.asm"))), "; pointer table\r\n"
                                                                "  EXTERN  CHIPA\r\n  EXTERN  CHIPB\r\n"
                                                                "  EXTERN  AB12\r\n  EXTERN  CD34\r\n  EXTERN  EF56\r\n"
                                                                "TABELLA:\r\n"
                                                                "  DW  AB12\r\n  DW  CHIPA, 0\r\n  DB  36, 0\r\n"
                                                                "  DW  CD34\r\n  DW  CHIPB, CHIPA\r\n  DB  14, 16\r\n"
                                                                "  DW  EF56\r\n  DW  CHIPA, 0\r\n  DB  255, 0\r\n");

    // The tools ran with exactly these words, the assembler first.
    DatiCompilazione d;
    // Resolves the same selection again only to build the linker line the stub should have logged.
    ASSERT_TRUE(RisolviModelli(
        rom.st, selezione({QStringLiteral("AB12"), QStringLiteral("CD34"), QStringLiteral("EF56")}), d, messaggio));
    const QString data = rom.dataFolder();
    // The stub toolchain logs one line per call, so the log holds exactly the assembler line and
    // then the linker line.
    EXPECT_EQ(QString::fromUtf8(Leggi(rom.compiler(QStringLiteral("chiamate.log")))),
              RigaAssemblatore(data, data + QStringLiteral("/Roms/Puntatori.asm"),
                               data + QStringLiteral("/Compiler/aavr.exe")) +
                  QLatin1Char('\n') + RigaCollegamento(data, d) + QLatin1Char('\n'));

    QString errore;
    // The image must parse as S19 records; the stub linker writes a single record.
    const auto records = LeggiImmagine(rom.roms(QStringLiteral("Default.a90")), &errore);
    ASSERT_TRUE(records.has_value()) << errore.toStdString();
    EXPECT_EQ(records->size(), 1u);
    // The unpacked archive and its staging folder are removed once the build is over.
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/Assembler.zip")));
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/.Compiler.staging")));

    // The next build starts from clean folders.
    ASSERT_TRUE(CompilaTelecomando(rom.st, selezione({QString(), QStringLiteral("EF56"), QString()}), data, messaggio))
        << messaggio.toStdString();
    // The log sits in Compiler, which is emptied and unpacked afresh, so it again holds two lines
    // rather than four.
    EXPECT_FALSE(QFile::exists(rom.roms(QStringLiteral("AB12.r90"))));
    EXPECT_EQ(Leggi(rom.compiler(QStringLiteral("chiamate.log"))).count('\n'), 2);
}

// What a case checks on disk after the build; Niente adds no check.
enum class Dopo {
    Niente,
    NienteScritto,  // no object file written, nothing outside Roms
    NienteEstratto, // no toolchain file in Compiler, no archive left
    UnaVolta,       // each object file once on the linker's line
};

TEST(CompilaTelecomando, FailuresSayWhy)
{
    // Adds a code under the given name, so names the builder must refuse reach it from the
    // database.
    auto nomeCodice = [](const QString& name) {
        return [name](RomDiProva& rom) { rom.codice(name, 1, 0, 50, 0, QByteArray("obj"), 10); };
    };
    auto nomeIntegrato = [](const QString& name) {
        return [name](RomDiProva& rom) {
            rom.exec(QStringLiteral("UPDATE Integrati SET \"Nome integrato\" = ? WHERE IdIntegrato = 2"), {name});
        };
    };
    // The image size is size plus 827, so 1220 gives 2047 bytes, the largest that fits, and 1221
    // gives 2048, which is refused with k124.
    auto dimensioneMain = [](int size) {
        return [size](RomDiProva& rom) {
            // AB12 200 + CHIPA 100 + the product's files: size + 300 + 200 + 27.
            rom.exec(QStringLiteral("UPDATE Gestione SET DimensioneMain = ? WHERE IdProdotto = 2"), {size});
        };
    };
    // Installs a toolchain archive holding the working assembler plus one extra entry with the
    // given name.
    auto archivio = [](const QByteArray& name) {
        return [name](RomDiProva& rom) {
            rom.compilatore(Archivio({{"Compiler/aavr.exe", test::ScriptAssemblatore(), 0755, Tipo::File, {}},
                                      {name, "x", 0644, Tipo::File, {}}}));
        };
    };
    const QString ab12 = QStringLiteral("AB12");
    // Five UTF-16 units with a NUL in the middle; the explicit length keeps what follows the NUL.
    const QString conNul = QString::fromUtf16(u"ab\0cd", 5);
    const QString cd34 = QStringLiteral("CD34");

    // A null atteso with an empty contiene means the message must come back empty.
    struct Case {
        const char* what;
        std::array<QString, 3> caselle;
        std::function<void(RomDiProva&)> prepara = {};
        QString atteso = {};       // the whole message; unless empty
        QStringList contiene = {}; // pieces of the message
        Dopo dopo = Dopo::Niente;
        bool ok = false;
        QString cartella = {}; // appended to the data folder
    };
    // Update reports are compared whole; most other failures are checked only for pieces such as
    // the offending name.
    const Case cases[] = {
        {"update report in slot order",
         {QStringLiteral("ZZ99"), QStringLiteral("NOPE"), ab12},
         {},
         k422 + QStringLiteral("Struttura per ZZ99\r\nNOPE\r\n"),
         {},
         Dopo::NienteScritto},
        {"update report naming a code of another product",
         {QStringLiteral("SOLO1"), QString(), QStringLiteral("nope")},
         {},
         k422 + QStringLiteral("SOLO1 (non previsto per questo telecomando)\r\nnope\r\n"),
         {},
         Dopo::NienteScritto},
        {"a second chip family the database lacks",
         {ab12},
         [](RomDiProva& rom) { rom.exec(QStringLiteral("UPDATE Telecomandi SET IdIntegrato1 = 42")); },
         k422 + QStringLiteral("Struttura per AB12\r\n")},
        {"a database fault is no update matter",
         {ab12},
         [](RomDiProva& rom) { rom.exec(QStringLiteral("DROP TABLE Integrati")); },
         {},
         {QStringLiteral("vortadb.mdb"), QStringLiteral("AB12")}},
        {"no occupied slot", {}, {}, {}, {k180}, Dopo::NienteScritto},
        {"a chip family without an object for the product",
         {ab12},
         [](RomDiProva& rom) { rom.exec(QStringLiteral("UPDATE Integrati SET IdProdotto = 1 WHERE IdIntegrato = 1")); },
         {},
         {k180, QStringLiteral("CHIPA")}},
        {"a Null size",
         {ab12},
         [](RomDiProva& rom) { rom.exec(QStringLiteral("UPDATE Telecomandi SET Dimensione = NULL")); },
         {},
         {k180, QStringLiteral("AB12")}},
        {"a Null object",
         {cd34},
         [](RomDiProva& rom) { rom.exec(QStringLiteral("UPDATE Integrati SET Dati = NULL WHERE IdIntegrato = 2")); },
         {},
         {k180, QStringLiteral("CHIPB")}},
        {"no files of the product",
         {ab12},
         [](RomDiProva& rom) { rom.exec(QStringLiteral("DELETE FROM Gestione WHERE IdProdotto = 2")); },
         {},
         {k180, QStringLiteral("Gestione")}},
        {"the same code twice, a chip family of two codes",
         {ab12, QStringLiteral("ab12"), cd34},
         {},
         {},
         {},
         Dopo::UnaVolta,
         true},
        {"2047 bytes fit", {ab12}, dimensioneMain(1220), {}, {}, Dopo::Niente, true},
        {"2048 bytes do not", {ab12}, dimensioneMain(1221), k124},
        {"no toolchain for the product",
         {ab12},
         [](RomDiProva& rom) { rom.exec(QStringLiteral("DELETE FROM Compilatori WHERE IdProdotto = 2")); },
         QString(),
         {},
         Dopo::NienteEstratto},
        {"a toolchain other than the trusted one",
         {ab12},
         [](RomDiProva& rom) { rom.compilatore(test::Compilatore(false, true), false); },
         {},
         {QStringLiteral("Trust/ToolchainDigest")},
         Dopo::NienteEstratto},
        {"no trusted digest",
         {ab12},
         [](RomDiProva& rom) { rom.st.settings.toolchainDigest.clear(); },
         {},
         {QStringLiteral("Trust/ToolchainDigest")},
         Dopo::NienteEstratto},
        {"an archive entry escaping the folder",
         {ab12},
         archivio("../evil.sh"),
         {},
         {k426, QStringLiteral("../evil.sh")},
         Dopo::NienteEstratto},
        {"an archive entry outside Compiler/",
         {ab12},
         archivio("Roms/Default.a90"),
         {},
         {k426, QStringLiteral("Roms/Default.a90")},
         Dopo::NienteEstratto},
        {"a code with a slash",
         {QStringLiteral("a/b")},
         nomeCodice(QStringLiteral("a/b")),
         {},
         {QStringLiteral("a/b")},
         Dopo::NienteScritto},
        {"a code climbing up",
         {QStringLiteral("..x")},
         nomeCodice(QStringLiteral("..x")),
         {},
         {QStringLiteral("..x")},
         Dopo::NienteScritto},
        {"a code with a backslash",
         {QStringLiteral("a\\b")},
         nomeCodice(QStringLiteral("a\\b")),
         {},
         {QStringLiteral("a\\b")},
         Dopo::NienteScritto},
        {"a code with a NUL", {conNul}, nomeCodice(conNul), {}, {QStringLiteral("controllo")}, Dopo::NienteScritto},
        {"a code with a line break",
         {QStringLiteral("ab\r\ncd")},
         nomeCodice(QStringLiteral("ab\r\ncd")),
         {},
         {QStringLiteral("controllo")},
         Dopo::NienteScritto},
        {"a code with a control character",
         {QStringLiteral("ab\x1b")},
         nomeCodice(QStringLiteral("ab\x1b")),
         {},
         {QStringLiteral("controllo")},
         Dopo::NienteScritto},
        {"a code with a marker sign",
         {QStringLiteral("a@1@")},
         nomeCodice(QStringLiteral("a@1@")),
         {},
         {QStringLiteral("a@1@")},
         Dopo::NienteScritto},
        {"a code with a blank",
         {QStringLiteral("AB 12")},
         nomeCodice(QStringLiteral("AB 12")),
         {},
         {QStringLiteral("AB 12")},
         Dopo::NienteScritto},
        {"a code named as a fixed file",
         {QStringLiteral("main")},
         nomeCodice(QStringLiteral("main")),
         {},
         {QStringLiteral("main"), QStringLiteral("file fisso")},
         Dopo::NienteScritto},
        {"a chip family climbing up",
         {cd34},
         nomeIntegrato(QStringLiteral("../CHIPB")),
         {},
         {QStringLiteral("../CHIPB")},
         Dopo::NienteScritto},
        {"a chip family with a blank",
         {cd34},
         nomeIntegrato(QStringLiteral("CHIP B")),
         {},
         {QStringLiteral("CHIP B")},
         Dopo::NienteScritto},
        {"a chip family named as a fixed file",
         {cd34},
         nomeIntegrato(QStringLiteral("PUNTATORI")),
         {},
         {QStringLiteral("PUNTATORI")},
         Dopo::NienteScritto},
        {"a chip family named as a code",
         {cd34},
         nomeIntegrato(QStringLiteral("CD34")),
         {},
         {QStringLiteral("CD34")},
         Dopo::NienteScritto},
        {"the assembler leaves no object",
         {ab12},
         [](RomDiProva& rom) { rom.compilatore(test::Compilatore(false, true)); },
         {},
         {QStringLiteral("Puntatori")}},
        {"the linker leaves no image",
         {ab12},
         [](RomDiProva& rom) { rom.compilatore(test::Compilatore(true, false)); },
         k150},
        {"a template the builder cannot fill",
         {ab12},
         [](RomDiProva& rom) { rom.exec(QStringLiteral("UPDATE Gestione SET Puntatori = x'40313939403B'")); },
         {},
         {QStringLiteral("Puntatori.atm"), QStringLiteral("@199@")}},
        {"a data folder with a blank", {ab12}, {}, k433, {}, Dopo::NienteScritto, false, QStringLiteral(" 2")},
    };
    // Each case gets a fresh database and data folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RomDiProva rom;
        if (c.prepara)
            c.prepara(rom);
        ModelSelection sel = selezione(c.caselle);
        const QString data = rom.dataFolder() + c.cartella;
        // A preset message shows whether the build clears or replaces it.
        QString messaggio = QStringLiteral("from before");
        const bool ok = CompilaTelecomando(rom.st, sel, data, messaggio);
        EXPECT_EQ(ok, c.ok) << messaggio.toStdString();
        // The image exists exactly when the build reports success.
        EXPECT_EQ(QFile::exists(rom.roms(QStringLiteral("Default.a90"))), c.ok);
        if (!c.atteso.isNull() || c.contiene.isEmpty()) {
            EXPECT_EQ(messaggio, c.atteso);
        }
        for (const QString& piece : c.contiene)
            EXPECT_TRUE(messaggio.contains(piece)) << messaggio.toStdString() << " lacks " << piece.toStdString();
        // The builder never speaks to the user itself.
        EXPECT_TRUE(rom.dialogs.texts().isEmpty());
        EXPECT_FALSE(QFile::exists(rom.dataFolder() + QStringLiteral("/Assembler.zip")));
        EXPECT_FALSE(QFile::exists(rom.dataFolder() + QStringLiteral("/.Compiler.staging")));
        // Lists everything under the parent of the data folder, so files written beside Dati are
        // caught too.
        const QStringList tutti = FileSotto(rom.dataFolder() + QStringLiteral("/.."));
        switch (c.dopo) {
        case Dopo::Niente: break;
        case Dopo::NienteScritto:
            // Only the database; Roms and Compiler are empty.
            EXPECT_EQ(tutti, QStringList({QStringLiteral("Dati/vortadb.mdb")}));
            break;
        case Dopo::NienteEstratto:
            EXPECT_EQ(FileSotto(rom.compiler()), QStringList());
            EXPECT_FALSE(QFile::exists(rom.dataFolder() + QStringLiteral("/evil.sh")));
            break;
        case Dopo::UnaVolta: {
            const QList<QByteArray> righe = Leggi(rom.compiler(QStringLiteral("chiamate.log"))).split('\n');
            ASSERT_GE(righe.size(), 2);
            for (const char* file : {"AB12", "CD34", "CHIPA", "CHIPB"})
                EXPECT_EQ(righe[1].count("/Roms/" + QByteArray(file) + ".r90 "), 1) << file;
            // Four distinct objects for the codes and chip families, the repeated ab12 adding
            // none, plus the four fixed ones make eight.
            EXPECT_EQ(righe[1].count(".r90 "), 8) << righe[1].constData(); // and the four fixed files
            break;
        }
        }
    }
}

// Builds hidden, nested and linked entries in Roms and Compiler, with a tree outside that the
// links point to.
TEST(PulisciCartelle, EmptiesBothFoldersWithoutFollowingLinks)
{
    TempDir dir;
    const QString data = dir.file(QStringLiteral("Dati"));
    const QString outside = dir.write(QStringLiteral("outside/keep.txt"), "keep");
    dir.write(QStringLiteral("outside/sub/keep2.txt"), "keep");
    dir.write(QStringLiteral("Dati/Roms/AB12.r90"), "x");
    dir.write(QStringLiteral("Dati/Roms/.hidden"), "x");
    dir.write(QStringLiteral("Dati/Roms/sub/deeper/.x.r90"), "x");
    dir.write(QStringLiteral("Dati/Compiler/aavr.exe"), "x");
    dir.write(QStringLiteral("Dati/vortadb.mdb"), "db");
    // A link to a file and two links to a folder, one of them nested inside Roms.
    ASSERT_TRUE(QFile::link(outside, data + QStringLiteral("/Roms/link.r90")));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("outside")), data + QStringLiteral("/Compiler/dirlink")));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("outside")), data + QStringLiteral("/Roms/sub/dirlink")));

    // Everything inside Roms and Compiler goes, the links themselves but not their targets; the
    // folders, the database and the outside tree stay.
    PulisciCartelle(data);
    EXPECT_EQ(FileSotto(dir.path()),
              QStringList({QStringLiteral("Dati/vortadb.mdb"), QStringLiteral("outside/keep.txt"),
                           QStringLiteral("outside/sub/keep2.txt")}));
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/Roms")).isDir());
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/Compiler")).isDir());

    // A link in place of the folder itself goes, its target stays.
    QDir(data).rmdir(QStringLiteral("Roms"));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("outside")), data + QStringLiteral("/Roms")));
    PulisciCartelle(data);
    // The link that stood for Roms is removed, and its target's file is untouched.
    EXPECT_FALSE(QFileInfo(data + QStringLiteral("/Roms")).isSymLink());
    EXPECT_EQ(Leggi(outside), "keep");
    // Missing folders are no error.
    PulisciCartelle(dir.file(QStringLiteral("nothing")));
}

} // namespace

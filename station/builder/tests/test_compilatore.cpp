/*
 * Exercises the builder's toolchain layer: the assembler and linker command lines, running a
 * program and waiting for it, removing stale outputs around compiling and linking, and unpacking
 * the toolchain archive into Compiler. RigaAssemblatore and RigaCollegamento are compared with
 * exact strings built from a data folder and a DatiCompilazione. EseguiEAttendi, CompilaSorgente
 * and Collega are driven with small shell scripts written into a temporary folder. Decomprimi is
 * fed archives built in memory by Archivio, in both ZIP and tar form, and must either take every
 * entry or leave the folder as it was. Each fixture owns its own TempDir, so no test sees
 * another's files.
 */
#include "RomDiProva.h"
#include "builder/Compilatore.h"
#include "builder/Compilazione.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarno;
using quarno::test::Archivio;
using quarno::test::FileSotto;
using quarno::test::Formato;
using quarno::test::Leggi;
using quarno::test::TempDir;
using quarno::test::VoceArchivio;
using Tipo = quarno::test::VoceArchivio::Tipo;

namespace {

// Gives the permission and set-id bits of path as stat reports them, or 0 when stat fails, so
// results compare directly with octal literals such as 0755.
unsigned modo(const QString& path)
{
    struct stat st {};
    // The 07777 mask drops the file type bits, so a regular file reported as 0100755 yields 0755.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

TEST(RigheDiComando, AssemblerAndLinkerLinesAsTheToolsExpectThem)
{
    const QString d = QStringLiteral("/srv/q/Dati");
    // The output folder after -O is the Roms folder of d and keeps its trailing slash; the source
    // path comes last, after the fixed flags.
    EXPECT_EQ(RigaAssemblatore(d, d + QStringLiteral("/Roms/Puntatori.asm"), d + QStringLiteral("/Compiler/aavr.exe")),
              QStringLiteral("/srv/q/Dati/Compiler/aavr.exe -v0 -O/srv/q/Dati/Roms/ -s+ -w- -M[] -u_enhancedCore "
                             "-D__HAS_ENHANCED_CORE__=1 -D__MEMORY_MODEL__=1 -D__ATtiny2313__=1 "
                             "/srv/q/Dati/Roms/Puntatori.asm"));

    // icLast and codeLast are indices of the last entries in use, so icLast 1 takes both chip
    // families and codeLast 2 takes all three codes.
    DatiCompilazione dati;
    dati.ics = {{QStringLiteral("CHIPB"), 2}, {QStringLiteral("CHIPA"), 1}};
    dati.icLast = 1;
    dati.codes = {QStringLiteral("AB12"), QStringLiteral("CD34"), QStringLiteral("EF56")};
    dati.codeLast = 2;
    // The fixed part of every linker line: the four fixed objects, the Default.a90 image in
    // Motorola S19 form, the configuration files and the linker defines; both expectations below
    // end with it.
    const QString tail = QStringLiteral(
        "/srv/q/Dati/Roms/Main.r90 /srv/q/Dati/Roms/TrasmissioneAsm.r90 /srv/q/Dati/Roms/Trasmissione.r90 "
        "/srv/q/Dati/Roms/Puntatori.r90 -o /srv/q/Dati/Roms/Default.a90 -Fmotorola-s19 "
        "-f /srv/q/Dati/Compiler/cfgtiny2313.xcl -D_..X_HEAP_SIZE=0 -D_..X_TINY_HEAP_SIZE=0 "
        "-D_..X_NEAR_HEAP_SIZE=0 -D_..X_FAR_HEAP_SIZE=0 -D_..X_HUGE_HEAP_SIZE=0 -D_..X_CSTACK_SIZE=0 "
        "-D_..X_RSTACK_SIZE=20 -e_small_write=_formatted_write -e_medium_read=_formatted_read "
        "-f /srv/q/Dati/Compiler/cfg0t.xcl -D_..X_FLASH_BASE=_..X_INTVEC_SIZE -Hff -h(CODE)0-7FF "
        "-D_..X_CSTACK_BASE=_..X_SRAM_BASE -D_..X_CSTACK_END=_..X_SRAM_END -D_..X_RSTACK_BASE=_..X_SRAM_BASE "
        "-D_..X_RSTACK_END=_..X_SRAM_END /srv/q/Dati/Compiler/cl0t-ec.r90");
    // Chip family objects come first in the order of ics, not sorted by id (CHIPB with id 2 before
    // CHIPA with id 1), then the codes in order.
    EXPECT_EQ(RigaCollegamento(d, dati),
              QStringLiteral("/srv/q/Dati/Compiler/xlink.exe /srv/q/Dati/Roms/CHIPB.r90 /srv/q/Dati/Roms/CHIPA.r90 "
                             "/srv/q/Dati/Roms/AB12.r90 /srv/q/Dati/Roms/CD34.r90 /srv/q/Dati/Roms/EF56.r90 ") +
                  tail);

    // A blank chip family name, codes past the last in use and entries past
    // icLast are left out.
    dati.ics = {{QStringLiteral("CHIPB"), 2}, {QString(), 7}, {QStringLiteral("CHIPC"), 3}};
    // Traced: index 0 is CHIPB and is kept, index 1 has a null name and is skipped, index 2 lies
    // past icLast 1; codeLast 0 keeps only AB12.
    dati.codes = {QStringLiteral("AB12"), QString(), QString()};
    dati.codeLast = 0;
    EXPECT_EQ(RigaCollegamento(d, dati), QStringLiteral("/srv/q/Dati/Compiler/xlink.exe /srv/q/Dati/Roms/CHIPB.r90 "
                                                        "/srv/q/Dati/Roms/AB12.r90 ") +
                                             tail);
}

// Fixture that writes throwaway programs into its own temporary folder.
class ProcessiTest : public ::testing::Test {
protected:
    TempDir dir;

    // Writes body under a sh header and leaves only owner read, write and execute, so the path can
    // be started directly as a program.
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = dir.write(name, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
};

TEST_F(ProcessiTest, RunsTheWordsOfTheLineWithoutAShell)
{
    const QString out = dir.file(QStringLiteral("out"));
    // The script writes its argument count and then each argument, each followed by |, into the
    // file named by its first argument, and exits with 3.
    const QString prog = script(QStringLiteral("prog"), "printf '%s|' \"$#\" \"$@\" > \"$1\"\nexit 3\n");
    // Extra blanks separate nothing; quotes and $ are plain characters; the
    // exit code is not judged.
    EXPECT_TRUE(EseguiEAttendi(prog + QStringLiteral("   ") + out + QStringLiteral(" '$HOME'  \"x\" ")));
    // Exactly three arguments arrive: the out path, '$HOME' with its quotes and "x" with its
    // quotes, so neither the run of blanks nor the trailing blank makes an empty word.
    EXPECT_EQ(Leggi(out), "3|" + out.toUtf8() + "|'$HOME'|\"x\"|");

    // A program that does not exist fails, and so does a line with no word at all.
    EXPECT_FALSE(EseguiEAttendi(dir.file(QStringLiteral("missing")) + QStringLiteral(" a")));
    EXPECT_FALSE(EseguiEAttendi(QStringLiteral("   ")));
}

TEST_F(ProcessiTest, AProgramThatDoesNotEndIsGivenUp)
{
    // Its background child holds nothing up either.
    const QString prog = script(QStringLiteral("slow"), "sleep 60 &\nexec sleep 60\n");
    // With a wait limit of 100 the script, which would sleep for 60 seconds, has to be abandoned
    // and reported as a failure.
    EXPECT_FALSE(EseguiEAttendi(prog, 100));
}

TEST_F(ProcessiTest, StaleOutputsAreRemovedBeforeEachRun)
{
    // The temporary folder itself serves as the data folder; old outputs are planted in Roms.
    const QString data = dir.path();
    QDir().mkpath(data + QStringLiteral("/Roms"));
    dir.write(QStringLiteral("Roms/Puntatori.r90"), "stale");
    dir.write(QStringLiteral("Roms/Default.a90"), "stale");
    // Tool stubs that succeed without writing any output.
    script(QStringLiteral("Compiler/aavr.exe"), "exit 0\n");
    script(QStringLiteral("Compiler/xlink.exe"), "exit 0\n");

    // The assembler exits 0 yet leaves no object, so the call fails; the stale object being gone
    // shows it was removed before the run rather than taken for fresh output.
    EXPECT_FALSE(CompilaSorgente(data, QStringLiteral("Puntatori")));
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/Roms/Puntatori.r90")));
    QString messaggio;
    // The linker is given an explicit line; a missing image gives the linker error text.
    EXPECT_FALSE(Collega(data, messaggio, data + QStringLiteral("/Compiler/xlink.exe -o x")));
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/Roms/Default.a90")));
    EXPECT_EQ(messaggio, QStringLiteral("Errore nella compilazione dei files(Linker)."));

    // mid(10) skips the first ten characters, the length of the sh header that script() adds
    // itself.
    script(QStringLiteral("Compiler/aavr.exe"), test::ScriptAssemblatore().mid(10));
    EXPECT_TRUE(CompilaSorgente(data, QStringLiteral("Puntatori")));
    // The working assembler leaves an empty object, and an empty file still counts as output.
    EXPECT_EQ(Leggi(data + QStringLiteral("/Roms/Puntatori.r90")), QByteArray());
}

// Fixture that writes each archive to Dati/Assembler.zip and creates Dati/Compiler before calling
// Decomprimi.
class DecomprimiTest : public ::testing::Test {
protected:
    TempDir dir;
    QString data() const { return dir.path() + QStringLiteral("/Dati"); }

    bool decomprimi(const QByteArray& archive, QString& errore)
    {
        const QString path = dir.write(QStringLiteral("Dati/Assembler.zip"), archive);
        QDir().mkpath(data() + QStringLiteral("/Compiler"));
        return Decomprimi(path, data(), errore);
    }
};

TEST_F(DecomprimiTest, TakesFoldersAndFilesBelowCompilerWithTheirModes)
{
    // Both formats must behave alike; the leftover file is written again on each pass and the
    // archive deleted at the end, so each pass starts from the same listing.
    for (const Formato formato : {Formato::Zip, Formato::Tar}) {
        SCOPED_TRACE(formato == Formato::Zip ? "zip" : "tar");
        dir.write(QStringLiteral("Dati/Compiler/old"), "from an earlier build");
        const QByteArray archive = Archivio(
            {
                {"Compiler/", {}, 0755, Tipo::Cartella, {}},
                {"Compiler/aavr.exe", "#!/bin/sh\n", 04777, Tipo::File, {}},
                {"Compiler/cfg0t.xcl", "cfg", 0644, Tipo::File, {}},
                {"Compiler/lib/cl0t-ec.r90", "lib", 0600, Tipo::File, {}},
            },
            formato);
        QString errore;
        ASSERT_TRUE(decomprimi(archive, errore)) << errore.toStdString();
        // Compiler/old is still there, so extraction adds to Compiler without emptying it; the
        // folder entry and the nested lib folder appear only through their files.
        EXPECT_EQ(FileSotto(data()),
                  QStringList({QStringLiteral("Assembler.zip"), QStringLiteral("Compiler/aavr.exe"),
                               QStringLiteral("Compiler/cfg0t.xcl"), QStringLiteral("Compiler/lib/cl0t-ec.r90"),
                               QStringLiteral("Compiler/old")}));
        EXPECT_EQ(Leggi(data() + QStringLiteral("/Compiler/lib/cl0t-ec.r90")), "lib");
        // Set-id bits and write access for others never come along.
        EXPECT_EQ(modo(data() + QStringLiteral("/Compiler/aavr.exe")), 0755u);
        EXPECT_EQ(modo(data() + QStringLiteral("/Compiler/cfg0t.xcl")), 0644u);
        EXPECT_EQ(modo(data() + QStringLiteral("/Compiler/lib/cl0t-ec.r90")), 0600u);
        QFile::remove(data() + QStringLiteral("/Assembler.zip"));
    }
}

// Every case pairs an acceptable entry with a refused one; nothing may remain afterwards, not even
// the acceptable entry, and the error must name the refused entry.
TEST_F(DecomprimiTest, AnEntryItMayNotTakeLeavesEverythingAsItWas)
{
    const VoceArchivio good{"Compiler/aavr.exe", "#!/bin/sh\n", 0755, Tipo::File, {}};
    struct Case {
        const char* what;
        VoceArchivio bad;
        // ZIP unless stated; tar is used for what only tar carries here: absolute names, hard
        // links, devices and names with backslashes.
        Formato formato = Formato::Zip;
    };
    const Case cases[] = {
        {"escaping the folder", {"../evil", "x", 0644, Tipo::File, {}}},
        {"escaping from inside Compiler/", {"Compiler/../../evil", "x", 0644, Tipo::File, {}}},
        {"dot component", {"Compiler/./x", "x", 0644, Tipo::File, {}}},
        {"absolute", {"/tmp/quarno-evil", "x", 0644, Tipo::File, {}}, Formato::Tar},
        {"outside Compiler/", {"Altro/aavr.exe", "x", 0755, Tipo::File, {}}},
        {"a name that only starts like it", {"CompilerX/aavr.exe", "x", 0755, Tipo::File, {}}},
        {"Compiler as a file", {"Compiler", "x", 0644, Tipo::File, {}}, Formato::Tar},
        // A ZIP reader takes backslashes for separators; a tar keeps them in the name.
        {"backslash", {"Compiler\\..\\evil", "x", 0644, Tipo::File, {}}, Formato::Tar},
        {"symbolic link", {"Compiler/link", {}, 0777, Tipo::Link, "/etc/passwd"}},
        {"symbolic link in a tar", {"Compiler/link", {}, 0777, Tipo::Link, "../../evil"}, Formato::Tar},
        {"hard link", {"Compiler/hard", {}, 0644, Tipo::LinkFisico, "Compiler/aavr.exe"}, Formato::Tar},
        {"device", {"Compiler/null", {}, 0666, Tipo::Dispositivo, {}}, Formato::Tar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString errore;
        EXPECT_FALSE(decomprimi(Archivio({good, c.bad}, c.formato), errore));
        EXPECT_TRUE(errore.contains(QString::fromUtf8(c.bad.name))) << errore.toStdString();
        EXPECT_EQ(FileSotto(data()), QStringList({QStringLiteral("Assembler.zip")}));
        // Nothing may land beside the data folder or at the absolute path either.
        EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("evil"))));
        EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/quarno-evil")));
    }
}

TEST_F(DecomprimiTest, WhatIsNotAnArchiveIsRefused)
{
    // A ZIP-looking header followed by junk, an empty file and 4096 zero bytes each yield an error
    // text, and Compiler stays empty.
    for (const QByteArray& bytes : {QByteArray("PK\x03\x04 not really"), QByteArray(), QByteArray(4096, '\0')}) {
        QString errore;
        EXPECT_FALSE(decomprimi(bytes, errore));
        EXPECT_FALSE(errore.isEmpty());
        EXPECT_EQ(FileSotto(data()), QStringList({QStringLiteral("Assembler.zip")}));
    }
}

} // namespace

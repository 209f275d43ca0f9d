/*
 * Builds what the builder's tests share. RomDiProva's constructor creates a data folder in a
 * temporary program folder and opens a new keyed ROM database there. It makes the four tables in
 * the current structure and inserts rows for product 2, with a few product 1 rows beside them.
 * exec runs each statement and fails the test on an error. Archivio writes zip or tar archives
 * into memory with libarchive, and Compilatore uses it to pack shell scripts under the toolchain's
 * program names. compilatore stores such an archive as product 2's toolchain and, by default, puts
 * its digest into the station's settings.
 */
#include "RomDiProva.h"

#include "settings/Percorsi.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace quarno::test {

// ScriptLinker's script writes these bytes verbatim, CR LF endings included.
const QByteArray kImmagineFinta = "S00600004844521B\r\n"
                                  "S1130000101112131415161718191A1B1C1D1E1F74\r\n"
                                  "S9030000FC\r\n";

// Three blocks: one line per chip family, one per code, and per slot a DW of the code, a DW of its
// two chip families and a DB of its two carriers.
const QByteArray kModelloPuntatori = "; pointer table\r\n"
                                     "@0@\r\n"
                                     "  EXTERN  @101@\r\n"
                                     "@100@\r\n"
                                     "@0@\r\n"
                                     "  EXTERN  @102@\r\n"
                                     "@100@\r\n"
                                     "TABELLA:\r\n"
                                     "@0@\r\n"
                                     "  DW  @105@\r\n"
                                     "  DW  @104@, @106@\r\n"
                                     "  DB  @103@, @107@\r\n"
                                     "@100@\r\n";

namespace {

const QString kChiave = QStringLiteral("rom'key");

// libarchive's write callback: appends each block to the QByteArray passed as client and reports
// the full length as written.
la_ssize_t accoda(archive*, void* client, const void* buffer, size_t length)
{
    static_cast<QByteArray*>(client)->append(static_cast<const char*>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

} // namespace

QByteArray Archivio(const std::vector<VoceArchivio>& voci, Formato formato)
{
    QByteArray out;
    archive* a = archive_write_new();
    if (formato == Formato::Zip)
        archive_write_set_format_zip(a);
    else
        archive_write_set_format_pax_restricted(a);
    // Without this, the last block would be padded to the format's block size. With 1, the archive
    // ends right after its data.
    archive_write_set_bytes_in_last_block(a, 1);
    EXPECT_EQ(archive_write_open(a, &out, nullptr, accoda, nullptr), ARCHIVE_OK) << archive_error_string(a);
    for (const VoceArchivio& v : voci) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, v.name.constData());
        archive_entry_set_perm(e, v.perm);
        // A fixed modification time keeps the archive bytes, and so its SHA-256, the same on every
        // run.
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (v.tipo) {
        case VoceArchivio::Tipo::File:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, v.data.size());
            break;
        case VoceArchivio::Tipo::Cartella: archive_entry_set_filetype(e, AE_IFDIR); break;
        case VoceArchivio::Tipo::Link:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, v.target.constData());
            break;
        // A hard link entry: a regular file type carrying the name of another entry and no data.
        case VoceArchivio::Tipo::LinkFisico:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, v.target.constData());
            break;
        case VoceArchivio::Tipo::Dispositivo:
            archive_entry_set_filetype(e, AE_IFCHR);
            archive_entry_set_rdev(e, makedev(1, 3));
            break;
        }
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << v.name.constData() << ": " << archive_error_string(a);
        // Data follows the header only for a non-empty file, and the check expects every byte to
        // be taken in one call.
        if (v.tipo == VoceArchivio::Tipo::File && !v.data.isEmpty()) {
            EXPECT_EQ(archive_write_data(a, v.data.constData(), size_t(v.data.size())), v.data.size());
        }
        archive_entry_free(e);
    }
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
    return out;
}

QString Sha256(const QByteArray& bytes)
{
    // sodium_init returns 0, or 1 when already initialised, so calling it on every hash is fine; a
    // negative value fails the test.
    EXPECT_GE(sodium_init(), 0);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<unsigned long long>(bytes.size()));
    // The hex is lower case; compilatore upper-cases it for the settings.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

QByteArray ScriptAssemblatore(bool produce)
{
    QByteArray s = "#!/bin/sh\n"
                   "printf '%s\\n' \"$0 $*\" >> \"${0%/*}/chiamate.log\"\n";
    if (produce)
        s += "for a in \"$@\"; do\n"
             "  case \"$a\" in -O*) out=\"${a#-O}\" ;; esac\n"
             "  last=\"$a\"\n"
             "done\n"
             "name=\"${last##*/}\"\n"
             ": > \"$out${name%.asm}.r90\"\n";
    return s;
}

QByteArray ScriptLinker(bool produce)
{
    QByteArray s = "#!/bin/sh\n"
                   "printf '%s\\n' \"$0 $*\" >> \"${0%/*}/chiamate.log\"\n";
    if (produce)
        s += "while [ $# -gt 0 ]; do\n"
             "  if [ \"$1\" = -o ]; then out=\"$2\"; fi\n"
             "  shift\n"
             "done\n"
             "printf '" +
             QByteArray(kImmagineFinta).replace("\r\n", "\\r\\n") + "' > \"$out\"\n";
    return s;
}

QByteArray Compilatore(bool assembla, bool collega)
{
    // A Compiler/ folder holding the two programs with mode 0755 and a configuration file, all at
    // relative paths.
    return Archivio({
        {"Compiler/", {}, 0755, VoceArchivio::Tipo::Cartella, {}},
        {"Compiler/aavr.exe", ScriptAssemblatore(assembla), 0755, VoceArchivio::Tipo::File, {}},
        {"Compiler/xlink.exe", ScriptLinker(collega), 0755, VoceArchivio::Tipo::File, {}},
        {"Compiler/cfgtiny2313.xcl", "-ca90\n", 0644, VoceArchivio::Tipo::File, {}},
    });
}

// st can use m_dir and dialogs here because both are declared before it in the class, so they are
// constructed first.
RomDiProva::RomDiProva() : st(m_dir.path(), Settings{}, dialogs)
{
    QDir().mkpath(dataFolder());
    // A failure throws, because gtest's ASSERT macros need a function returning void and cannot
    // stop a constructor.
    auto r = db::Connection::open(percorsi::FileRom(dataFolder()), false, kChiave, true);
    if (!r.connection)
        throw std::runtime_error("cannot make the ROM database: " + r.detail.toStdString());
    st.DbRom = std::move(r.connection);
    // The tables already have IdProdotto and IdIntegrato1, so both structure checks find their
    // field and change nothing.
    exec(QStringLiteral(
        "CREATE TABLE Telecomandi(IdTelecomando TEXT COLLATE NOCASE, IdIntegrato INTEGER, IdIntegrato1 INTEGER, "
        "Portante INTEGER, Portante1 INTEGER, Dati BLOB, Dimensione INTEGER, IdProdotto INTEGER);"
        "CREATE TABLE Integrati(IdIntegrato INTEGER, \"Nome integrato\" TEXT, Dati BLOB, Dimensione INTEGER, "
        "IdProdotto INTEGER);"
        "CREATE TABLE Gestione(Main BLOB, Trasmissione BLOB, TrasmissioneAsm BLOB, Puntatori BLOB, "
        "DimensioneMain INTEGER, DimensioneTrasmissione INTEGER, DimensioneTrasmissioneAsm INTEGER, "
        "IdProdotto INTEGER);"
        "CREATE TABLE Compilatori(Assembler BLOB, IdProdotto INTEGER);"));
    integrato(1, QStringLiteral("CHIPA"), QByteArray("obj CHIPA"), 100);
    integrato(2, QStringLiteral("CHIPB"), QByteArray("obj CHIPB"), 120);
    integrato(3, QStringLiteral("CHIPX"), QByteArray("obj CHIPX product 1"), 1, 1);
    // ZZ99 points at chip family 99, which has no row. EF56 has Null second chip family and
    // carriers, and SOLO1 belongs to product 1.
    codice(QStringLiteral("AB12"), 1, 0, 60, 0, QByteArray("obj AB12"), 200);
    codice(QStringLiteral("CD34"), 2, 1, 38, 40, QByteArray("obj CD34"), 210);
    codice(QStringLiteral("EF56"), 1, QVariant(), QVariant(), QVariant(), QByteArray("obj EF56"), 220);
    codice(QStringLiteral("ZZ99"), 99, 0, 50, 0, QByteArray("obj ZZ99"), 10);
    codice(QStringLiteral("SOLO1"), 3, 0, 50, 0, QByteArray("obj SOLO1"), 10, 1);
    // Product 2's row: sizes 500, 300 and 200 for the three fragments, with the pointer template
    // stored in Puntatori as a blob.
    exec(
        QStringLiteral("INSERT INTO Gestione VALUES(?, ?, ?, ?, 500, 300, 200, 2)"),
        {QByteArray("obj Main"), QByteArray("obj Trasmissione"), QByteArray("obj TrasmissioneAsm"), kModelloPuntatori});
    // A product 1 row whose template holds @999@, which is not among the markers listed for the
    // pointer table.
    exec(QStringLiteral("INSERT INTO Gestione VALUES(?, ?, ?, ?, 1, 1, 1, 1)"),
         {QByteArray("product 1"), QByteArray("product 1"), QByteArray("product 1"), QByteArray("@999@")});
    // Product 1's toolchain row; compilatore below replaces only product 2's.
    exec(QStringLiteral("INSERT INTO Compilatori VALUES(?, 1)"), {QByteArray("not the product's toolchain")});
    compilatore(Compilatore());
}

void RomDiProva::exec(const QString& sql, const QVariantList& params)
{
    // ASSERT_TRUE returns only from this helper, so the calling code keeps running after a
    // failure.
    ASSERT_TRUE(db().Execute(sql, params)) << sql.toStdString() << ": " << db().lastError().toStdString();
}

void RomDiProva::codice(const QString& id, const QVariant& ic, const QVariant& ic1, const QVariant& portante,
                        const QVariant& portante1, const QVariant& dati, const QVariant& dimensione, int prodotto)
{
    exec(QStringLiteral("INSERT INTO Telecomandi VALUES(?, ?, ?, ?, ?, ?, ?, ?)"),
         {id, ic, ic1, portante, portante1, dati, dimensione, prodotto});
}

void RomDiProva::integrato(const QVariant& id, const QVariant& name, const QVariant& dati, const QVariant& dimensione,
                           int prodotto)
{
    exec(QStringLiteral("INSERT INTO Integrati VALUES(?, ?, ?, ?, ?)"), {id, name, dati, dimensione, prodotto});
}

void RomDiProva::compilatore(const QByteArray& zip, bool trust)
{
    // The delete comes first, so product 2 has exactly one toolchain row however often this is
    // called.
    exec(QStringLiteral("DELETE FROM Compilatori WHERE IdProdotto = 2"));
    exec(QStringLiteral("INSERT INTO Compilatori VALUES(?, 2)"), {zip});
    // The station hashes the file as written: the archive and a CR LF.
    if (trust)
        st.settings.toolchainDigest = Sha256(zip + "\r\n").toUpper();
}

QStringList FileSotto(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        // A link is listed even when it points to a folder. Without FollowSymlinks the iterator
        // does not descend into it.
        if (fi.isSymLink() || !fi.isDir())
            out << QDir(folder).relativeFilePath(fi.filePath());
    }
    out.sort();
    return out;
}

} // namespace quarno::test

#pragma once

// What the builder's tests share: a small ROM database made in a scratch
// program folder, a station on it, archives written with libarchive and the
// stand-in toolchain (shell scripts that leave the files the real tools
// would).

#include "shell/Database.h"
#include "shell/Stazione.h"
#include "support/FakeDialogs.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <vector>

namespace quarno::test {

struct VoceArchivio {
    enum class Tipo { File, Cartella, Link, LinkFisico, Dispositivo };
    QByteArray name;
    QByteArray data;
    unsigned perm = 0644;
    Tipo tipo = Tipo::File;
    QByteArray target; // of a link
};

enum class Formato { Zip, Tar };

// The archive of voci, written by libarchive in memory.
QByteArray Archivio(const std::vector<VoceArchivio>& voci, Formato formato = Formato::Zip);

// Lower-case hex SHA-256.
QString Sha256(const QByteArray& bytes);

// The stand-in toolchain: Compiler/aavr.exe leaves an empty <source>.r90 in
// its -O folder, Compiler/xlink.exe writes kImmagineFinta to the path after
// -o; both append their command line to Compiler/chiamate.log. A tool told
// not to produce only logs.
QByteArray Compilatore(bool assembla = true, bool collega = true);
QByteArray ScriptAssemblatore(bool produce = true);
QByteArray ScriptLinker(bool produce = true);
extern const QByteArray kImmagineFinta;

// The template of the default database, one block per chip family, per code
// and per slot.
extern const QByteArray kModelloPuntatori;

// A program folder with Dati/vortadb.mdb in the current structure holding:
// chip families 1 CHIPA, 2 CHIPB (product 2); codes AB12 (CHIPA, Portante
// 60), CD34 (CHIPB + CHIPA, Portante 38/40), EF56 (CHIPA, no carrier), ZZ99
// (chip family 99, missing), SOLO1 (product 1 only); the product's files
// (sizes 500 + 300 + 200 + 27) and the stand-in toolchain, whose digest the
// station trusts.
class RomDiProva {
public:
    RomDiProva();

    QString dataFolder() const { return m_dir.path() + QStringLiteral("/Dati"); }
    QString roms(const QString& file = {}) const { return dataFolder() + QStringLiteral("/Roms/") + file; }
    QString compiler(const QString& file = {}) const { return dataFolder() + QStringLiteral("/Compiler/") + file; }
    db::Connection& db() { return *st.DbRom; }

    // Runs sql with values bound; a failure fails the test.
    void exec(const QString& sql, const QVariantList& params = {});
    void codice(const QString& id, const QVariant& ic, const QVariant& ic1, const QVariant& portante,
                const QVariant& portante1, const QVariant& dati, const QVariant& dimensione, int prodotto = 2);
    void integrato(const QVariant& id, const QVariant& name, const QVariant& dati, const QVariant& dimensione,
                   int prodotto = 2);
    // Replaces the product's toolchain; trust: the station's digest follows it.
    void compilatore(const QByteArray& zip, bool trust = true);

private:
    TempDir m_dir;

public:
    FakeDialogs dialogs;
    Stazione st;
};

// Files (not folders) below folder, relative, sorted; links listed, never
// followed.
QStringList FileSotto(const QString& folder);

} // namespace quarno::test

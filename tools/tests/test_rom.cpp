// The demo ROM database and its toolchain, used the way the station's
// firmware build uses them: objects and archive written out with CR LF
// appended, the archive extracted by libarchive, the programs run without a
// shell on the station's own command lines.
#include "demo/DemoStation.h"
#include "shell/Database.h"
#include "support/StazioneDemo.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>

using namespace quarno;

namespace {

// Appended to every blob written to disk, as the station writes it. The toolchain digest and every
// avr-size measurement are taken over the bytes including this suffix.
const QByteArray kCrLf = "\r\n";
// Flash size in bytes, matching the linker's -h(CODE)0-7FF range (0x7FF = 2047, so 2048 bytes) and
// the address bound checked in the S-record image.
constexpr int kFlash = 2048;
// What the station adds for the pointer table in its size check.
constexpr int kPointerAllowance = 27;

// Outcome of one process run. exitCode stays -1 when the program crashed or never ran normally.
struct Esito {
    int exitCode = -1;
    QString errors;
};

// Runs a program as the station does: no shell, the line split at blanks.
Esito runLine(const QString& line)
{
    // Splits on single spaces and drops empty parts, so doubled blanks do no harm, but a path with
    // a space in it becomes two arguments. The first word is the program.
    QStringList args = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString program = args.takeFirst();
    QProcess p;
    // QProcess starts the program directly, so no shell quoting, globbing or redirection applies.
    p.start(program, args);
    // Closing stdin makes a tool that reads input see end of file rather than wait.
    p.closeWriteChannel();
    // -1 means wait without a timeout.
    p.waitForFinished(-1);
    Esito e;
    // A crash or a failed start becomes -1, which never equals 0, so the success asserts fail on
    // it.
    e.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // errorString is appended, so a program that could not be started still leaves text in errors.
    e.errors = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
    return e;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as an empty array, which callers see as a mismatch or as
    // an empty input.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "text" of avr-size for each file, in order.
std::vector<qint64> avrSizes(const QStringList& files)
{
    // All files go to one run, so the output rows come back in the same order as the files.
    QProcess p;
    p.start(QStringLiteral("avr-size"), files);
    p.waitForFinished(-1);
    // Only expected, not asserted: on failure, whatever rows were printed are still returned.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<qint64> sizes;
    // The first line is the column header. Each later non-blank line starts with the text size
    // before its first tab, so a line starting "   1234\t" yields 1234.
    const QStringList lines = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines.mid(1))
        if (!line.trimmed().isEmpty())
            sizes.push_back(line.split(QLatin1Char('\t')).first().trimmed().toLongLong());
    return sizes;
}

// One row of Telecomandi with its chip family names.
struct Codice {
    // family2 is empty when the code has no second chip family, because the query's LEFT JOIN is
    // coalesced to ''.
    QString code, family, family2;
    // Carrier values. A zero carrier counts as none when the template is expanded.
    double portante = 0;
    int portante1 = 0;
    // Object bytes as stored, without the CR LF added when written.
    QByteArray dati;
    // Stored flash size of the object (Dimensione), checked against avr-size in
    // SizesAreTheObjectsFlashSizes.
    qint64 size = 0;
};

// The ROM database of one demo station copy, read into memory.
struct Rom {
    // Keyed by name, so iteration runs in sorted name order. families and familySize share the
    // Integrati names as keys.
    std::map<QString, Codice> codes;
    std::map<QString, QByteArray> families;
    std::map<QString, qint64> familySize;
    QByteArray main, trasmissione, trasmissioneAsm, puntatori, archive;
    qint64 fixedSize = 0; // DimensioneMain + DimensioneTrasmissione + DimensioneTrasmissioneAsm

    explicit Rom(const test::StazioneDemo& station)
    {
        // If the database does not open, a failure is recorded and every member stays empty.
        auto opened = db::Connection::open(station.file("Dati/vortadb.mdb"), true, station.settings().romPassword);
        if (!opened.connection) {
            ADD_FAILURE() << opened.detail.toStdString();
            return;
        }
        db::Connection& db = *opened.connection;
        auto rs = db.OpenRecordset("SELECT t.IdTelecomando, i.\"Nome integrato\" AS f, "
                                   "coalesce(j.\"Nome integrato\", '') AS f2, t.Portante, t.Portante1, t.Dati, "
                                   "t.Dimensione FROM Telecomandi t JOIN Integrati i ON i.IdIntegrato = t.IdIntegrato "
                                   "LEFT JOIN Integrati j ON j.IdIntegrato = t.IdIntegrato1 WHERE t.IdProdotto = 2");
        // Only product 2 rows are read. The inner JOIN drops a code whose IdIntegrato has no
        // Integrati row.
        EXPECT_TRUE(rs.ok()) << rs.error().toStdString();
        for (; !rs.Eof(); rs.MoveNext()) {
            Codice c{rs.Text(0),
                     rs.Text("f"),
                     rs.Text("f2"),
                     rs.Value("Portante").toDouble(),
                     rs.Value("Portante1").toInt(),
                     rs.Value("Dati").toByteArray(),
                     rs.Value("Dimensione").toLongLong()};
            // A repeated IdTelecomando keeps only the last row read.
            codes[c.code] = c;
        }
        auto fam = db.OpenRecordset("SELECT \"Nome integrato\", Dati, Dimensione FROM Integrati WHERE IdProdotto = 2");
        for (; !fam.Eof(); fam.MoveNext()) {
            families[fam.Text(0)] = fam.Value("Dati").toByteArray();
            familySize[fam.Text(0)] = fam.Value("Dimensione").toLongLong();
        }
        auto g = db.OpenRecordset("SELECT * FROM Gestione WHERE IdProdotto = 2");
        // Gestione must hold exactly one row for product 2; the Value reads below take it from the
        // current row.
        EXPECT_EQ(g.RecordCount(), 1);
        main = g.Value("Main").toByteArray();
        trasmissione = g.Value("Trasmissione").toByteArray();
        trasmissioneAsm = g.Value("TrasmissioneAsm").toByteArray();
        puntatori = g.Value("Puntatori").toByteArray();
        // The stored sizes of the three objects that are always linked, used as the base of every
        // size sum.
        fixedSize = g.Value("DimensioneMain").toLongLong() + g.Value("DimensioneTrasmissione").toLongLong() +
                    g.Value("DimensioneTrasmissioneAsm").toLongLong();
        auto c = db.OpenRecordset("SELECT Assembler FROM Compilatori WHERE IdProdotto = 2");
        EXPECT_EQ(c.RecordCount(), 1);
        // Assembler holds the toolchain ZIP without the trailing CR LF; the digest and every
        // extraction add it.
        archive = c.Value("Assembler").toByteArray();
    }

    // The station's size check for a set of codes: true when it refuses.
    bool tooBig(const QStringList& chosen) const
    {
        // Mirrors the station's sum: fixed objects, the pointer allowance, each chosen code's size
        // and each distinct family once. Two codes that share a family add its size only a single
        // time. The test is >= kFlash, so a total of exactly 2048 is refused.
        qint64 total = fixedSize + kPointerAllowance;
        QSet<QString> fams;
        for (const QString& code : chosen) {
            // at throws for a code that is not in the ROM.
            const Codice& c = codes.at(code);
            total += c.size;
            fams << c.family;
            if (!c.family2.isEmpty())
                fams << c.family2;
        }
        for (const QString& f : fams)
            total += familySize.at(f);
        return total >= kFlash;
    }
};

// Function-local statics: one station and one parsed ROM are built on first use and shared by
// every test in this binary, so no test may change them.
const test::StazioneDemo& Station()
{
    static const test::StazioneDemo station;
    return station;
}

// Reads through Station(), so the station is laid out before the ROM is read.
const Rom& TheRom()
{
    static const Rom rom(Station());
    return rom;
}

QStringList MasterCodes()
{
    // One code per line; empty lines, including the one after a final newline, are skipped.
    return QString::fromLatin1(readFile(QStringLiteral(QUARNO_DEMO_DIR "/catalogue/master-codes.txt")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// One archive entry: its path, its permission bits and its full contents.
struct Voce {
    QString name;
    int perm;
    QByteArray bytes;
};

// The entries of a ZIP as libarchive reads it with the given format reader.
std::vector<Voce> readZip(const QByteArray& zip, int (*support)(struct archive*))
{
    // The archive_read_free deleter releases the reader on every return path.
    ArchivePtr a(archive_read_new(), archive_read_free);
    // support picks the ZIP reader variant, seekable or streamable; both are tested.
    support(a.get());
    EXPECT_EQ(archive_read_open_memory(a.get(), zip.constData(), size_t(zip.size())), ARCHIVE_OK)
        << archive_error_string(a.get());
    std::vector<Voce> entries;
    archive_entry* e = nullptr;
    int r;
    // Reads headers until one is not ARCHIVE_OK. The final result must be ARCHIVE_EOF, so a
    // truncated or corrupt archive fails instead of reading as shorter.
    while ((r = archive_read_next_header(a.get(), &e)) == ARCHIVE_OK) {
        Voce v{QString::fromUtf8(archive_entry_pathname(e)), int(archive_entry_perm(e)), {}};
        char buffer[4096];
        la_ssize_t n;
        // Entry data are read in 4096-byte chunks. A negative n is an error, caught by expecting 0
        // after the loop.
        while ((n = archive_read_data(a.get(), buffer, sizeof buffer)) > 0)
            v.bytes.append(buffer, qsizetype(n));
        EXPECT_EQ(n, 0) << archive_error_string(a.get());
        entries.push_back(v);
    }
    EXPECT_EQ(r, ARCHIVE_EOF) << archive_error_string(a.get());
    return entries;
}

// Extracts a ZIP into folder with modes, as the station does.
void extractZip(const QByteArray& zip, const QString& folder)
{
    // A memory reader feeds a disk writer. ARCHIVE_EXTRACT_PERM restores the stored modes so the
    // tools come out executable, and SECURE_NODOTDOT refuses entries with '..' components.
    ArchivePtr in(archive_read_new(), archive_read_free);
    ArchivePtr out(archive_write_disk_new(), archive_write_free);
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    ASSERT_EQ(archive_read_open_memory(in.get(), zip.constData(), size_t(zip.size())), ARCHIVE_OK);
    archive_entry* e = nullptr;
    while (archive_read_next_header(in.get(), &e) == ARCHIVE_OK) {
        const QString name = QString::fromUtf8(archive_entry_pathname(e));
        // An absolute entry name is refused before the name is rebased onto folder.
        ASSERT_FALSE(name.startsWith(QLatin1Char('/'))) << name.toStdString();
        const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + name);
        // Each entry's path is rewritten to folder/name, so extraction does not depend on the
        // working directory.
        archive_entry_set_pathname(e, target.constData());
        ASSERT_EQ(archive_write_header(out.get(), e), ARCHIVE_OK) << archive_error_string(out.get());
        const void* block;
        size_t size;
        la_int64_t offset;
        // Data are copied block by block with their offsets, which keeps holes at their positions.
        while (archive_read_data_block(in.get(), &block, &size, &offset) == ARCHIVE_OK)
            ASSERT_EQ(archive_write_data_block(out.get(), block, size, offset), ARCHIVE_OK);
        ASSERT_EQ(archive_write_finish_entry(out.get()), ARCHIVE_OK);
    }
}

// Slots of one remote; a free slot is empty.
using Scelta = std::array<QString, 3>;

// The pointer table template expanded for the chosen codes, by its rules:
// @0@ ... @100@ repeat a block for i = 0..limit; 101/102 list the chip
// families/codes, 103/107 the slot's carriers, 104/106 its chip families,
// 105 its code; lines left blank are dropped.
QByteArray expandTemplate(const QByteArray& stored, const Rom& rom, const Scelta& posti, QStringList* families,
                          QStringList* codes)
{
    // First pass: codes and families collect the distinct, non-empty codes and their families in
    // slot order, a code's family before its family2. These lists drive markers 101 and 102 and,
    // in Cantiere, which object files are written and the link order.
    for (const QString& code : posti) {
        if (code.isEmpty())
            continue;
        const Codice& c = rom.codes.at(code);
        if (!codes->contains(code))
            *codes << code;
        for (const QString& f : {c.family, c.family2})
            if (!f.isEmpty() && !families->contains(f))
                *families << f;
    }
    // Static, so the pattern is compiled once; each match finds the first @number@ left in the
    // line.
    static const QRegularExpression marker(QStringLiteral("@(\\d+)@"));
    // Expands one line for repetition index i, replacing markers from the left until none remain,
    // and may raise the caller's limit to set how many times the enclosing block repeats.
    auto line = [&](QString text, int i, int* limit) -> QString {
        for (auto m = marker.match(text); m.hasMatch(); m = marker.match(text)) {
            const int n = m.captured(1).toInt();
            // c is the code in slot i, or null when i is past the three slots or the slot is
            // empty.
            const Codice* c = i < 3 && !posti[size_t(i)].isEmpty() ? &rom.codes.at(posti[size_t(i)]) : nullptr;
            QString value;
            switch (n) {
            // 101 and 102 set limit to the list size minus one, so the block repeats once per
            // family or per code. QStringList::value gives an empty string past the end.
            case 101: *limit = int(families->size()) - 1, value = families->value(i); break;
            case 102: *limit = int(codes->size()) - 1, value = codes->value(i); break;
            // 103 and 107 fix limit at 2, one repetition per slot. The carrier is truncated and
            // lowered by 24, so 38.0 gives 14. No code or a zero carrier gives 255 for 103 and 0
            // for 107.
            case 103: *limit = 2, value = QString::number(c && c->portante ? qint64(c->portante) - 24 : 255); break;
            case 107: *limit = 2, value = QString::number(c && c->portante1 ? qint64(c->portante1) - 24 : 0); break;
            // A slot without a code writes the literal 0 for its families.
            case 104: value = c ? c->family : QStringLiteral("0"); break;
            case 106: value = c && !c->family2.isEmpty() ? c->family2 : QStringLiteral("0"); break;
            case 105:
                // For an empty slot the whole line becomes "  DW  0" followed by whatever came
                // after the marker; text before the marker is dropped.
                if (!c)
                    return QStringLiteral("  DW  0") + text.mid(m.capturedEnd());
                value = c->code;
                break;
            // An unknown marker fails the test and returns an empty line, which is dropped later.
            default: ADD_FAILURE() << "unknown marker " << n; return {};
            }
            text.replace(m.capturedStart(), m.capturedLength(), value);
        }
        return text;
    };
    // Latin-1 keeps every byte. A trailing CR is stripped, so the stored CR LF lines come out with
    // LF only.
    QStringList in = QString::fromLatin1(stored).split(QLatin1Char('\n'));
    for (QString& l : in)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    QStringList out;
    for (qsizetype k = 0; k < in.size(); ++k) {
        // A line with @0@ opens a block that ends at the next line with @100@. Neither marker line
        // is emitted.
        if (in[k].contains(QLatin1String("@0@"))) {
            // The end marker must lie after k for the block to have a body.
            const qsizetype end = in.indexOf(QRegularExpression(QStringLiteral("@100@")), k);
            EXPECT_GT(end, k);
            int limit = 0;
            // limit starts at 0 and is raised by the markers met while expanding i = 0. Two
            // families under 101 give limit 1, so the block is emitted twice.
            for (int i = 0; i <= limit; ++i)
                for (qsizetype b = k + 1; b < end; ++b)
                    out << line(in[b], i, &limit);
            // Resumes after the closing marker line.
            k = end;
            continue;
        }
        int limit = 0;
        // Lines outside a block are expanded once, with i = 0.
        out << line(in[k], 0, &limit);
    }
    // Lines that came out blank are dropped, for example a 101 block line when no family was
    // collected.
    out.removeIf([](const QString& l) { return l.trimmed().isEmpty(); });
    // Joined again with LF and ended by a newline.
    return out.join(QLatin1Char('\n')).toLatin1() + '\n';
}

// A data folder laid out for one remote as the station's build does it.
struct Cantiere {
    // dir is declared before data, so it exists when the constructor's initializer calls dir.file.
    test::TempDir dir;
    QString data;
    QStringList families, codes;

    Cantiere(const Rom& rom, const Scelta& posti) : data(dir.file(QStringLiteral("Dati")))
    {
        // The template gets CR LF like every written file, and expandTemplate strips it again.
        // This call also fills families and codes, which the writes below and linkLine rely on, so
        // it must come first.
        const QByteArray asm_ = expandTemplate(rom.puntatori + kCrLf, rom, posti, &families, &codes);
        dir.write(QStringLiteral("Dati/Roms/Puntatori.asm"), asm_);
        // Only the families and codes the template collected get object files.
        for (const QString& f : families)
            dir.write(QStringLiteral("Dati/Roms/%1.r90").arg(f), rom.families.at(f) + kCrLf);
        for (const QString& c : codes)
            dir.write(QStringLiteral("Dati/Roms/%1.r90").arg(c), rom.codes.at(c).dati + kCrLf);
        dir.write(QStringLiteral("Dati/Roms/Main.r90"), rom.main + kCrLf);
        dir.write(QStringLiteral("Dati/Roms/Trasmissione.r90"), rom.trasmissione + kCrLf);
        dir.write(QStringLiteral("Dati/Roms/TrasmissioneAsm.r90"), rom.trasmissioneAsm + kCrLf);
        // The unexpanded template is written beside the expanded Puntatori.asm.
        dir.write(QStringLiteral("Dati/Roms/Puntatori.atm"), rom.puntatori + kCrLf);
        dir.write(QStringLiteral("Dati/Assembler.zip"), rom.archive + kCrLf);
        // The ZIP is read back from disk with its CR LF and extracted into Dati, so Compiler/
        // holds the tools and the configuration files that the command lines name.
        extractZip(readFile(data + QStringLiteral("/Assembler.zip")), data);
    }

    QString assembleLine() const
    {
        const QString d = data;
        // The station's assembler command line, with %1 as the Dati folder. -O takes the output
        // folder ending in '/', which one failing case removes.
        return QStringLiteral("%1/Compiler/aavr.exe -v0 -O%1/Roms/ -s+ -w- -M[] -u_enhancedCore "
                              "-D__HAS_ENHANCED_CORE__=1 -D__MEMORY_MODEL__=1 -D__ATtiny2313__=1 %1/Roms/Puntatori.asm")
            .arg(d);
    }

    QString linkLine() const
    {
        const QString d = data;
        // Link order: families, then codes, both in the order the template collected them, then
        // the fixed objects and the pointer table, ending with the start-up module. One failing
        // case drops that last argument by cutting at the final space.
        QString line = d + QStringLiteral("/Compiler/xlink.exe ");
        for (const QString& f : families)
            line += QStringLiteral("%1/Roms/%2.r90 ").arg(d, f);
        for (const QString& c : codes)
            line += QStringLiteral("%1/Roms/%2.r90 ").arg(d, c);
        // -Fmotorola-s19 asks for an S-record image and -h(CODE)0-7FF bounds code to the 2048-byte
        // flash; failing cases change both.
        line += QStringLiteral(
                    "%1/Roms/Main.r90 %1/Roms/TrasmissioneAsm.r90 %1/Roms/Trasmissione.r90 %1/Roms/Puntatori.r90 "
                    "-o %1/Roms/Default.a90 -Fmotorola-s19 "
                    "-f %1/Compiler/cfgtiny2313.xcl -D_..X_HEAP_SIZE=0 -D_..X_TINY_HEAP_SIZE=0 "
                    "-D_..X_NEAR_HEAP_SIZE=0 -D_..X_FAR_HEAP_SIZE=0 -D_..X_HUGE_HEAP_SIZE=0 -D_..X_CSTACK_SIZE=0 "
                    "-D_..X_RSTACK_SIZE=20 -e_small_write=_formatted_write -e_medium_read=_formatted_read "
                    "-f %1/Compiler/cfg0t.xcl -D_..X_FLASH_BASE=_..X_INTVEC_SIZE -Hff -h(CODE)0-7FF "
                    "-D_..X_CSTACK_BASE=_..X_SRAM_BASE -D_..X_CSTACK_END=_..X_SRAM_END "
                    "-D_..X_RSTACK_BASE=_..X_SRAM_BASE -D_..X_RSTACK_END=_..X_SRAM_END %1/Compiler/cl0t-ec.r90")
                    .arg(d);
        return line;
    }

    // Output paths of the assembler and of the linker.
    QString object() const { return data + QStringLiteral("/Roms/Puntatori.r90"); }
    QString image() const { return data + QStringLiteral("/Roms/Default.a90"); }
};

// Checks an S-record image; returns its data bytes by address.
std::map<int, unsigned char> checkSRecords(const QByteArray& text)
{
    // Checks each line: only S0, S1, S5 and S9 types, nothing after S9, valid hex, a count byte
    // that matches the length and a checksum. The data bytes of S1 records are returned by
    // address.
    std::map<int, unsigned char> bytes;
    const QList<QByteArray> lines = text.split('\n');
    int s0 = 0, s9 = 0;
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QByteArray type = line.left(2);
        EXPECT_TRUE(type == "S0" || type == "S1" || type == "S5" || type == "S9") << line.toStdString();
        EXPECT_EQ(s9, 0) << "a record after S9: " << line.toStdString();
        const QByteArray raw = QByteArray::fromHex(line.mid(2));
        // fromHex skips characters it cannot read, so converting back and comparing catches text
        // that is not hex.
        EXPECT_EQ(raw.toHex().toUpper(), line.mid(2).toUpper()) << "not hex: " << line.toStdString();
        // raw[0] counts the address, data and checksum bytes, so raw must be one longer: a count
        // of 0x13 needs 20 raw bytes.
        if (raw.isEmpty() || raw.size() != static_cast<unsigned char>(raw[0]) + 1) {
            ADD_FAILURE() << "wrong count: " << line.toStdString();
            continue;
        }
        unsigned sum = 0;
        for (char c : raw)
            sum += static_cast<unsigned char>(c);
        // The checksum is the ones' complement of the low byte of the sum of the other bytes, so
        // the sum of all bytes, count included, ends in 0xFF.
        EXPECT_EQ(sum & 0xFF, 0xFFu) << "wrong checksum: " << line.toStdString();
        if (type == "S0")
            ++s0;
        if (type == "S9")
            ++s9;
        if (type != "S1")
            continue;
        EXPECT_EQ(s0, 1) << "S1 before S0";
        // S1 carries a 16-bit big-endian address in raw[1] and raw[2]. The data lie between it and
        // the trailing checksum, so 20 raw bytes hold 16 data bytes.
        const int address = (static_cast<unsigned char>(raw[1]) << 8) | static_cast<unsigned char>(raw[2]);
        const QByteArray data = raw.mid(3, raw.size() - 4);
        EXPECT_LE(data.size(), 16) << line.toStdString();
        // Records hold at most 16 bytes, start on 16-byte boundaries and stay inside the 2048-byte
        // flash. Each address may be written once only, so records that overlap fail.
        EXPECT_EQ(address % 16, 0) << line.toStdString();
        EXPECT_LE(address + data.size(), kFlash) << line.toStdString();
        for (qsizetype i = 0; i < data.size(); ++i)
            EXPECT_TRUE(bytes.emplace(address + int(i), static_cast<unsigned char>(data[i])).second)
                << "address written twice: " << address + i;
    }
    // Exactly one header record and one end record.
    EXPECT_EQ(s0, 1);
    EXPECT_EQ(s9, 1);
    return bytes;
}

} // namespace

TEST(DemoRom, HoldsEveryCodeTheFixedObjectsAndTheTrustedToolchain)
{
    const Rom& rom = TheRom();
    const QStringList master = MasterCodes();
    // The ROM holds exactly the 40 codes of master-codes.txt: each one once, and no others.
    ASSERT_EQ(master.size(), 40);
    for (const QString& code : master)
        EXPECT_EQ(rom.codes.count(code), 1u) << code.toStdString();
    EXPECT_EQ(rom.codes.size(), size_t(master.size())) << "codes beyond master-codes.txt";

    // Stored as bytes, and the digest is of exactly what the station writes.
    auto db = db::Connection::open(Station().file("Dati/vortadb.mdb"), true, Station().settings().romPassword);
    ASSERT_TRUE(db.connection);
    // Each query counts the rows that break a rule, so 0 means every blob column is stored as a
    // blob and every code and family belongs to product 2.
    for (const char* sql :
         {"SELECT count(*) FROM Telecomandi WHERE typeof(Dati) <> 'blob' OR IdProdotto <> 2",
          "SELECT count(*) FROM Integrati WHERE typeof(Dati) <> 'blob' OR IdProdotto <> 2",
          "SELECT count(*) FROM Gestione WHERE typeof(Main) || typeof(Trasmissione) || typeof(TrasmissioneAsm) || "
          "typeof(Puntatori) <> 'blobblobblobblob'",
          "SELECT count(*) FROM Compilatori WHERE typeof(Assembler) <> 'blob'"})
        EXPECT_EQ(db.connection->OpenRecordset(sql).Value(0).toInt(), 0) << sql;
    // The digest in quarno.ini covers the archive plus CR LF, the exact bytes the station writes
    // as Assembler.zip.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(rom.archive + kCrLf, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(Station().settings().toolchainDigest, digest);
    EXPECT_EQ(QFileInfo(Station().file("quarno.ini")).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST(DemoRom, SizesAreTheObjectsFlashSizes)
{
    // Written out as the station writes them, CR LF and all: avr-size reads
    // them as the linker will.
    const Rom& rom = TheRom();
    test::TempDir dir;
    QStringList files;
    std::vector<qint64> stored;
    // Codes first, then families, each in map order, which is the order avrSizes returns.
    for (const auto& [code, c] : rom.codes) {
        files << dir.write(code + QStringLiteral(".r90"), c.dati + kCrLf);
        stored.push_back(c.size);
    }
    for (const auto& [name, bytes] : rom.families) {
        files << dir.write(name + QStringLiteral(".r90"), bytes + kCrLf);
        stored.push_back(rom.familySize.at(name));
    }
    const std::vector<qint64> measured = avrSizes(files);
    ASSERT_EQ(measured.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i], measured[i]) << files[qsizetype(i)].toStdString();
        // Every stored size must also be even.
        EXPECT_EQ(stored[i] % 2, 0) << "odd size: " << files[qsizetype(i)].toStdString();
    }
    const std::vector<qint64> fixed =
        avrSizes({dir.write("Main.r90", rom.main + kCrLf), dir.write("Trasmissione.r90", rom.trasmissione + kCrLf),
                  dir.write("TrasmissioneAsm.r90", rom.trasmissioneAsm + kCrLf)});
    ASSERT_EQ(fixed.size(), 3u);
    // The stored fixedSize must equal the sum that avr-size measures for the three fixed objects.
    EXPECT_EQ(rom.fixedSize, fixed[0] + fixed[1] + fixed[2]);
}

TEST(DemoRom, ThreeLearnedCodesAreTooBigTwoAndAnyNormalThreeFit)
{
    const Rom& rom = TheRom();
    QStringList big, normal;
    // The codes of the RAW family form the big group; all others are normal.
    for (const auto& [code, c] : rom.codes)
        (c.family == QLatin1String("RAW") ? big : normal) << code;
    ASSERT_GE(big.size(), 3);
    // Every ordered pair of distinct RAW codes must fit, and adding any third distinct RAW code
    // must be refused.
    for (const QString& a : big)
        for (const QString& b : big) {
            if (a == b)
                continue;
            EXPECT_FALSE(rom.tooBig({a, b})) << a.toStdString() << " " << b.toStdString();
            for (const QString& c : big) {
                if (c != a && c != b) {
                    EXPECT_TRUE(rom.tooBig({a, b, c}))
                        << a.toStdString() << " " << b.toStdString() << " " << c.toStdString();
                }
            }
        }
    // The worst three normal codes, counted with every chip family at once.
    std::vector<qint64> sizes;
    for (const QString& code : normal)
        sizes.push_back(rom.codes.at(code).size);
    // Sorted in descending order, so sizes[0..2] are the three largest; at least three normal
    // codes are assumed.
    std::sort(sizes.rbegin(), sizes.rend());
    // Counting every non-RAW family, not only the three codes' own, gives an upper bound, which
    // must stay under half the flash, 1024 bytes.
    qint64 worst = rom.fixedSize + kPointerAllowance + sizes[0] + sizes[1] + sizes[2];
    for (const auto& [name, size] : rom.familySize)
        if (name != QLatin1String("RAW"))
            worst += size;
    EXPECT_LT(worst, kFlash / 2);
}

TEST(DemoRom, WithoutAvrAsTheLayoutSaysWhatIsMissing)
{
    test::TempDir empty, out;
    // PATH points at an empty folder so that no avr tool can be found. It is restored right after
    // the call, before any check.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(empty.path()));
    QString error;
    const bool built =
        demo::BuildRomDatabase(QStringLiteral(QUARNO_DEMO_DIR "/rom"), out.file("vortadb.mdb"), "k", &error);
    qputenv("PATH", path);
    EXPECT_FALSE(built);
    // The error must name both the missing tool and the package that provides it, and no partial
    // database may be left.
    EXPECT_TRUE(error.contains(QLatin1String("avr-as")) && error.contains(QLatin1String("binutils-avr")))
        << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out.file("vortadb.mdb")));
}

TEST(DemoToolchain, ArchiveIsTheToolchainReadableWithCrLfAppended)
{
    // The archive is read exactly as written to disk, with CR LF after the end of the ZIP.
    const QByteArray written = TheRom().archive + kCrLf;
    // Modes live in the ZIP's central directory, which only the seekable
    // reader sees; a streaming read gets names and bytes alone.
    const struct {
        const char* reader;
        int (*support)(struct archive*);
        bool modes;
    } readers[] = {
        {"seekable", archive_read_support_format_zip_seekable, true},
        {"streamable", archive_read_support_format_zip_streamable, false},
    };
    const QString sources = QStringLiteral(QUARNO_DEMO_DIR "/toolchain/");
    for (const auto& r : readers) {
        SCOPED_TRACE(r.reader);
        const std::vector<Voce> entries = readZip(written, r.support);
        // Five entries, expected in this fixed order.
        ASSERT_EQ(entries.size(), 5u);
        const struct {
            const char* name;
            int perm;
        } expected[] = {
            {"Compiler/aavr.exe", 0755},  {"Compiler/xlink.exe", 0755},   {"Compiler/cfgtiny2313.xcl", 0644},
            {"Compiler/cfg0t.xcl", 0644}, {"Compiler/cl0t-ec.r90", 0644},
        };
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, QLatin1String(expected[i].name));
            if (r.modes) {
                EXPECT_EQ(entries[i].perm, expected[i].perm) << expected[i].name;
            }
            const QString source = sources + QFileInfo(entries[i].name).fileName();
            // The first four must equal their source files. The fifth, the start-up module, is
            // only checked to begin with the ELF magic.
            if (i < 4)
                EXPECT_EQ(entries[i].bytes, readFile(source)) << expected[i].name;
            else
                EXPECT_TRUE(entries[i].bytes.startsWith("\x7f"
                                                        "ELF"));
        }
    }
}

TEST(DemoToolchain, ArchiveBytesDependOnlyOnTheSources)
{
    // The digest in quarno.ini must not change with the time zone or the
    // day the station is laid out.
    const char* saved = std::getenv("TZ");
    // TZ is copied into a string because the getenv pointer may not outlive setenv.
    const std::string before = saved ? saved : "";
    QByteArray zips[2];
    // UTC+14 and UTC-10, about a day apart, so the local date differs between the two builds.
    const char* zones[] = {"Pacific/Kiritimati", "America/Adak"};
    for (int i = 0; i < 2; ++i) {
        ::setenv("TZ", zones[i], 1);
        ::tzset();
        QString error;
        EXPECT_TRUE(demo::BuildToolchainArchive(QStringLiteral(QUARNO_DEMO_DIR "/toolchain"), &zips[i], &error))
            << error.toStdString();
    }
    // Restores TZ, or removes it if it was unset, and reloads it with tzset.
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // Both zones give the same bytes, and they equal the archive stored in the ROM.
    EXPECT_EQ(zips[0], zips[1]);
    EXPECT_EQ(zips[0], TheRom().archive);
}

TEST(DemoToolchain, AssemblesAndLinksAnImageAsTheStationDoes)
{
    const Rom& rom = TheRom();
    const struct {
        const char* what;
        Scelta posti;
    } cases[] = {
        // Two chip families, one code with a second one, one without carrier.
        {"three-device remote", {"Q0004", "Q0094", "Q0108"}},
        {"one-device remote", {"Q0001", "", ""}},
        // The most the station's size check lets through.
        {"two learned codes", {"Q0080", "Q0091", "Q0082"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList chosen;
        for (const QString& code : c.posti)
            if (!code.isEmpty())
                chosen << code;
        // Each case must first pass the station's size check, so the image built is one the
        // station would allow.
        ASSERT_FALSE(rom.tooBig(chosen));
        // After construction, site.families and site.codes hold exactly what gets linked.
        Cantiere site(rom, c.posti);

        // Assembles first; the link needs Puntatori.r90.
        const Esito as = runLine(site.assembleLine());
        ASSERT_EQ(as.exitCode, 0) << as.errors.toStdString();
        ASSERT_TRUE(QFileInfo::exists(site.object()));
        const Esito link = runLine(site.linkLine());
        ASSERT_EQ(link.exitCode, 0) << link.errors.toStdString();

        const auto bytes = checkSRecords(readFile(site.image()));
        // Everything linked, nothing else: the image is the stored sizes plus
        // the pointer table and the start-up module, back to back from 0.
        qint64 expected = rom.fixedSize;
        for (const QString& f : site.families)
            expected += rom.familySize.at(f);
        for (const QString& code : site.codes)
            expected += rom.codes.at(code).size;
        // The pointer table object and the start-up module have no stored size, so avr-size
        // measures them.
        const auto extra = avrSizes({site.object(), site.data + QStringLiteral("/Compiler/cl0t-ec.r90")});
        ASSERT_EQ(extra.size(), 2u);
        expected += extra[0] + extra[1];
        ASSERT_FALSE(bytes.empty());
        // The byte count must equal this sum, running without gaps from address 0 to expected - 1,
        // so nothing is missing and nothing extra was linked.
        EXPECT_EQ(qint64(bytes.size()), expected);
        EXPECT_EQ(bytes.begin()->first, 0);
        EXPECT_EQ(bytes.rbegin()->first, expected - 1);
        // Address 0: the reset vector, an rjmp.
        EXPECT_EQ(bytes.at(1) & 0xF0, 0xC0);
    }
}

TEST(DemoToolchain, ErrorsLeaveNoOutput)
{
    const Rom& rom = TheRom();
    // normal fits. threeLearned is three RAW codes, which tooBig refuses, so the linker must
    // refuse them as well.
    const Scelta normal{"Q0004", "Q0094", ""};
    const Scelta threeLearned{"Q0080", "Q0082", "Q0085"};
    const struct {
        const char* what;
        Scelta posti;
        bool link; // else the assembler is run
        // The line the station would run, made wrong; the folder made wrong.
        QString (*line)(const QString& line, const Cantiere& site);
        // An earlier output is there and must go as well.
        bool stale;
    } cases[] = {
        {"assembler: extra argument", normal, false, [](const QString& l, const Cantiere&) { return l + " -x"; },
         false},
        {"assembler: missing option", normal, false,
         [](const QString& l, const Cantiere&) { return QString(l).replace(" -w-", ""); }, false},
        {"assembler: other core", normal, false,
         [](const QString& l, const Cantiere&) { return QString(l).replace("-v0", "-v3"); }, true},
        {"assembler: output folder without /", normal, false,
         [](const QString& l, const Cantiere& s) { return QString(l).replace(s.data + "/Roms/ ", s.data + "/Roms "); },
         false},
        {"assembler: broken source", normal, false,
         [](const QString& l, const Cantiere& s) {
             // Appends lines to the source that the assembler must reject.
             s.dir.write("Dati/Roms/Puntatori.asm", readFile(s.data + "/Roms/Puntatori.asm") + "  DW  Q0004,\n  LDX\n");
             return l;
         },
         true},
        {"assembler: missing source", normal, false,
         [](const QString& l, const Cantiere& s) {
             // Deletes the source the command line names.
             QFile::remove(s.data + "/Roms/Puntatori.asm");
             return l;
         },
         true},
        {"linker: unknown option", normal, true,
         [](const QString& l, const Cantiere&) { return QString(l).replace(" -o ", " -x -o "); }, false},
        {"linker: other format", normal, true,
         [](const QString& l, const Cantiere&) { return QString(l).replace("-Fmotorola-s19", "-Fintel-extended"); },
         true},
        {"linker: other code range", normal, true,
         [](const QString& l, const Cantiere&) { return QString(l).replace("-h(CODE)0-7FF", "-h(CODE)0-FFF"); }, true},
        {"linker: no start-up module", normal, true,
         [](const QString& l, const Cantiere&) { return l.left(l.lastIndexOf(' ')); }, false},
        {"linker: undefined label", normal, true,
         [](const QString& l, const Cantiere& s) { return QString(l).replace(s.data + "/Roms/Main.r90 ", ""); }, true},
        {"linker: damaged object", normal, true,
         [](const QString& l, const Cantiere& s) {
             // Cuts the object down to its first 40 bytes.
             s.dir.write("Dati/Roms/Q0004.r90", readFile(s.data + "/Roms/Q0004.r90").left(40));
             return l;
         },
         true},
        {"linker: image beyond the flash", threeLearned, true, [](const QString& l, const Cantiere&) { return l; },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cantiere site(rom, c.posti);
        // Link cases need a good assembly first, so that only the changed line fails.
        if (c.link) {
            const Esito as = runLine(site.assembleLine());
            ASSERT_EQ(as.exitCode, 0) << as.errors.toStdString();
        }
        const QString output = c.link ? site.image() : site.object();
        // A stale output is planted first, so the tool has to remove an earlier output on failure,
        // not just avoid creating one.
        if (c.stale)
            site.dir.write(output.mid(site.dir.path().size() + 1), "stale");
        // The line is built only after the folder and any stale file exist, because some cases
        // edit files as a side effect.
        const QString line = c.line(c.link ? site.linkLine() : site.assembleLine(), site);
        const Esito e = runLine(line);
        // A failure needs a nonzero exit, some error text and no output file.
        EXPECT_NE(e.exitCode, 0);
        EXPECT_FALSE(e.errors.trimmed().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(output));
        // Nothing half-written beside it either.
        const QStringList left = QDir(site.data + "/Roms").entryList({"*.new"}, QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
}

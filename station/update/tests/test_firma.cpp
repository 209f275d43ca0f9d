/*
 * Tests firma's key generation, signing and verification: one key pair and one signature are made
 * once and shared, a table of changed data, signatures and key strings is checked against both
 * Verifica's result and whether it reports an error, and the secret key file is checked to be
 * owner-only, 64 bytes, never overwritten, and refused for signing when group-readable, short or
 * missing.
 */
#include "support/TempDir.h"
#include "update/Firma.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quarno;

namespace {

// Takes a copy and flips the lowest bit of one byte; Bit(signature, 10) changes byte 10 only.
QByteArray Bit(QByteArray b, int at)
{
    b[at] = char(b[at] ^ 0x01);
    return b;
}

// One key pair and one signature for the whole table.
struct Chiavi {
    test::TempDir dir;
    // Initialised from dir, which is declared first and so already exists.
    QString secret = dir.file("chiave.sec");
    QString publicHex;
    QString otherHex;
    // "contenuto di quarno.rar" is 23 bytes, so the data is 2300 bytes and Bit(data, 1000) falls
    // inside it.
    QByteArray data = QByteArray("contenuto di quarno.rar").repeated(100);
    QByteArray signature;

    Chiavi()
    {
        QString error;
        EXPECT_TRUE(firma::GeneraChiavi(secret, &publicHex, &error)) << error.toStdString();
        EXPECT_TRUE(firma::GeneraChiavi(dir.file("altra.sec"), &otherHex, &error)) << error.toStdString();
        EXPECT_TRUE(firma::Firma(data, secret, &signature, &error)) << error.toStdString();
    }
};

// A function-local static built once; the EXPECTs in its constructor report to whichever test
// calls K() first.
const Chiavi& K()
{
    static const Chiavi k;
    return k;
}

} // namespace

TEST(Firma, VerificationTable)
{
    const Chiavi& k = K();
    // A signature is 64 bytes, so cutting it to 63 must fail verification.
    ASSERT_EQ(k.signature.size(), 64);
    QByteArray otherSignature;
    QString error;
    ASSERT_TRUE(firma::Firma("altri dati", k.secret, &otherSignature, &error));
    struct Caso {
        const char* name;
        QByteArray data;
        QByteArray signature;
        QString key;
        bool ok;
    } cases[] = {
        {"valid", k.data, k.signature, k.publicHex, true},
        {"valid_upper_case_key", k.data, k.signature, k.publicHex.toUpper(), true},
        {"data_bit", Bit(k.data, 1000), k.signature, k.publicHex, false},
        {"signature_bit", k.data, Bit(k.signature, 10), k.publicHex, false},
        {"truncated_signature", k.data, k.signature.left(63), k.publicHex, false},
        {"signature_of_other_data", k.data, otherSignature, k.publicHex, false},
        {"wrong_key", k.data, k.signature, k.otherHex, false},
        {"empty_key", k.data, k.signature, {}, false},
        {"key_63_digits", k.data, k.signature, k.publicHex.left(63), false},
        {"key_65_digits", k.data, k.signature, k.publicHex + "0", false},
        {"key_not_hex", k.data, k.signature, "zz" + k.publicHex.mid(2), false},
        {"key_with_blank", k.data, k.signature, " " + k.publicHex.left(63), false},
    };
    for (const Caso& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        // Each row must give the expected result, with an error message exactly when verification
        // fails.
        EXPECT_EQ(firma::Verifica(c.data, c.signature, c.key, &error), c.ok);
        EXPECT_EQ(error.isEmpty(), c.ok) << error.toStdString();
    }
}

TEST(Firma, SecretKeyFileIsPrivateAndNeverOverwritten)
{
    const Chiavi& k = K();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(k.secret).constData(), &st), 0);
    // Owner read and write only, 64 bytes long.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 64);

    QFile f(k.secret);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    QString hex, error;
    // An existing key file is refused, and no public key is returned.
    EXPECT_FALSE(firma::GeneraChiavi(k.secret, &hex, &error));
    EXPECT_TRUE(hex.isEmpty());
    f.seek(0);
    EXPECT_EQ(f.readAll(), before);

    test::TempDir dir;
    QByteArray sig;
    // Readable by others, too short, missing: refused.
    const QString shared = dir.write("shared.sec", before);
    // Group read access alone is enough for Firma to refuse the key.
    QFile::setPermissions(shared, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_FALSE(firma::Firma(k.data, shared, &sig, &error));
    const QString shortKey = dir.write("short.sec", before.left(32));
    QFile::setPermissions(shortKey, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_FALSE(firma::Firma(k.data, shortKey, &sig, &error));
    EXPECT_FALSE(firma::Firma(k.data, dir.file("none.sec"), &sig, &error));
    EXPECT_TRUE(sig.isEmpty());
    // The error from the last refusal must not reveal the secret key in hex.
    EXPECT_FALSE(error.contains(QString::fromLatin1(before.toHex())));
}

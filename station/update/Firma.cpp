/*
 * Signs and checks data with Ed25519 detached signatures through libsodium, and every entry point
 * calls Inizializza first. GeneraChiavi stores only the secret key, in a new file, and returns the
 * public key as hex. Firma reads that file back under strict checks, signs, and checks its own
 * signature before returning it. Verifica takes the public key as hex. Every failure goes through
 * Fallisci, which sets the optional error text and returns false.
 */
#include "Firma.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarno::firma {

namespace {

bool Fallisci(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool Inizializza(QString* error)
{
    // A function-local static runs sodium_init once, even with concurrent first calls, and
    // remembers the outcome; a failure is never retried.
    static const bool ok = ::sodium_init() >= 0;
    return ok || Fallisci(error, QStringLiteral("libsodium cannot be initialised"));
}

QString Errno()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Exactly 64 hex digits, nothing around them.
bool ChiavePubblica(const QString& hex, unsigned char (&key)[crypto_sign_PUBLICKEYBYTES])
{
    const QByteArray text = hex.toLatin1();
    // The key is crypto_sign_PUBLICKEYBYTES bytes, so the hex text must be exactly twice that many
    // characters.
    if (hex.size() != 2 * crypto_sign_PUBLICKEYBYTES || text.size() != hex.size())
        return false;
    size_t length = 0;
    const char* end = nullptr;
    // No ignore set is passed, so decoding stops at any non-hex character. Requiring a full length
    // and an end pointer at the text's last byte rejects such input.
    return ::sodium_hex2bin(key, sizeof key, text.constData(), size_t(text.size()), nullptr, &length, &end) == 0 &&
           length == sizeof key && end == text.constData() + text.size();
}

} // namespace

bool Verifica(const QByteArray& data, const QByteArray& signature, const QString& publicKeyHex, QString* error)
{
    if (!Inizializza(error))
        return false;
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    if (!ChiavePubblica(publicKeyHex, key))
        return Fallisci(error, QStringLiteral("La chiave pubblica non è valida (servono 64 cifre esadecimali)."));
    if (signature.size() != crypto_sign_BYTES)
        return Fallisci(
            error, QStringLiteral("La firma ha %1 byte invece di %2.").arg(signature.size()).arg(crypto_sign_BYTES));
    if (::crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                      reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                                      key) != 0)
        return Fallisci(error, QStringLiteral("La firma non corrisponde al file."));
    return true;
}

bool GeneraChiavi(const QString& secretKeyFile, QString* publicKeyHex, QString* error)
{
    if (!Inizializza(error))
        return false;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    ::crypto_sign_keypair(pk, sk);
    const QByteArray path = QFile::encodeName(secretKeyFile);
    // O_EXCL refuses an existing file and O_NOFOLLOW refuses a symbolic link at the path. The
    // secret key is wiped before the error return.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::sodium_memzero(sk, sizeof sk);
        return Fallisci(error, QStringLiteral("%1 cannot be created (%2); an existing key is never overwritten.")
                                   .arg(secretKeyFile, Errno()));
    }
    // Any failure of fchmod, a short write or a failed fsync makes ok false; the chain stops at
    // the first failing step.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, sk, sizeof sk) == ssize_t(sizeof sk) && ::fsync(fd) == 0;
    // errno is read before close, so the message names the write-side cause rather than close's.
    const QString why = Errno();
    ok = ::close(fd) == 0 && ok;
    ::sodium_memzero(sk, sizeof sk);
    // The partly written key file is removed so a later call can create it again.
    if (!ok) {
        ::unlink(path.constData());
        return Fallisci(error, QStringLiteral("%1 cannot be written (%2).").arg(secretKeyFile, why));
    }
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    ::sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    if (publicKeyHex)
        *publicKeyHex = QString::fromLatin1(hex);
    return true;
}

bool Firma(const QByteArray& data, const QString& secretKeyFile, QByteArray* signature, QString* error)
{
    if (!Inizializza(error))
        return false;
    const int fd = ::open(QFile::encodeName(secretKeyFile).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fallisci(error, QStringLiteral("%1 cannot be opened (%2).").arg(secretKeyFile, Errno()));
    struct stat st {};
    // One byte larger than a key, so a file that grew after fstat shows up as a read of the wrong
    // length.
    unsigned char sk[crypto_sign_SECRETKEYBYTES + 1];
    ssize_t n = -1;
    QString why;
    // The checks run in order and stop at the first failure: file type, then any group or other
    // permission bit (0640 masked by 077 gives 040 and is refused), then the exact size, then the
    // read.
    if (::fstat(fd, &st) != 0)
        why = Errno();
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("not a regular file");
    else if ((st.st_mode & 077) != 0)
        why = QStringLiteral("readable by other users: make it mode 0600");
    else if (st.st_size != crypto_sign_SECRETKEYBYTES)
        why = QStringLiteral("not a secret key (wrong size)");
    else if ((n = ::read(fd, sk, sizeof sk)) != crypto_sign_SECRETKEYBYTES)
        why = n < 0 ? Errno() : QStringLiteral("not a secret key (wrong size)");
    ::close(fd);
    if (!why.isEmpty()) {
        ::sodium_memzero(sk, sizeof sk);
        return Fallisci(error, QStringLiteral("%1: %2.").arg(secretKeyFile, why));
    }
    unsigned char sig[crypto_sign_BYTES];
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    ::crypto_sign_detached(sig, nullptr, bytes, quint64(data.size()), sk);
    // The secret key holds its public half: a damaged file shows here
    // rather than on every station.
    const bool ok = ::crypto_sign_verify_detached(sig, bytes, quint64(data.size()), sk + crypto_sign_SEEDBYTES) == 0;
    ::sodium_memzero(sk, sizeof sk);
    if (!ok)
        return Fallisci(error, QStringLiteral("%1: the key is damaged.").arg(secretKeyFile));
    *signature = QByteArray(reinterpret_cast<const char*>(sig), sizeof sig);
    return true;
}

} // namespace quarno::firma

#pragma once

// The program archive's signature: an Ed25519 detached signature (libsodium)
// of the whole quarno.rar, published beside it as quarno.rar.sig.

#include <QByteArray>
#include <QString>

namespace quarno::firma {

inline const QString kEstensione = QStringLiteral(".sig");

// True when signature is the 64-byte signature of data under publicKeyHex
// (64 hex digits). An empty or malformed key, a signature of another length
// or a wrong signature is false with a clear error.
bool Verifica(const QByteArray& data, const QByteArray& signature, const QString& publicKeyHex, QString* error);

// Writes a new key pair: the secret key to secretKeyFile (mode 0600, never
// overwriting an existing file), and returns the public key as hex.
bool GeneraChiavi(const QString& secretKeyFile, QString* publicKeyHex, QString* error);

// The 64-byte signature of data with the secret key read from secretKeyFile.
bool Firma(const QByteArray& data, const QString& secretKeyFile, QByteArray* signature, QString* error);

} // namespace quarno::firma

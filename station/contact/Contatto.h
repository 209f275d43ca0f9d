#pragma once

// A request for a model missing from the catalogue, mailed to the vendor: the
// checks on what the user typed, the mail's text, and its submission over
// SMTP with the station's mail settings.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace quarno {

struct Settings;

struct RichiestaContatto {
    QString marca;    // required
    QString modello;  // required
    QString telefono; // optional
    QString note;     // optional
};

inline const QString kOggettoRichiesta = QStringLiteral("Info Catalogo Quarno");
inline const QString kNessunAccount = QStringLiteral("Nessun account mail presente!");

// The message to show when brand or model is the empty text (blanks count as
// content); nothing when the request can be sent.
std::optional<QString> ValidaRichiesta(const RichiestaContatto& r);

// Brand, model, telephone and notes as typed, joined by " - ".
QString CorpoRichiesta(const RichiestaContatto& r);

// The vendor's five contact lines from the setting: quoted entries separated
// by commas ("" inside an entry is one quote). Fewer entries leave the rest
// empty, extra ones are ignored; an unquoted entry is taken trimmed.
QStringList RigheContatto(const QString& setting);

// The recipient of the setting: an optional "SMTP:" address type removed.
QString IndirizzoRichieste(const QString& setting);

struct EsitoMail {
    enum class Tipo { Inviata, NessunAccount, Errore };
    Tipo tipo = Tipo::Errore;
    QString errore; // Errore: one sentence for the user, never a secret
};

// The whole message as sent: From, To, Subject, Date, Message-ID and a
// text/plain UTF-8 body in base64, lines ended by CR LF. Whatever the body
// holds (line breaks, a lone ".", header-like text, long lines) stays body.
QByteArray ComponiMail(const QString& mittente, const QString& destinatario, const QString& oggetto,
                       const QString& corpo, const QDateTime& data);

// Sends the mail through Mail/SmtpUrl with Mail/SmtpUser and SmtpPassword,
// TLS when the server offers it. No SmtpUrl, no sender address, or a login the
// server refuses is NessunAccount. Connecting and each step give up after
// timeoutSec seconds.
EsitoMail InviaMail(const Settings& s, const QString& destinatario, const QString& oggetto, const QString& corpo,
                    const QDateTime& data, int timeoutSec = 30);

} // namespace quarno

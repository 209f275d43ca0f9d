/*
 * Validates a user's request for a missing catalogue model, formats it and mails it over SMTP with
 * libcurl. Settings supply the contact lines and the recipient. InviaMail picks the sender and
 * checks both addresses. It then builds the full message with ComponiMail, streams it to curl
 * through Leggi, and maps curl's result onto EsitoMail. curl_global_init runs once per process, on
 * the first send.
 */
#include "Contatto.h"

#include "settings/Settings.h"

#include <QLocale>
#include <QUuid>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <memory>

namespace quarno {

std::optional<QString> ValidaRichiesta(const RichiestaContatto& r)
{
    // Both fields being empty is checked first, so the user gets one combined message instead of
    // only the model's.
    if (r.marca.isEmpty() && r.modello.isEmpty())
        return QStringLiteral("Inserire la Marca e il Modello!");
    if (r.modello.isEmpty())
        return QStringLiteral("Inserire il Modello!");
    if (r.marca.isEmpty())
        return QStringLiteral("Inserire la Marca!");
    return std::nullopt;
}

QString CorpoRichiesta(const RichiestaContatto& r)
{
    const QString sep = QStringLiteral(" - ");
    // No field is trimmed, so an empty telephone leaves two separators side by side.
    return r.marca + sep + r.modello + sep + r.telefono + sep + r.note;
}

QStringList RigheContatto(const QString& setting)
{
    QStringList righe;
    qsizetype i = 0;
    const qsizetype n = setting.size();
    // At most five entries are read; the rest of the text is never looked at.
    while (i < n && righe.size() < 5) {
        while (i < n && setting.at(i).isSpace())
            ++i;
        if (i >= n)
            break;
        QString voce;
        // For the text "A ""b""",  c ,"d"x,e the entries are A "b", then c, then d, then e, and a
        // fifth, empty entry is added below. Text between a closing quote and the next comma, such
        // as x here, is dropped, and an unclosed quote takes the rest of the text.
        if (setting.at(i) == u'"') {
            ++i;
            while (i < n) {
                if (setting.at(i) == u'"') {
                    if (i + 1 < n && setting.at(i + 1) == u'"') {
                        voce += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                voce += setting.at(i++);
            }
            // Anything between the closing quote and the next comma is not part
            // of the entry.
            while (i < n && setting.at(i) != u',')
                ++i;
        } else {
            const qsizetype fine = setting.indexOf(u',', i);
            voce = setting.mid(i, fine < 0 ? n - i : fine - i).trimmed();
            i = fine < 0 ? n : fine;
        }
        righe << voce;
        if (i < n && setting.at(i) == u',')
            ++i;
    }
    while (righe.size() < 5)
        righe << QString();
    return righe;
}

QString IndirizzoRichieste(const QString& setting)
{
    QString a = setting.trimmed();
    if (a.startsWith(QLatin1String("SMTP:"), Qt::CaseInsensitive))
        a = a.mid(5).trimmed();
    return a;
}

namespace {

// An address that can stand in an envelope and a header as it is.
bool IndirizzoValido(const QString& a)
{
    // An address needs exactly one @ with text on both sides. It may hold no control character,
    // space or DEL, and none of the characters that would break an angle-bracket envelope or a
    // header list.
    if (a.isEmpty() || a.count(u'@') != 1 || a.startsWith(u'@') || a.endsWith(u'@'))
        return false;
    for (const QChar c : a)
        if (c.unicode() < 0x21 || c.unicode() == 0x7F || c == u'<' || c == u'>' || c == u',' || c == u'"' ||
            c == u'(' || c == u')' || c == u';' || c == u'\\')
            return false;
    return true;
}

struct Invio {
    QByteArray dati;
    qsizetype inviati = 0;
};

// This is curl's read callback. It copies at most size*nitems of the bytes not yet sent and
// advances inviati; returning 0 once everything is sent ends the upload.
size_t Leggi(char* buffer, size_t size, size_t nitems, void* userdata)
{
    auto* invio = static_cast<Invio*>(userdata);
    const qsizetype resto = invio->dati.size() - invio->inviati;
    const size_t n = std::min<size_t>(size * nitems, size_t(resto));
    std::memcpy(buffer, invio->dati.constData() + invio->inviati, n);
    invio->inviati += qsizetype(n);
    return n;
}

// "Wed, 16 Dec 2026 10:00:00 +0100": English names whatever the locale.
QString DataPosta(const QDateTime& data)
{
    // offsetFromUtc is in seconds. A zone of -5:30 gives -330 minutes, written -0530, and +3600
    // seconds gives +0100.
    const int scarto = data.offsetFromUtc() / 60;
    const QString zona = QStringLiteral("%1%2%3")
                             .arg(scarto < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                             .arg(std::abs(scarto) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(scarto) % 60, 2, 10, QLatin1Char('0'));
    return QLocale::c().toString(data, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")) + zona;
}

} // namespace

QByteArray ComponiMail(const QString& mittente, const QString& destinatario, const QString& oggetto,
                       const QString& corpo, const QDateTime& data)
{
    // The Message-ID takes its domain from the part of the sender after its @; when called from
    // InviaMail, IndirizzoValido has already checked that this part exists.
    const QString dominio = mittente.section(u'@', 1);
    QByteArray m;
    m += "From: " + mittente.toUtf8() + "\r\n";
    m += "To: " + destinatario.toUtf8() + "\r\n";
    // The subject is the program's own ASCII text.
    m += "Subject: " + oggetto.toUtf8() + "\r\n";
    m += "Date: " + DataPosta(data).toUtf8() + "\r\n";
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() + "@" + dominio.toUtf8() +
         ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "\r\n";
    // Base64 in lines of 76: no typed text can end the message, add a header
    // or make a line too long.
    const QByteArray b64 = corpo.toUtf8().toBase64();
    // A 100-byte body gives 136 base64 characters, sent as one line of 76 and one of 60.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        m += b64.mid(i, 76) + "\r\n";
    return m;
}

EsitoMail InviaMail(const Settings& s, const QString& destinatario, const QString& oggetto, const QString& corpo,
                    const QDateTime& data, int timeoutSec)
{
    EsitoMail esito;
    auto errore = [&](const QString& testo) {
        esito.tipo = EsitoMail::Tipo::Errore;
        esito.errore = testo;
        return esito;
    };
    // Without a sender of its own the station sends as the account's user,
    // when that is an address.
    const QString mittente = !s.senderAddress.trimmed().isEmpty() ? s.senderAddress.trimmed() : s.smtpUser.trimmed();
    // A missing URL or an unusable sender means no account is set up, so the result is
    // NessunAccount rather than an error.
    if (s.smtpUrl.trimmed().isEmpty() || !IndirizzoValido(mittente)) {
        esito.tipo = EsitoMail::Tipo::NessunAccount;
        return esito;
    }
    if (!IndirizzoValido(destinatario))
        return errore(QStringLiteral("L'indirizzo delle richieste (Contact/RequestMailAddress) non è valido."));

    // Initialised once per process in a function-local static. If the initialisation fails, every
    // later call reports mail as unavailable without trying again.
    static const bool pronto = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!pronto)
        return errore(QStringLiteral("La posta non è disponibile su questa stazione."));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return errore(QStringLiteral("La posta non è disponibile su questa stazione."));

    Invio invio{ComponiMail(mittente, destinatario, oggetto, corpo, data)};
    const QByteArray url = s.smtpUrl.trimmed().toUtf8();
    const QByteArray from = "<" + mittente.toUtf8() + ">";
    const QByteArray to = "<" + destinatario.toUtf8() + ">";
    const QByteArray utente = s.smtpUser.toUtf8();
    const QByteArray password = s.smtpPassword.toUtf8();
    curl_slist* rcpt = curl_slist_append(nullptr, to.constData());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> destinatari(rcpt, curl_slist_free_all);

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // Only smtp and smtps URLs are accepted. TLS is used when the server offers it but is not
    // required.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    // Credentials are set only when a user is configured, so an empty user sends without logging
    // in.
    if (!utente.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, utente.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, destinatari.get());
    curl_easy_setopt(c, CURLOPT_READFUNCTION, Leggi);
    curl_easy_setopt(c, CURLOPT_READDATA, &invio);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // NOSIGNAL keeps curl's timeouts from using signals, and NOPROXY "*" makes every host bypass
    // proxies.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(timeoutSec));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeoutSec));
    // A transfer slower than one byte per second for timeoutSec seconds is aborted, which also
    // covers a stall after the connection is made.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(timeoutSec));

    const CURLcode rc = curl_easy_perform(c);
    switch (rc) {
    case CURLE_OK: esito.tipo = EsitoMail::Tipo::Inviata; return esito;
    // A refused login gives the same NessunAccount result as having no account configured.
    case CURLE_LOGIN_DENIED: esito.tipo = EsitoMail::Tipo::NessunAccount; return esito;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        return errore(QStringLiteral("Il server di posta non risponde: riprovare più tardi."));
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return errore(QStringLiteral("La connessione sicura con il server di posta non è riuscita."));
    default:
        // curl's own text names the step; it never holds the credentials.
        return errore(
            QStringLiteral("La richiesta non è stata inviata: %1.").arg(QString::fromUtf8(curl_easy_strerror(rc))));
    }
}

} // namespace quarno

/*
 * Implements the FTP update client on libcurl. ParseServer turns the host setting into a URL host
 * and a port. FtpConnect opens a share that holds the DNS cache, plus one long-lived easy handle
 * whose login request fixes the working folder; each later listing and size query runs on a
 * short-lived easy handle on the same share, while downloads run on the long-lived one and write
 * through WriteToSink into a ".part" file that is renamed into place only after every check
 * passes. The socket callbacks and the throttled progress callback feed InternetStatusCallback,
 * which turns codes into status lines and redraws of the ProgressView. The server calls return
 * early or fail until FtpConnect has succeeded.
 */
#include "Update.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarno::ftp {

namespace {

// Seconds, passed to CURLOPT_CONNECTTIMEOUT; the next constant goes to
// CURLOPT_FTP_RESPONSE_TIMEOUT on every easy handle that newEasy builds.
constexpr long kConnectTimeoutS = 15;
constexpr long kResponseTimeoutS = 30;
// A link that stays below one byte a second for this long is given up.
constexpr long kLowSpeedTimeS = 30;
// Redrawing the box for every packet would cost more than the transfer.
constexpr auto kRedrawInterval = std::chrono::milliseconds(40);

// curl_global_init runs at most once per process, and call_once makes concurrent first callers
// wait for it. Its result is cached, so a failed init stays failed and every later caller gets
// false.
bool GlobalInit()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// Write callback that accepts and drops all data by returning the full byte count. Listings and
// size queries end up here, and FetchFile puts it back after a download.
size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

struct Server {
    QString host; // as it goes into a URL (an IPv6 address in brackets)
    QString name; // as it is shown
    int port = 21;
};

// Only the character set and the total length of 253 characters are checked.
bool ValidHostName(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // The test c.unicode() < 128 keeps out non-ASCII letters such as "é", which isLetterOrNumber
    // alone would accept.
    return std::all_of(host.begin(), host.end(), [](QChar c) {
        return (c.unicode() < 128 && c.isLetterOrNumber()) || c == QLatin1Char('.') || c == QLatin1Char('-') ||
               c == QLatin1Char('_');
    });
}

// Examples: "host.lan" gives host and name "host.lan" and port 21, "[::1]:2121" gives name "::1",
// host "[::1]" and port 2121, and "[::1]" keeps port 21. The parse is refused for an unclosed
// bracket, a colon with nothing after it, a bare IPv6 address (more than one colon), or a port
// that is not all digits, has more than five, or lies outside 1..65535.
std::optional<Server> ParseServer(const QString& setting)
{
    const QString s = setting.trimmed();
    Server server;
    QString portText;
    if (s.startsWith(QLatin1Char('['))) {
        const qsizetype close = s.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        // Takes the text between the brackets: for "[::1]:21", close is 4 and name becomes "::1".
        server.name = s.mid(1, close - 1);
        const QString rest = s.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            portText = rest.mid(1);
            if (portText.isEmpty())
                return std::nullopt;
        }
        in6_addr a{};
        // Only a literal IPv6 address is allowed inside brackets; inet_pton returns 1 only when
        // the whole text parsed as one.
        if (inet_pton(AF_INET6, server.name.toLatin1().constData(), &a) != 1)
            return std::nullopt;
        server.host = QLatin1Char('[') + server.name + QLatin1Char(']');
    } else {
        const QStringList parts = s.split(QLatin1Char(':'));
        if (parts.size() > 2 || (parts.size() == 2 && parts[1].isEmpty()))
            return std::nullopt;
        server.name = parts[0];
        if (!ValidHostName(server.name))
            return std::nullopt;
        server.host = server.name;
        if (parts.size() == 2)
            portText = parts[1];
    }
    if (!portText.isEmpty()) {
        // Allows at most five ASCII digits, with no sign or space; "65536" passes this test and is
        // caught by the range check below.
        if (portText.size() > 5 ||
            !std::all_of(portText.begin(), portText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        server.port = portText.toInt();
        if (server.port < 1 || server.port > 65535)
            return std::nullopt;
    }
    return server;
}

} // namespace

// Rebuilds the 64-bit size from its two 32-bit halves, so sizeHigh 1 and sizeLow 5 give
// 4294967301. A double holds every integer up to 2^53 exactly, so sizes stay exact.
double FindDataSize(const FindData& record)
{
    return static_cast<double>(record.sizeHigh) * 4294967296.0 + static_cast<double>(record.sizeLow);
}

// Cuts the text at its first NUL character; text without one is returned unchanged.
QString TrimAtNull(const QString& text)
{
    const qsizetype at = text.indexOf(QChar(0));
    return at < 0 ? text : text.left(at);
}

// Both helpers add a separator only when it is missing, so applying one twice changes nothing
// more.
QString WithBackslash(const QString& path)
{
    return path.endsWith(QLatin1Char('\\')) ? path : path + QLatin1Char('\\');
}

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Opens a bare connection and reports whether it succeeded within timeoutMs; with CONNECT_ONLY,
// libcurl sends no request of any protocol.
bool CheckInternet(const QString& url, int timeoutMs)
{
    if (!GlobalInit())
        return false;
    CURL* h = curl_easy_init();
    if (!h)
        return false;
    // An FTP server would be sent a login; asked as HTTP with CONNECT_ONLY,
    // libcurl stops once the TCP connection stands and sends nothing.
    QUrl target(url);
    if (target.scheme() == QLatin1String("ftp")) {
        target.setPort(target.port(21));
        target.setScheme(QStringLiteral("http"));
        target.setUserInfo(QString());
    }
    const QByteArray u = target.toString(QUrl::FullyEncoded).toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy string turns off any proxy taken from the environment, so the probe tests the
    // direct route.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // libcurl may use only http and https here, so a URL with any other scheme is refused rather
    // than spoken.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A timeout of zero or less becomes 1 ms, because 0 would mean no timeout at all to libcurl.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, timeoutMs)));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1, timeoutMs)));
    const bool ok = curl_easy_perform(h) == CURLE_OK;
    curl_easy_cleanup(h);
    return ok;
}

struct State;

namespace {

// One libcurl easy handle and what its callbacks need: which socket is the
// control connection, so that only its opening and closing are reported.
struct Easy {
    // d and owner let the C callbacks reach State and Update. error is the buffer libcurl fills
    // with the message of the last failure, and State::perform clears it before each run.
    State* d = nullptr;
    Update* owner = nullptr;
    CURL* h = nullptr;
    curl_socket_t control = CURL_SOCKET_BAD;
    char error[CURL_ERROR_SIZE] = {};
    ~Easy();
};

// Holds the descriptor of the ".part" file, the bytes written so far and whether a write failed;
// WriteToSink updates it and FetchFile reads it after the transfer.
struct Sink {
    int fd = -1;
    qint64 written = 0;
    bool failed = false;
};

} // namespace

// The module's state; one per Update, nothing static.
struct State {
    Settings settings;
    QString downloadFolder;
    ProgressView& view;
    Update* q = nullptr;

    // Share carrying the DNS cache across all easy handles of one connection; it is null while not
    // connected.
    CURLSH* session = nullptr;
    // The long-lived handle; whether it is set is all that connected() tests.
    std::unique_ptr<Easy> ConnectionHandle;
    std::optional<Server> server;
    // TransferTotal is the expected size, 0 when unknown; BytesReceived adds up the deltas of code
    // 41 until ResetTransfer clears it.
    double TransferTotal = 0;
    double BytesReceived = 0;
    enum class Mode { Idle, Downloading } TransferMode = Mode::Idle;
    QString workingFolder;
    QString lastError;
    // When set, show() prints nothing and code 41 draws nothing; only the destructor sets it.
    bool quiet = false;

    // reported is the byte count already passed on as code 41 in this download, and lastReport is
    // the time of that report, used for the 40 ms throttle.
    curl_off_t reported = 0;
    std::chrono::steady_clock::time_point lastReport{};

    State(const Settings& s, QString folder, ProgressView& v) : settings(s), downloadFolder(std::move(folder)), view(v)
    {
    }

    void show(const QString& line)
    {
        if (!quiet)
            view.FloodShowConnectAction(line);
    }

    // Replaces the password wherever it appears, both as typed and percent-encoded as in a URL; a
    // password "a b" hides "a b" and "a%20b" alike.
    QString scrub(QString text) const
    {
        const QString& p = settings.updateServerPassword;
        if (!p.isEmpty()) {
            text.replace(p, QStringLiteral("****"));
            text.replace(QString::fromLatin1(QUrl::toPercentEncoding(p)), QStringLiteral("****"));
        }
        return text;
    }

    void setError(const QString& text) { lastError = scrub(text); }

    // Absolute paths go through "%2F" so the server reads them from its
    // root, whatever folder the login lands in.
    QString url(const QString& path) const
    {
        QString out = QStringLiteral("ftp://%1:%2/").arg(server->host).arg(server->port);
        QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (QString& s : segments)
            s = QString::fromLatin1(QUrl::toPercentEncoding(s));
        if (path.startsWith(QLatin1Char('/')))
            out += QStringLiteral("%2F");
        out += segments.join(QLatin1Char('/'));
        if (path.endsWith(QLatin1Char('/')) && !out.endsWith(QLatin1Char('/')))
            out += QLatin1Char('/');
        return out;
    }

    std::unique_ptr<Easy> newEasy();
    CURLcode perform(Easy& e, const QString& path);
    // progress is passed by reference because the view may lower it. The bar gets BytesReceived
    // capped at TransferTotal, so a total of 0 always gives it 0.
    void drawProgress()
    {
        double progress = BytesReceived;
        view.FloodUpdateTextPC(TransferTotal, progress);
        view.ProgressBarValue(std::min(BytesReceived, TransferTotal));
    }
    // Resetting ConnectionHandle runs ~Easy, which cleans up the handle and reports code 70. The
    // share is cleaned only afterwards, because libcurl refuses to free a share that a handle
    // still uses.
    void closeSession()
    {
        ConnectionHandle.reset();
        if (session)
            curl_share_cleanup(session);
        session = nullptr;
        workingFolder.clear();
    }
};

// Private is State under the name that Update's header declares; the callbacks work on State
// itself.
struct Update::Private : State {
    using State::State;
};

namespace {

// Cleans up the handle first, then reports code 70, which takes a running download back to Idle.
// owner must still be alive here, so an Easy must not outlive its Update.
Easy::~Easy()
{
    if (h)
        curl_easy_cleanup(h);
    owner->InternetStatusCallback(70, QString());
}

// Creates every socket that libcurl asks for with close-on-exec, so a child process started
// meanwhile does not inherit it.
curl_socket_t OpenSocket(void* clientp, curlsocktype, curl_sockaddr* address)
{
    auto* e = static_cast<Easy*>(clientp);
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0 || e->control != CURL_SOCKET_BAD)
        return fd;
    // The first socket of a handle without a live one is its control
    // connection; data connections come and go beside it.
    e->control = fd;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    else if (address->family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    if (raw && inet_ntop(address->family, raw, text, sizeof text))
        e->owner->InternetStatusCallback(11, QString::fromLatin1(text));
    return fd;
}

int CloseSocket(void* clientp, curl_socket_t fd)
{
    auto* e = static_cast<Easy*>(clientp);
    // Data sockets simply close. The control socket reports 50 before and 51 after closing, then
    // is forgotten, so the next socket this handle opens becomes its control connection again.
    if (fd != e->control)
        return ::close(fd);
    e->owner->InternetStatusCallback(50, QString());
    const int rc = ::close(fd);
    e->control = CURL_SOCKET_BAD;
    e->owner->InternetStatusCallback(51, QString());
    return rc;
}

// Writes the whole chunk, going on after partial writes and retrying after EINTR. On any other
// error it returns 0, a short count that makes libcurl abort the transfer; failed then tells
// FetchFile the cause.
size_t WriteToSink(char* data, size_t size, size_t count, void* userdata)
{
    auto* sink = static_cast<Sink*>(userdata);
    const size_t n = size * count;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(sink->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            sink->failed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    // written counts only chunks that reached the file in full.
    sink->written += static_cast<qint64>(n);
    return n;
}

} // namespace

// Each handle shares the session's DNS cache, speaks only FTP with EPSV passive mode and binary
// transfers, and takes TLS as tried or required. The callbacks receive the Easy's address, which
// the unique_ptr keeps fixed for the handle's life; progress stays off until FetchFile turns it
// on.
std::unique_ptr<Easy> State::newEasy()
{
    CURL* h = curl_easy_init();
    if (!h)
        return nullptr;
    auto e = std::make_unique<Easy>();
    e->d = this;
    e->owner = q;
    e->h = h;
    curl_easy_setopt(h, CURLOPT_SHARE, session);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    // user and password are local buffers; libcurl copies string options when they are set, so the
    // buffers may go out of scope on return.
    const QByteArray user = settings.updateServerUser.toUtf8();
    const QByteArray password = settings.updateServerPassword.toUtf8();
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(h, CURLOPT_USE_SSL, settings.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(h, CURLOPT_FTP_RESPONSE_TIMEOUT, kResponseTimeoutS);
    // With a limit of 1 byte a second over kLowSpeedTimeS, a transfer that moves nothing for 30
    // seconds fails.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeS);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, e->error);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, e.get());
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, e.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    return e;
}

// Clears the error buffer so an earlier message cannot be reported again, and sends code 10 only
// when no control connection is open, that is when this run must connect. Success reports 100; a
// failure stores libcurl's message, or the generic text for its code, through setError so the
// password is removed.
CURLcode State::perform(Easy& e, const QString& path)
{
    const QByteArray u = url(path).toUtf8();
    curl_easy_setopt(e.h, CURLOPT_URL, u.constData());
    e.error[0] = 0;
    if (e.control == CURL_SOCKET_BAD)
        q->InternetStatusCallback(10, server->name);
    const CURLcode rc = curl_easy_perform(e.h);
    if (rc == CURLE_OK)
        q->InternetStatusCallback(100, QString());
    else
        setError(QString::fromUtf8(e.error[0] ? e.error : curl_easy_strerror(rc)));
    return rc;
}

// q is set only after Private is built, because State's constructor does not take the Update;
// newEasy copies it into every Easy, so it must be set before FtpConnect.
Update::Update(const Settings& settings, QString downloadFolder, ProgressView& view)
    : d(std::make_unique<Private>(settings, std::move(downloadFolder), view))
{
    d->q = this;
}

// quiet silences show() and redraws before closeSession, whose ~Easy and socket callbacks would
// otherwise report to the view.
Update::~Update()
{
    // The view may already be on its way out with the window.
    d->quiet = true;
    d->closeSession();
}

// Always starts from a closed session and a clear error, then in order parses the host setting,
// initialises libcurl, creates the DNS share, builds the long-lived handle and logs in with a
// request for "/". Each failure leaves the Update not connected, with lastError set and shown.
void Update::FtpConnect()
{
    d->closeSession();
    d->lastError.clear();
    d->server = ParseServer(d->settings.updateServerHost);
    if (!d->server) {
        d->setError(QStringLiteral("The update server \"%1\" is not a host name or host:port with a port from 1 to "
                                   "65535; correct UpdateServerHost in %2.")
                        .arg(d->settings.updateServerHost, Settings::fileName()));
        d->show(d->lastError);
        return;
    }
    if (!GlobalInit()) {
        d->setError(QStringLiteral("libcurl could not be initialised."));
        d->show(d->lastError);
        return;
    }
    d->session = curl_share_init();
    if (!d->session) {
        d->setError(QStringLiteral("libcurl could not open a session."));
        d->show(d->lastError);
        return;
    }
    curl_share_setopt(d->session, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    d->ConnectionHandle = d->newEasy();
    if (!d->ConnectionHandle) {
        d->setError(QStringLiteral("libcurl could not open a connection."));
        d->closeSession();
        d->show(d->lastError);
        return;
    }
    // Logging in and listing the login folder tells where we are.
    if (d->perform(*d->ConnectionHandle, QStringLiteral("/")) != CURLE_OK) {
        // The error is saved before closeSession and written back after it, so lastError holds the
        // login failure.
        const QString error = d->lastError;
        d->closeSession();
        d->lastError = error;
        d->show(QStringLiteral("Cannot connect to %1: %2").arg(d->server->name, error));
        return;
    }
    char* entry = nullptr;
    curl_easy_getinfo(d->ConnectionHandle->h, CURLINFO_FTP_ENTRY_PATH, &entry);
    // Reads the login folder as the server reported it; a missing or relative answer falls back to
    // "/". Entry "/home/upd" becomes the working folder, and GetFtpDir then gives "/home/upd/".
    d->workingFolder = entry && *entry == '/' ? QString::fromUtf8(entry) : QStringLiteral("/");
}

// Requests kUpdateFolder on the main connection, and it becomes the working folder only if that
// succeeds; otherwise the previous folder stays. It then lists the working folder again over a
// separate connection.
void Update::ChgDir()
{
    if (!connected())
        return;
    if (d->perform(*d->ConnectionHandle, kUpdateFolder) == CURLE_OK)
        d->workingFolder = kUpdateFolder;
    GetFtpDir();
    ListFtpDir();
}

// Returns "" when not connected; otherwise the stored folder cut at any NUL, always with a
// trailing "/".
QString Update::GetFtpDir() const
{
    if (!connected())
        return QString();
    return WithSlash(TrimAtNull(d->workingFolder));
}

namespace {

// A new easy handle on the session's DNS share, with its own control connection, which closes when
// the returned pointer is destroyed. Returns null when no session is open.
std::unique_ptr<Easy> OpenFindConnection(State& d)
{
    if (!d.session)
        return nullptr;
    return d.newEasy();
}

} // namespace

void Update::ListFtpDir()
{
    // Always read afresh from the server: nothing is cached between calls.
    auto find = OpenFindConnection(*d);
    if (!find)
        return;
    // The listing data goes to Discard; only the status lines and any error remain.
    d->perform(*find, GetFtpDir());
}

bool Update::connected() const
{
    return d->ConnectionHandle != nullptr;
}

QString Update::localPath(const QString& name) const
{
    return QDir(d->downloadFolder).filePath(name);
}

// FetchFile does not reset BytesReceived, so FetchToTemp calls this first; lastReport is left
// alone here because FetchFile resets it.
void Update::ResetTransfer()
{
    d->TransferTotal = 0;
    d->BytesReceived = 0;
    d->TransferMode = State::Mode::Idle;
    d->reported = 0;
}

// Validates the name, removes an old local copy, checks the connection, asks the server for the
// size over a separate connection without downloading, then downloads with FetchFile. NotFound and
// NoConnection return without a result line; other failures after the query show a failed one.
Update::Fetch Update::FetchToTemp(const QString& name, QString* error)
{
    ResetTransfer();
    auto fail = [&](const QString& text) {
        d->setError(text);
        if (error)
            *error = d->lastError;
    };
    // The name must be one plain entry: empty, ".", "..", any slash or backslash, or a NUL is
    // refused, so neither the remote path nor localPath can leave its folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        fail(QStringLiteral("\"%1\" is not a file name of the update folder.").arg(name));
        return Fetch::Failed;
    }
    const QString local = localPath(name);
    // A file of an earlier run must never pass for this run's.
    if (QFile::exists(local) && !QFile::remove(local)) {
        fail(QStringLiteral("Cannot remove the old %1.").arg(local));
        return Fetch::Failed;
    }
    if (!connected()) {
        fail(QStringLiteral("Not connected to the update server."));
        return Fetch::NoConnection;
    }
    const QString remote = GetFtpDir() + name;
    FindData record;
    record.name = name;
    {
        auto find = OpenFindConnection(*d);
        if (!find) {
            fail(QStringLiteral("Not connected to the update server."));
            return Fetch::NoConnection;
        }
        // NOBODY turns the request into an existence and size check that transfers no data.
        curl_easy_setopt(find->h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(find->h, CURLOPT_FILETIME, 1L);
        const CURLcode rc = d->perform(*find, remote);
        // Both "not found" and "access denied" count as NotFound, so only the error text tells
        // them apart.
        if (rc == CURLE_REMOTE_FILE_NOT_FOUND || rc == CURLE_REMOTE_ACCESS_DENIED) {
            if (error)
                *error = d->lastError;
            return Fetch::NotFound;
        }
        if (rc != CURLE_OK) {
            if (error)
                *error = d->lastError;
            d->view.FloodShowTransferResult(false, local);
            return Fetch::Failed;
        }
        curl_off_t size = -1;
        curl_easy_getinfo(find->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        // An unknown size (-1) or 0 leaves both words 0, so FetchFile gets a total of 0 and skips
        // its length check. 5368709120 bytes give sizeHigh 1 and sizeLow 1073741824.
        if (size > 0) {
            record.sizeHigh = static_cast<quint32>(static_cast<quint64>(size) >> 32);
            record.sizeLow = static_cast<quint32>(static_cast<quint64>(size) & 0xffffffffu);
        }
    }
    const bool ok = FetchFile(remote, local, record, error);
    d->view.FloodShowTransferResult(ok, local);
    return ok ? Fetch::Fetched : Fetch::Failed;
}

namespace {

// now is the byte count of this transfer so far. A report goes out only when the count grew and at
// least 40 ms passed since the last one, and it carries the growth since then: reports at 10000
// and at 25000 bytes send 10000 and 15000. Returning 0 lets the transfer go on.
int XferInfo(void* clientp, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* d = static_cast<State*>(clientp);
    const auto t = std::chrono::steady_clock::now();
    if (now > d->reported && t - d->lastReport >= kRedrawInterval) {
        const qint64 delta = now - d->reported;
        d->reported = now;
        d->lastReport = t;
        d->q->InternetStatusCallback(41, QString(), delta);
    }
    return 0;
}

} // namespace

// Downloads into local plus ".part" on the long-lived handle, then checks, sets permissions,
// closes and renames into local. Any problem removes both the ".part" file and local, so local
// exists afterwards only for a complete file.
bool Update::FetchFile(const QString& remote, const QString& local, const FindData& record, QString* error)
{
    auto fail = [&](const QString& text) {
        d->setError(text);
        if (error)
            *error = d->lastError;
        return false;
    };
    if (!connected())
        return fail(QStringLiteral("Not connected to the update server."));
    d->TransferTotal = FindDataSize(record);
    d->view.FloodDisplay(d->TransferTotal, QStringLiteral("Downloading %1 to %2").arg(remote, local));
    d->TransferMode = State::Mode::Downloading;
    // A zero lastReport makes the first progress report of this download pass the throttle at
    // once.
    d->reported = 0;
    d->lastReport = {};

    // A leftover ".part" is unlinked first so that the O_EXCL open can succeed; O_EXCL then
    // refuses a file that appeared in between, and mode 0600 keeps the partial file private until
    // it is complete.
    const QString part = local + QStringLiteral(".part");
    const QByteArray partPath = QFile::encodeName(part);
    ::unlink(partPath.constData());
    Sink sink;
    sink.fd = ::open(partPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (sink.fd < 0) {
        d->TransferMode = State::Mode::Idle;
        return fail(QStringLiteral("Cannot create %1: %2").arg(part, QString::fromLocal8Bit(strerror(errno))));
    }

    Easy& e = *d->ConnectionHandle;
    // Runs on the connection already logged in; NOBODY is 0 so that this request transfers the
    // file's data.
    curl_easy_setopt(e.h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, XferInfo);
    // XferInfo receives the State, not the Easy.
    curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, static_cast<State*>(d.get()));
    curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
    // Larger reads: fewer writes and progress calls for a large file.
    curl_easy_setopt(e.h, CURLOPT_BUFFERSIZE, 256L * 1024);
    const CURLcode rc = d->perform(e, remote);
    // Restored at once, because sink is a local of this call and later requests on this handle
    // must not reach WriteToSink.
    curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, nullptr);

    // What the last throttled report left out.
    if (sink.written > d->reported) {
        // If the throttle last reported 200000 of 204800 written bytes, the remaining 4800 go out
        // here, so BytesReceived ends at the written total.
        const qint64 delta = sink.written - d->reported;
        d->reported = sink.written;
        InternetStatusCallback(41, QString(), delta);
    }

    // Only the first problem is kept, in the order transfer error, write failure, then a length
    // differing from a known total; 998 written of 1000 gives "... arrived with 998 of 1000
    // bytes.".
    QString problem;
    if (rc != CURLE_OK)
        problem = d->lastError;
    else if (sink.failed)
        problem = QStringLiteral("Cannot write %1.").arg(part);
    else if (d->TransferTotal > 0 && static_cast<double>(sink.written) != d->TransferTotal)
        problem = QStringLiteral("%1 arrived with %2 of %3 bytes.")
                      .arg(remote)
                      .arg(sink.written)
                      .arg(static_cast<qint64>(d->TransferTotal));
    // No fsync here: a download is trusted only within the run that made it,
    // and whoever installs it syncs what it puts in place.
    if (problem.isEmpty() && ::fchmod(sink.fd, 0644) != 0)
        problem = QStringLiteral("Cannot write %1: %2").arg(part, QString::fromLocal8Bit(strerror(errno)));
    // close runs even after an earlier problem, so the descriptor is always released; its error
    // counts only if nothing failed before.
    if (::close(sink.fd) != 0 && problem.isEmpty())
        problem = QStringLiteral("Cannot write %1: %2").arg(part, QString::fromLocal8Bit(strerror(errno)));
    if (problem.isEmpty() && ::rename(partPath.constData(), QFile::encodeName(local).constData()) != 0)
        problem =
            QStringLiteral("Cannot rename %1 to %2: %3").arg(part, local, QString::fromLocal8Bit(strerror(errno)));
    // Removing both paths leaves neither a partial file nor an older local copy after a failure.
    if (!problem.isEmpty()) {
        ::unlink(partPath.constData());
        QFile::remove(local);
        d->TransferMode = State::Mode::Idle;
        return fail(problem);
    }
    // The last redraw may have been skipped by the throttle: 100% is always shown.
    d->drawProgress();
    d->TransferMode = State::Mode::Idle;
    return true;
}

// Codes not listed are ignored. Only 41 and 70 change state: 41 adds count to BytesReceived on
// every call but redraws only during a download that is not quiet, and 70 ends Downloading mode;
// every other listed code only prints a status line through show.
void Update::InternetStatusCallback(int status, const QString& information, qint64 count)
{
    switch (status) {
    case 10: d->show(QStringLiteral("Looking up the IP address for ") + information); break;
    case 11: d->show(QStringLiteral("Name resolved ") + information); break;
    case 41:
        // Adds up even outside a download; only ResetTransfer clears the sum.
        d->BytesReceived += static_cast<double>(count);
        if (d->TransferMode == State::Mode::Downloading && !d->quiet)
            d->drawProgress();
        break;
    case 50: d->show(QStringLiteral("Closing connection")); break;
    case 51: d->show(QStringLiteral("Connection closed")); break;
    case 70:
        if (d->TransferMode == State::Mode::Downloading)
            d->TransferMode = State::Mode::Idle;
        break;
    case 80: d->show(QStringLiteral("Detecting proxy")); break;
    case 100: d->show(QStringLiteral("Request completed")); break;
    case 110: d->show(QStringLiteral("HTTP request redirected to ") + information); break;
    // Code 200 prints a line only for the information "2" or "16"; any other value prints nothing.
    case 200:
        if (information == QLatin1String("2"))
            d->show(QStringLiteral("Disconnected from network."));
        else if (information == QLatin1String("16"))
            d->show(QStringLiteral("Disconnected by user request."));
        break;
    default: break;
    }
}

double Update::TransferTotal() const
{
    return d->TransferTotal;
}
double Update::BytesReceived() const
{
    return d->BytesReceived;
}
QString Update::lastError() const
{
    return d->lastError;
}

} // namespace quarno::ftp

// The FTP client against a real pyftpdlib server on 127.0.0.1.

#include "ftpclient/LineProgressView.h"
#include "ftpclient/Update.h"
#include "support/ServerFtp.h"
#include "support/ServerSmtp.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <memory>

using namespace quarno;
using namespace quarno::ftp;
using quarno::test::ServerFtp;
using quarno::test::TempDir;

namespace {

// The credentials both suite servers are started with; SettingsFor uses them by default, so a
// connection fails only in the ConnectFailure cases that change the password, the host or the TLS
// requirement.
const QString kUser = QStringLiteral("station");
const QString kPassword = QStringLiteral("Pw-7xq!secret");

// Every call the client makes on its view, in order.
class RecordingView : public ProgressView {
public:
    // One recorded view call: a and b hold the numeric arguments in call order (for Result, a is
    // 1.0 on success and 0.0 on failure), and text holds the string argument or stays empty.
    struct Call {
        enum Kind { Display, Update, Result, Status, Bar } kind;
        double a = 0;
        double b = 0;
        QString text;
    };
    // Appended in the order the client calls the view; tests clear it after connecting, so only
    // the calls made by the fetch under test are checked.
    QList<Call> calls;

    void FloodDisplay(double total, const QString& message) override
    {
        calls << Call{Call::Display, total, 0, message};
    }
    // Progress is recorded by value at the moment of the call; the reference lets a real view
    // clamp it, and the recorder leaves it unchanged.
    void FloodUpdateTextPC(double total, double& progress) override
    {
        calls << Call{Call::Update, total, progress, {}};
    }
    void FloodShowTransferResult(bool success, const QString& file) override
    {
        calls << Call{Call::Result, success ? 1.0 : 0.0, 0, file};
    }
    void FloodShowConnectAction(const QString& message) override { calls << Call{Call::Status, 0, 0, message}; }
    void ProgressBarValue(double value) override { calls << Call{Call::Bar, value, 0, {}}; }

    // Keeps the relative order of the calls of one kind, so a test can check that progress rises
    // or read the last bar value.
    QList<Call> of(Call::Kind kind) const
    {
        QList<Call> out;
        for (const Call& c : calls)
            if (c.kind == kind)
                out << c;
        return out;
    }
    // Returns the index within the whole list, or -1 if no call of that kind was made; comparing
    // two indices checks the order across kinds, such as Display before Update.
    qsizetype first(Call::Kind kind) const
    {
        for (qsizetype i = 0; i < calls.size(); ++i)
            if (calls[i].kind == kind)
                return i;
        return -1;
    }
    QStringList statusLines() const
    {
        QStringList out;
        for (const Call& c : of(Call::Status))
            out << c.text;
        return out;
    }
};

// The fixed seed 42 gives the same bytes on every run, so a mismatch can be reproduced, and
// bounded(256) covers every byte value from 0 to 255, so a transfer that rewrites any byte fails
// the comparison.
QByteArray RandomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (char& c : b)
        c = static_cast<char>(gen.bounded(256));
    return b;
}

// The host string may carry ":port"; all other Settings fields keep their defaults.
Settings SettingsFor(const QString& host, const QString& password = kPassword, bool requireTls = false)
{
    Settings s;
    s.updateServerHost = host;
    s.updateServerUser = kUser;
    s.updateServerPassword = password;
    s.requireTls = requireTls;
    return s;
}

// One server for the program, one scratch download folder per case.
class FtpTest : public ::testing::Test {
protected:
    // Both servers are started once for the whole suite; the CutDownload case relies on s_cut,
    // built with the extra argument 100000, failing a 400000-byte download while still serving a
    // short file.
    static void SetUpTestSuite()
    {
        s_server = std::make_unique<ServerFtp>(kUser, kPassword);
        s_cut = std::make_unique<ServerFtp>(kUser, kPassword, 100000);
    }
    static void TearDownTestSuite()
    {
        s_server.reset();
        s_cut.reset();
    }
    // The start of each server is checked in every case, so each test reports the server's error
    // and stops instead of running against a server that is not up.
    void SetUp() override
    {
        ASSERT_TRUE(s_server->ok()) << s_server->error().toStdString();
        ASSERT_TRUE(s_cut->ok()) << s_cut->error().toStdString();
    }
    // Writes into the server root's quarnoupd folder and creates it first; the name is used as
    // given, which lets "catalog 1.zip" test a name with a space. If the write fails, a test
    // failure is recorded but the path is still returned.
    static QString put(const ServerFtp& server, const QString& name, const QByteArray& bytes)
    {
        const QString path = server.root() + QStringLiteral("/quarnoupd/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }
    // Runs FtpConnect and then ChgDir, the order the client needs before FetchToTemp; a failed
    // connection is not asserted here, so callers check connected() where it matters.
    std::unique_ptr<Update> connect(const ServerFtp& server)
    {
        auto u = std::make_unique<Update>(SettingsFor(server.host()), m_downloads.path(), m_view);
        u->FtpConnect();
        u->ChgDir();
        return u;
    }

    static std::unique_ptr<ServerFtp> s_server;
    static std::unique_ptr<ServerFtp> s_cut;
    // A new fixture is built for each case, so files left by one case cannot satisfy another.
    TempDir m_downloads;
    RecordingView m_view;
};

std::unique_ptr<ServerFtp> FtpTest::s_server;
std::unique_ptr<ServerFtp> FtpTest::s_cut;

TEST_F(FtpTest, FetchesAWholeFileThroughDisplayProgressAndResult)
{
    // 3 MiB + 17 = 3145745 bytes, so the last block is a partial one for any power-of-two block
    // size up to 1 MiB.
    const QByteArray bytes = RandomBytes(3 * 1024 * 1024 + 17);
    put(*s_server, QStringLiteral("catalog 1.zip"), bytes);
    auto u = connect(*s_server);
    ASSERT_TRUE(u->connected()) << u->lastError().toStdString();
    EXPECT_EQ(u->GetFtpDir(), kUpdateFolder);
    EXPECT_TRUE(m_view.statusLines().contains(QStringLiteral("Looking up the IP address for 127.0.0.1")));
    EXPECT_TRUE(m_view.statusLines().contains(QStringLiteral("Name resolved 127.0.0.1")));

    // Separates the connection's events from the fetch's, so the status check below sees only what
    // FetchToTemp reported.
    m_view.calls.clear();
    ASSERT_EQ(u->FetchToTemp(QStringLiteral("catalog 1.zip")), Update::Fetch::Fetched) << u->lastError().toStdString();
    const QString local = u->localPath(QStringLiteral("catalog 1.zip"));
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == bytes);
    // No ".part" file may be left beside the result, and the downloaded file must be writable by
    // neither group nor others.
    EXPECT_FALSE(QFile::exists(local + QStringLiteral(".part")));
    EXPECT_EQ(QFileInfo(local).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    EXPECT_EQ(u->TransferTotal(), bytes.size());
    EXPECT_EQ(u->BytesReceived(), bytes.size());

    // The search runs on a second connection of its own; the download reuses
    // the connection's control channel, and data connections are no events.
    EXPECT_EQ(m_view.statusLines(),
              (QStringList{QStringLiteral("Looking up the IP address for 127.0.0.1"),
                           QStringLiteral("Name resolved 127.0.0.1"), QStringLiteral("Request completed"),
                           QStringLiteral("Closing connection"), QStringLiteral("Connection closed"),
                           QStringLiteral("Request completed")}));

    // Display first, then rising updates ending at 100%, then the result.
    const auto display = m_view.of(RecordingView::Call::Display);
    // Exactly one Display call is made; its total is the file size and its message names the
    // server path and the local destination.
    ASSERT_EQ(display.size(), 1);
    EXPECT_EQ(display[0].a, bytes.size());
    EXPECT_EQ(display[0].text, QStringLiteral("Downloading /quarnoupd/catalog 1.zip to ") + local);
    const auto updates = m_view.of(RecordingView::Call::Update);
    ASSERT_FALSE(updates.isEmpty());
    // Progress never goes back, and the last value equals the file size, which is 100%.
    for (qsizetype i = 1; i < updates.size(); ++i)
        EXPECT_GE(updates[i].b, updates[i - 1].b);
    EXPECT_EQ(updates.last().b, bytes.size());
    // The bar is also fed in bytes, not in percent.
    EXPECT_EQ(m_view.of(RecordingView::Call::Bar).last().a, bytes.size());
    EXPECT_LT(m_view.first(RecordingView::Call::Display), m_view.first(RecordingView::Call::Update));
    // The result is the very last call: success is 1.0 and the file named is the local path.
    ASSERT_EQ(m_view.calls.last().kind, RecordingView::Call::Result);
    EXPECT_EQ(m_view.calls.last().a, 1.0);
    EXPECT_EQ(m_view.calls.last().text, local);
}

TEST_F(FtpTest, EmptyFileArrivesWhole)
{
    // A zero-length file must still count as Fetched and produce a Display call with total 0.
    put(*s_server, QStringLiteral("empty.txt"), QByteArray());
    auto u = connect(*s_server);
    m_view.calls.clear();
    ASSERT_EQ(u->FetchToTemp(QStringLiteral("empty.txt")), Update::Fetch::Fetched) << u->lastError().toStdString();
    EXPECT_EQ(QFileInfo(u->localPath(QStringLiteral("empty.txt"))).size(), 0);
    ASSERT_EQ(m_view.of(RecordingView::Call::Display).size(), 1);
    EXPECT_EQ(m_view.of(RecordingView::Call::Display)[0].a, 0.0);
    // The final redraw is always made, so the box reaches 100%.
    EXPECT_FALSE(m_view.of(RecordingView::Call::Update).isEmpty());
    // The last call is a successful Result.
    EXPECT_EQ(m_view.calls.last().a, 1.0);
}

TEST_F(FtpTest, MissingFileIsNotFoundWithoutResultAndRemovesAnOldCopy)
{
    auto u = connect(*s_server);
    // A copy with the same name is planted before the fetch; NotFound must delete it.
    const QString old = m_downloads.write(QStringLiteral("absent.zip"), "from an earlier run");
    m_view.calls.clear();
    EXPECT_EQ(u->FetchToTemp(QStringLiteral("absent.zip")), Update::Fetch::NotFound);
    EXPECT_FALSE(QFile::exists(old));
    // Neither Display nor Result may appear: nothing was transferred.
    EXPECT_EQ(m_view.first(RecordingView::Call::Result), -1);
    EXPECT_EQ(m_view.first(RecordingView::Call::Display), -1);
}

TEST_F(FtpTest, CutDownloadFailsAndLeavesNothing)
{
    // 400000 bytes are put on s_cut, the server whose download this case expects to fail.
    put(*s_cut, QStringLiteral("big.zip"), RandomBytes(400000));
    auto u = connect(*s_cut);
    ASSERT_TRUE(u->connected()) << u->lastError().toStdString();
    // An older copy is planted; a failed download must remove it along with any partial file.
    const QString local = m_downloads.write(QStringLiteral("big.zip"), "older");
    m_view.calls.clear();
    EXPECT_EQ(u->FetchToTemp(QStringLiteral("big.zip")), Update::Fetch::Failed);
    EXPECT_FALSE(QFile::exists(local));
    EXPECT_FALSE(QFile::exists(local + QStringLiteral(".part")));
    EXPECT_FALSE(u->lastError().isEmpty());
    // The failure still reaches the view, as a last Result with a of 0.0.
    ASSERT_EQ(m_view.calls.last().kind, RecordingView::Call::Result);
    EXPECT_EQ(m_view.calls.last().a, 0.0);
    // The connection still serves the next request.
    put(*s_cut, QStringLiteral("small.txt"), "short enough");
    EXPECT_EQ(u->FetchToTemp(QStringLiteral("small.txt")), Update::Fetch::Fetched) << u->lastError().toStdString();
}

TEST_F(FtpTest, MissingUpdateFolderLeavesTheWorkingFolder)
{
    // The update folder is moved aside so that ChgDir cannot find it. It is moved back right after
    // connecting and before any assertion, so a failure here cannot leave the shared server
    // without it for later cases.
    const QString folder = s_server->root() + QStringLiteral("/quarnoupd");
    const QString aside = s_server->root() + QStringLiteral("/aside");
    QDir().mkpath(folder);
    ASSERT_TRUE(QDir().rename(folder, aside));
    auto u = connect(*s_server);
    QDir().rename(aside, folder);
    ASSERT_TRUE(u->connected()) << u->lastError().toStdString();
    // The client stays connected, in the root folder.
    EXPECT_EQ(u->GetFtpDir(), QStringLiteral("/"));
}

TEST_F(FtpTest, RefusesUnusableNamesWithoutAsking)
{
    auto u = connect(*s_server);
    // Covers an empty name, a bare parent reference and a name that climbs out of the folder; each
    // must return Failed and fill the optional error.
    for (const QString& name : {QString(), QStringLiteral(".."), QStringLiteral("../etc/passwd")}) {
        QString error;
        EXPECT_EQ(u->FetchToTemp(name, &error), Update::Fetch::Failed) << name.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

// Settings that must leave the client unconnected, with an error that never
// holds the password.
struct ConnectCase {
    // Used as the generated test name by the lambda passed to INSTANTIATE_TEST_SUITE_P.
    const char* what;
    QString host; // %1 is the server's port
    QString password;
    bool requireTls;
};

// Derives from FtpTest so the suite servers are running and their port can be filled in.
class ConnectFailure : public FtpTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectFailure, LeavesNoConnectionAndNoPasswordInSight)
{
    const ConnectCase& c = GetParam();
    const QString host = c.host.contains(QLatin1String("%1")) ? c.host.arg(s_server->port()) : c.host;
    Settings s = SettingsFor(host, c.password, c.requireTls);
    Update u(s, m_downloads.path(), m_view);
    u.FtpConnect();
    u.ChgDir();
    // After a failed connect the folder is empty, and FetchToTemp answers NoConnection instead of
    // trying.
    EXPECT_FALSE(u.connected());
    EXPECT_EQ(u.GetFtpDir(), QString());
    EXPECT_FALSE(u.lastError().isEmpty());
    EXPECT_FALSE(u.lastError().contains(c.password)) << u.lastError().toStdString();
    EXPECT_EQ(u.FetchToTemp(QStringLiteral("x.zip")), Update::Fetch::NoConnection);
    // No Result is ever shown, and no view text may contain the password.
    for (const auto& call : m_view.calls) {
        EXPECT_NE(call.kind, RecordingView::Call::Result);
        EXPECT_FALSE(call.text.contains(c.password)) << call.text.toStdString();
    }
}

// Covers the wrong password (which contains a "%"), requireTls set with the correct password, a
// port above 65535, port 0, a port that is not a number, a host with a path, and an empty host.
INSTANTIATE_TEST_SUITE_P(
    Settings, ConnectFailure,
    ::testing::Values(ConnectCase{"WrongPassword", QStringLiteral("127.0.0.1:%1"), QStringLiteral("Wr0ng-Pass%word"),
                                  false},
                      ConnectCase{"TlsRequired", QStringLiteral("127.0.0.1:%1"), kPassword, true},
                      ConnectCase{"PortTooHigh", QStringLiteral("127.0.0.1:70000"), kPassword, false},
                      ConnectCase{"PortZero", QStringLiteral("127.0.0.1:0"), kPassword, false},
                      ConnectCase{"PortNotANumber", QStringLiteral("127.0.0.1:ftp"), kPassword, false},
                      ConnectCase{"HostWithPath", QStringLiteral("127.0.0.1/x"), kPassword, false},
                      ConnectCase{"NoHost", QString(), kPassword, false}),
    [](const auto& info) { return std::string(info.param.what); });

// The status routine's table, as the callers of the routine see it.
TEST(StatusRoutine, ShowsTheLineOfEachCode)
{
    // Each row is a status code, its information and the expected line; code 200 shows a line only
    // for information "2" and "16", and codes 70 and 42 show nothing.
    const struct {
        int status;
        QString information;
        QString line; // empty: nothing shown
    } cases[] = {
        {10, QStringLiteral("ftp.example"), QStringLiteral("Looking up the IP address for ftp.example")},
        {11, QStringLiteral("192.0.2.1"), QStringLiteral("Name resolved 192.0.2.1")},
        {50, {}, QStringLiteral("Closing connection")},
        {51, {}, QStringLiteral("Connection closed")},
        {80, {}, QStringLiteral("Detecting proxy")},
        {100, {}, QStringLiteral("Request completed")},
        {110, QStringLiteral("ftp://b/"), QStringLiteral("HTTP request redirected to ftp://b/")},
        {200, QStringLiteral("2"), QStringLiteral("Disconnected from network.")},
        {200, QStringLiteral("16"), QStringLiteral("Disconnected by user request.")},
        {200, QStringLiteral("3"), {}},
        {70, {}, {}},
        {42, {}, {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        RecordingView view;
        // A fresh view and Update for each row, so each row sees only its own calls; no connection
        // is needed.
        Update u(Settings{}, dir.path(), view);
        u.InternetStatusCallback(c.status, c.information);
        if (c.line.isEmpty())
            EXPECT_TRUE(view.calls.isEmpty()) << c.status;
        else
            EXPECT_EQ(view.statusLines(), QStringList{c.line}) << c.status;
    }
    // Bytes reported outside a download are counted but not drawn.
    RecordingView view;
    Update u(Settings{}, dir.path(), view);
    // The third argument of code 41 is added to BytesReceived, yet no Display has started a
    // download, so the view gets nothing.
    u.InternetStatusCallback(41, {}, 1000);
    EXPECT_EQ(u.BytesReceived(), 1000);
    EXPECT_TRUE(view.calls.isEmpty());
}

TEST(FindDataSize, JoinsBothWordsUnsigned)
{
    // The expected size is high × 2^32 + low, with low taken as unsigned: {2, 0x80000001} gives
    // 8589934592 + 2147483649 = 10737418241, and {0, 0x80000000} gives 2147483648, not a negative
    // number.
    const struct {
        quint32 high, low;
        double size;
    } cases[] = {
        {0, 0, 0},
        {0, 0x80000000u, 2147483648.0},
        {0, 0xffffffffu, 4294967295.0},
        {1, 0, 4294967296.0},
        {2, 0x80000001u, 2 * 4294967296.0 + 2147483649.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindDataSize(FindData{{}, c.high, c.low}), c.size) << c.high << " " << c.low;
}

TEST(Paths, TrimAndTrailingSeparators)
{
    // TrimAtNull cuts at the first NUL; WithSlash and WithBackslash add the separator only when it
    // is missing.
    EXPECT_EQ(TrimAtNull(QStringLiteral("/a/") + QChar(0) + QStringLiteral("junk")), QStringLiteral("/a/"));
    EXPECT_EQ(WithSlash(QStringLiteral("/a")), QStringLiteral("/a/"));
    EXPECT_EQ(WithSlash(QStringLiteral("/a/")), QStringLiteral("/a/"));
    EXPECT_EQ(WithBackslash(QStringLiteral("C:\\a")), QStringLiteral("C:\\a\\"));
    EXPECT_EQ(WithBackslash(QStringLiteral("C:\\a\\")), QStringLiteral("C:\\a\\"));
}

TEST(LineProgressView, PrintsEveryTenPerCentAndTheLines)
{
    QStringList lines;
    LineProgressView view([&](const QString& l) { lines << l; });
    view.FloodShowConnectAction(QStringLiteral("Name resolved 127.0.0.1"));
    view.FloodDisplay(1000, QStringLiteral("Downloading a"));
    // With a total of 1000, these values print only 0%, 10%, 25% and 100%; the value 2000, beyond
    // the total, prints nothing.
    for (double p : {0.0, 50.0, 99.0, 100.0, 250.0, 999.0, 1000.0, 2000.0})
        view.FloodUpdateTextPC(1000, p);
    view.FloodShowTransferResult(false, QStringLiteral("a"));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Name resolved 127.0.0.1"), QStringLiteral("Downloading a 0%"),
                                  QStringLiteral("Downloading a 10%"), QStringLiteral("Downloading a 25%"),
                                  QStringLiteral("Downloading a 100%"), QStringLiteral("Transfer of a failed.")}));
}

TEST_F(FtpTest, ConnectionTestReachesTheServerOnly)
{
    // The second argument is 5000; the check must succeed on the live server's port and fail on
    // the port from PortaLibera, where the test expects nothing to answer.
    EXPECT_TRUE(CheckInternet(QStringLiteral("ftp://127.0.0.1:%1/").arg(s_server->port()), 5000));
    EXPECT_FALSE(CheckInternet(QStringLiteral("ftp://127.0.0.1:%1/").arg(quarno::test::PortaLibera()), 5000));
}

} // namespace

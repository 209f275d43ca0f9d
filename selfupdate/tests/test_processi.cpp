/*
 * Tests the swap code's process helpers against real processes: finding a running station by its
 * program folder, waiting for it to stop on a fake clock, and starting one. StazioneAccesa copies
 * /bin/sleep into a temporary folder as `quarno` and spawns it for 30 seconds, so each of its
 * tests has a live process whose executable lies in that folder. A second folder holds a `quarno`
 * that never runs. TearDown kills and reaps the process, and Ferma can be called earlier to check
 * the stopped state. The AvviaStazione cases run small shell scripts that write what they saw
 * beside themselves.
 */
#include "selfupdate/Sostituzione.h"
#include "support/FakeClock.h"
#include "support/TempDir.h"

#include <QFile>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace quarno;
using namespace quarno::sostituzione;

namespace {

// Gives POSIX calls such as chmod, symlink and posix_spawn the same bytes Qt uses for the path.
QByteArray Nativo(const QString& path)
{
    return QFile::encodeName(path);
}

// The mode is set after writing so each case controls it exactly; a failed ASSERT here only
// returns from this helper, not from the calling test.
void Installa(const test::TempDir& dir, const QString& nome, const QByteArray& contenuto, mode_t modo)
{
    const QString path = dir.write(nome, contenuto);
    ASSERT_EQ(::chmod(Nativo(path).constData(), modo), 0);
}

// A program folder whose `quarno` is a copy of sleep, running for the test.
class StazioneAccesa : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile sleep(QStringLiteral("/bin/sleep"));
        ASSERT_TRUE(sleep.open(QIODevice::ReadOnly));
        // The running process's executable lives in m_programma, which is the folder the tests
        // look it up by.
        Installa(m_programma, QStringLiteral("quarno"), sleep.readAll(), 0755);
        // A folder that holds the program file but runs nothing must not count as a running
        // station.
        Installa(m_altro, QStringLiteral("quarno"), "#!/bin/sh\n", 0755);
        const QByteArray path = Nativo(m_programma.file(QStringLiteral("quarno")));
        // posix_spawn wants non-const argument strings, so the argument lives in a writable array;
        // 30 seconds outlasts every test, and TearDown ends it sooner.
        char arg[] = "30";
        char* argv[] = {const_cast<char*>(path.constData()), arg, nullptr};
        // posix_spawn returns an error number instead of setting errno, so 0 means the process
        // started.
        ASSERT_EQ(::posix_spawn(&m_pid, path.constData(), nullptr, nullptr, argv, environ), 0);
    }
    void TearDown() override { Ferma(); }

    void Ferma()
    {
        // Calling it twice, from the test and again from TearDown, does nothing the second time.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        // Reaping with waitpid first means the process no longer exists, even as a zombie, when a
        // test checks right after.
        m_pid = -1;
    }

    test::TempDir m_programma;
    test::TempDir m_altro;
    pid_t m_pid = -1;
};

TEST_F(StazioneAccesa, SeenOnlyForItsOwnFolder)
{
    EXPECT_TRUE(StazioneInEsecuzione(m_programma.path()));
    EXPECT_FALSE(StazioneInEsecuzione(m_altro.path()));
    EXPECT_FALSE(StazioneInEsecuzione(m_programma.file(QStringLiteral("missing"))));

    // Another spelling of the same folder is the same station.
    const QString link = m_altro.file(QStringLiteral("via-link"));
    // The link sits in the other folder yet points at the running station's folder.
    ASSERT_EQ(::symlink(Nativo(m_programma.path()).constData(), Nativo(link).constData()), 0);
    EXPECT_TRUE(StazioneInEsecuzione(link));

    // Its program file deleted under it, it still runs.
    ASSERT_TRUE(QFile::remove(m_programma.file(QStringLiteral("quarno"))));
    EXPECT_TRUE(StazioneInEsecuzione(m_programma.path()));

    Ferma();
    EXPECT_FALSE(StazioneInEsecuzione(m_programma.path()));
}

TEST_F(StazioneAccesa, WaitTimesOutWhileItRunsAndEndsOnceItStops)
{
    test::FakeClock clock;
    // The fake clock must have reached at least the 30000 ms limit, so the wait is measured on the
    // clock it is given rather than in real time.
    EXPECT_FALSE(AttendiFineStazione(m_programma.path(), clock, 30000));
    EXPECT_GE(clock.msecs(), 30000);

    Ferma();
    // A fresh clock, so time already spent above cannot count against the second wait.
    test::FakeClock dopo;
    EXPECT_TRUE(AttendiFineStazione(m_programma.path(), dopo, 30000));
}

// The stand-in station records its arguments, its input and its session.
const QByteArray kRegistra = "#!/bin/sh\n"
                             "read -r _ _ _ _ _ sid _ < /proc/$$/stat\n"
                             "echo \"$*|$(readlink /proc/$$/fd/0)|$([ \"$sid\" = \"$$\" ] && echo own)\" > "
                             "\"$0.avvio\"\n";

// Each expected record reads arguments, then the file behind standard input, then `own` if the
// script leads its own session; so a started station gets --minimized only when minimised, reads
// from /dev/null and runs in a new session.
TEST(AvviaStazione, StartsOrSaysWhyNot)
{
    const struct {
        const char* nome;
        const char* contenuto; // nullptr: no program at all
        mode_t modo;
        bool minimised;
        bool avviata;
        const char* registrato;
    } casi[] = {
        {"minimised", kRegistra.constData(), 0755, true, true, "--minimized|/dev/null|own\n"},
        {"normal", kRegistra.constData(), 0755, false, true, "|/dev/null|own\n"},
        {"missing", nullptr, 0, false, false, nullptr},
        {"not executable", kRegistra.constData(), 0644, false, false, nullptr},
        {"not a program", "just text\n", 0755, false, false, nullptr},
        {"fails at once", "#!/bin/sh\nexit 3\n", 0755, false, false, nullptr},
        {"killed at once", "#!/bin/sh\nkill -9 $$\n", 0755, false, false, nullptr},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        test::TempDir dir;
        if (c.contenuto)
            Installa(dir, QStringLiteral("quarno"), c.contenuto, c.modo);
        test::FakeClock clock;
        QString errore;
        EXPECT_EQ(AvviaStazione(dir.path(), c.minimised, clock, &errore), c.avviata) << errore.toStdString();
        // Success and an empty error message must always go together.
        EXPECT_EQ(errore.isEmpty(), c.avviata) << errore.toStdString();
        if (!c.registrato)
            continue;
        const QString avvio = dir.file(QStringLiteral("quarno.avvio"));
        // Waits up to 200 × 50 ms = 10 s of real time; the size test also covers a file that the
        // shell has created but not yet written.
        for (int i = 0; i < 200 && QFile(avvio).size() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QFile f(avvio);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray(c.registrato));
    }
}

} // namespace

namespace {

// The script records its pid and then becomes sleep through exec, so the recorded pid is the
// process still running.
TEST(AvviaStazione, StillRunningAfterTheCheckIsLeftRunning)
{
    test::TempDir dir;
    Installa(dir, QStringLiteral("quarno"), "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 30\n", 0755);
    test::FakeClock clock;
    QString errore;
    EXPECT_TRUE(AvviaStazione(dir.path(), false, clock, &errore)) << errore.toStdString();

    QFile f(dir.file(QStringLiteral("quarno.pid")));
    // The file is opened with no wait, so the script must already have written it by the time
    // AvviaStazione returns.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // toInt gives 0 for unreadable text, which the next assertion rejects.
    const pid_t pid = pid_t(f.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    int stato = 0;
    // With WNOHANG, 0 comes back only for a child that has not yet ended, so this also requires
    // the station to be a direct child of the test process.
    EXPECT_EQ(::waitpid(pid, &stato, WNOHANG), 0) << "the station should still run";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

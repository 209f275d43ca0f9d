// The station's process seen from sostra: is it running, wait for its end,
// start the new one.

#include "Sostituzione.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quarno::sostituzione {

namespace {

const QString kStazione = QStringLiteral("quarno");

// How long a started station must survive to count as started.
constexpr std::chrono::milliseconds kProvaAvvio{2000};
constexpr int kPassoAvvio = 100;
constexpr int kPassoAttesa = 200;

QByteArray Canonico(const QString& programFolder)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(programFolder).constData(), buffer))
        return {};
    return QByteArray(buffer) + '/' + QFile::encodeName(kStazione);
}

bool Numerico(const char* nome)
{
    if (!*nome)
        return false;
    for (; *nome; ++nome)
        if (*nome < '0' || *nome > '9')
            return false;
    return true;
}

} // namespace

bool StazioneInEsecuzione(const QString& programFolder)
{
    const QByteArray atteso = Canonico(programFolder);
    if (atteso.isEmpty())
        return false;
    const QByteArray cancellato = atteso + " (deleted)";
    const QStringList processi = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : processi) {
        const QByteArray nome = pid.toLatin1();
        if (!Numerico(nome.constData()))
            continue;
        char buffer[PATH_MAX + 16];
        const QByteArray link = "/proc/" + nome + "/exe";
        // Processes of other users or gone meanwhile cannot be read: not ours.
        const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
        if (n <= 0 || size_t(n) >= sizeof buffer)
            continue;
        const QByteArray exe(buffer, n);
        if (exe == atteso || exe == cancellato)
            return true;
    }
    return false;
}

bool AttendiFineStazione(const QString& programFolder, Clock& clock, int timeoutMs)
{
    const qint64 scadenza = clock.msecs() + timeoutMs;
    while (StazioneInEsecuzione(programFolder)) {
        const qint64 resta = scadenza - clock.msecs();
        if (resta <= 0)
            return false;
        clock.wait(int(std::min<qint64>(kPassoAttesa, resta)));
    }
    return true;
}

bool AvviaStazione(const QString& programFolder, bool minimised, Clock& clock, QString* error)
{
    const auto fallito = [error](const QString& testo) {
        if (error)
            *error = testo;
        return false;
    };
    const QString programma = QDir(programFolder).absoluteFilePath(kStazione);
    const QByteArray path = QFile::encodeName(programma);
    const QByteArray cartella = QFile::encodeName(QDir(programFolder).absolutePath());
    QByteArray argomento = "--minimized";
    char* argv[] = {const_cast<char*>(path.constData()), minimised ? argomento.data() : nullptr, nullptr};

    posix_spawn_file_actions_t azioni;
    posix_spawnattr_t attributi;
    posix_spawn_file_actions_init(&azioni);
    posix_spawnattr_init(&attributi);
    // Not tied to sostra's terminal or input: the station outlives sostra.
    posix_spawn_file_actions_addopen(&azioni, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&azioni, cartella.constData());
    sigset_t nessuno;
    sigemptyset(&nessuno);
    posix_spawnattr_setsigmask(&attributi, &nessuno);
    short flag = POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
    flag |= POSIX_SPAWN_SETSID;
#else
    flag |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributi, 0);
#endif
    posix_spawnattr_setflags(&attributi, flag);

    pid_t pid = -1;
    // glibc reports a failed exec (missing, not executable, bad format) here.
    const int rc = ::posix_spawn(&pid, path.constData(), &azioni, &attributi, argv, environ);
    posix_spawn_file_actions_destroy(&azioni);
    posix_spawnattr_destroy(&attributi);
    if (rc != 0)
        return fallito(
            QStringLiteral("Impossibile avviare %1: %2").arg(programma, QString::fromLocal8Bit(std::strerror(rc))));

    // Whether a real process died is a question of real time, whatever the
    // clock: a virtual wait would end the check before the station ran at
    // all. The clock still paces the polls so sostra's window keeps painting.
    const auto inizio = std::chrono::steady_clock::now();
    for (;;) {
        int stato = 0;
        const pid_t fine = ::waitpid(pid, &stato, WNOHANG);
        if (fine == pid) {
            if (WIFEXITED(stato) && WEXITSTATUS(stato) == 0)
                return true;
            if (WIFEXITED(stato))
                return fallito(QStringLiteral("La stazione %1 si è chiusa subito con codice %2.")
                                   .arg(programma)
                                   .arg(WEXITSTATUS(stato)));
            return fallito(QStringLiteral("La stazione %1 si è chiusa subito (segnale %2).")
                               .arg(programma)
                               .arg(WIFSIGNALED(stato) ? WTERMSIG(stato) : 0));
        }
        if (fine < 0 && errno != EINTR)
            return true; // reaped elsewhere: nothing tells it failed
        const auto passo = std::chrono::steady_clock::now();
        if (passo - inizio >= kProvaAvvio)
            return true;
        clock.wait(kPassoAvvio);
        const auto attesa = std::chrono::steady_clock::now() - passo;
        if (attesa < std::chrono::milliseconds(kPassoAvvio))
            std::this_thread::sleep_for(std::chrono::milliseconds(kPassoAvvio) - attesa);
    }
}

} // namespace quarno::sostituzione

#include "cli/Cli.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // With descriptor 1 closed, a file opened later would take its number and
    // the rows would go into that file or nowhere.
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        std::fputs("quarno-cli: standard output is closed\n", stderr);
        return quarno::cli::Scrittura;
    }
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments();
    args.removeFirst();
    const int code = quarno::cli::Esegui(args, out, err);
    if (code == quarno::cli::Scrittura)
        return code;
    // The stream may report success while stdio still holds the bytes.
    out.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        err << "quarno-cli: the output cannot be written: " << std::strerror(errno) << Qt::endl;
        return quarno::cli::Scrittura;
    }
    return code;
}

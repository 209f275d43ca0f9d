// Lays out a demo program folder from the readable demo sources.
#include "demo/DemoStation.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: quarno-demo DEMO_SOURCES PROGRAM_FOLDER\n");
        return 2;
    }
    QString error;
    if (!quarno::demo::LayOutStation(args[1], args[2], &error)) {
        std::fprintf(stderr, "quarno-demo: %s\n", qUtf8Printable(error));
        return 1;
    }
    return 0;
}

#pragma once

// Where a station keeps its files, below the folder of its program. The
// names are spelled exactly so everywhere: the file system is case-sensitive.

#include <QString>

namespace quarno::percorsi {

inline const QString kDati = QStringLiteral("Dati");
inline const QString kTemp = QStringLiteral("Temp");
inline const QString kRoms = QStringLiteral("Roms");
inline const QString kCompiler = QStringLiteral("Compiler");
inline const QString kCatalogo = QStringLiteral("catc.dat");
inline const QString kRom = QStringLiteral("vortadb.mdb");
inline const QString kAggDat = QStringLiteral("agg.dat");

// Program folder + "/Dati": the data folder handed to the procedures, which
// append the names below with a "/". A program folder at the root gives a
// doubled separator, which EsisteFileDb refuses.
inline QString CartellaDati(const QString& programFolder)
{
    return programFolder + QLatin1Char('/') + kDati;
}
inline QString CartellaTemp(const QString& dataFolder)
{
    return dataFolder + QLatin1Char('/') + kTemp;
}
inline QString CartellaRoms(const QString& dataFolder)
{
    return dataFolder + QLatin1Char('/') + kRoms;
}
inline QString CartellaCompiler(const QString& dataFolder)
{
    return dataFolder + QLatin1Char('/') + kCompiler;
}
inline QString FileCatalogo(const QString& dataFolder)
{
    return dataFolder + QLatin1Char('/') + kCatalogo;
}
inline QString FileRom(const QString& dataFolder)
{
    return dataFolder + QLatin1Char('/') + kRom;
}
// The last update descriptor, Dati/Temp/agg.dat below the program folder.
inline QString FileAggDat(const QString& programFolder)
{
    return CartellaTemp(CartellaDati(programFolder)) + QLatin1Char('/') + kAggDat;
}

} // namespace quarno::percorsi

#pragma once

// The catalogue search: from the window's three inputs to a prompt, "No
// Record" or the rows of the result list.

#include <QString>
#include <QVariant>
#include <vector>

namespace quarno {

namespace db {
class Connection;
}

struct InputRicerca {
    bool marcaScelta = false;
    qint64 idMarca = 0;
    QString testoMarca;
    bool tipoScelto = false;
    qint64 idTipo = 0;
    QString modello; // exactly as typed
};

// One line of the result list, in the order of its columns.
struct RigaRisultato {
    QString marca, modello, tipo, codiceIR, codUniv, codUnivNew, quarno;
};

struct EsitoRicerca {
    enum class Tipo { Richiesta, NessunRecord, Righe, Errore };
    Tipo tipo = Tipo::Errore;
    // Richiesta: the Traduzioni key and namespace of the prompt to show.
    QString chiave;
    QString spazioNomi;
    // Errore: what went wrong, for the user.
    QString errore;
    int caso = -1; // 0..9 once both lists were chosen
    std::vector<RigaRisultato> righe;
};

inline const QString kNoRecord = QStringLiteral("No Record");

// "*" + model + "*"; the text is not escaped, so typed wildcards act as such.
QString PatternLike(const QString& modello);

// The case 0..9 for a model text, brand id and type id.
int CasoRicerca(const QString& modello, qint64 idMarca, qint64 idTipo);

// How the statements read the packed columns.
enum class ModoRicerca {
    Automatico,  // the decoded copy when the catalogue carries a valid one
    StrConv,     // StrConv on every row of defn
    Decodificato // the decoded copy (must exist)
};

// The statement text and parameters of a case (1..9).
struct Istruzione {
    QString sql;
    QVariantList parametri;
};
Istruzione IstruzioneRicerca(int caso, const InputRicerca& in, bool copiaDecodificata);

EsitoRicerca EseguiRicerca(db::Connection& db, const InputRicerca& in, ModoRicerca modo = ModoRicerca::Automatico);

} // namespace quarno

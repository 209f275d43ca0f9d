/*
 * Builds one lookup table of numbered texts and serves it by id. The builder's query texts sit
 * under their own ids, and each message is stored five times, at its id plus a language block of
 * 0, 1000, 2000, 3000 or 4000. TestoRisorsa and CaricaTesto read that table, and CaricaMessaggio
 * loads a text and then runs SostituisciSegnaposto once per placeholder/value pair. Captions take
 * a separate path: CercaDidascalia reads them from the Traduzioni table, and Didascalia falls back
 * to a fixed Italian list whenever no row comes back. The table is built on first use and only
 * read after that.
 */
#include "Testi.h"

#include "Database.h"

#include <QHash>

namespace quarno {

namespace {

// One query text under its id. Query ids share one key space with message ids and their
// language-shifted copies, so a query id must differ from every message id plus 0 to 4000.
struct Riga {
    int id;
    const char* testo;
};

// Query texts of the firmware builder: one copy for every language.
const Riga kQuery[] = {
    {115, "SELECT DISTINCT Telecomandi.IdTelecomando, Telecomandi.Portante, Telecomandi.Portante1, "
          "Integrati.[Nome integrato], Integrati_1.[Nome integrato] AS [Nome integrato 1], "
          "Integrati.IdIntegrato, Telecomandi.IdIntegrato1, Telecomandi.IdProdotto FROM (Telecomandi "
          "LEFT JOIN Integrati ON Telecomandi.IdIntegrato = Integrati.IdIntegrato) LEFT JOIN Integrati "
          "AS Integrati_1 ON Telecomandi.IdIntegrato1 = Integrati_1.IdIntegrato WHERE "
          "(((Telecomandi.IdTelecomando)=|1) AND ((Telecomandi.IdProdotto)=|2));"},
    {116, "SELECT Dati, Dimensione FROM Telecomandi WHERE IdTelecomando = |1 AND IdProdotto = |2;"},
    {117, "SELECT Dati, Dimensione FROM Integrati WHERE IdIntegrato = |1 AND IdProdotto = |2;"},
    {121, "SELECT Telecomandi.IdIntegrato From Telecomandi WHERE (((Telecomandi.IdTelecomando)= |1));"},
    {122, "SELECT DISTINCT Integrati.[Nome integrato], Integrati.IdIntegrato From Integrati WHERE "
          "(((Integrati.IdIntegrato)= |1));"},
    {143, "SELECT Main, Trasmissione, TrasmissioneAsm, Puntatori FROM Gestione WHERE IdProdotto = 2;"},
    {145, "SELECT DimensioneMain + DimensioneTrasmissione + DimensioneTrasmissioneAsm + 27 AS Dimensione "
          "FROM Gestione WHERE IdProdotto = 2;"},
};

// Messages: id, then Italian, English, Spanish, French, Portuguese. The station
// shows the Italian block; the others are kept for a future language block.
struct Messaggio {
    // Id of the message in the Italian block. The copy in block b is stored at b * 1000 + id, so
    // message 417 in English is found at 1417.
    int id;
    // Exactly five texts, in the order of BloccoTesti: index b becomes block b * 1000. A missing
    // language needs a text in its slot anyway, because the loop reads all five.
    const char* testi[5];
};

// Every id here is below 1000 (the highest is 433). Adding 1000 to 4000 therefore never lands one
// block's copy in the next block's range.
const Messaggio kMessaggi[] = {
    {123,
     {"Percorso database errato.", "Directory database incorrect.", "Ruta de la base de datos equivocada.",
      "Chemin de la base de données erroné.", "Caminho da base de dados incorreto."}},
    {124,
     {"Troppi dati, impossibile programmare.|1Eliminare un modello e riprogrammare.",
      "Too much data, impossible to program.|1Remove a model and program again.",
      "Demasiados datos, imposible programar.|1Elimine un modelo y programe de nuevo.",
      "Trop de données, impossible de programmer.|1Supprimez un modèle et reprogrammez.",
      "Dados em excesso, impossível programar.|1Remova um modelo e programe novamente."}},
    {125,
     {"Password database errata.", "Password database incorrect.", "Santo y sena data base equivocado",
      "Mot de passe database erroné", "Senha incorreta de dados."}},
    {150,
     {"Errore nella compilazione dei files(Linker).", "Error in linking files.",
      "Error en el enlace de los archivos (Linker).", "Erreur dans l'édition des liens (Linker).",
      "Erro na ligação dos arquivos (Linker)."}},
    {180,
     {"Non esistono record per il telecomando selezionato.|1Eseguire un aggiornamento.",
      "No data for selected remote control.|1Make an update.",
      "No hay datos para el mando seleccionado.|1Realice una actualización.",
      "Aucune donnée pour la télécommande choisie.|1Effectuez une mise à jour.",
      "Não há dados para o controle remoto selecionado.|1Faça uma atualização."}},
    {405,
     {"Programmazione del telecomando in corso...", "Programming remote control in progress ...",
      "Programación del mando en curso...", "Programmation de la télécommande en cours...",
      "Programação do controle remoto em andamento..."}},
    {406,
     {"Programmatore non collegato", "Programmer not connected.", "Programador no conectado.",
      "Programmateur non connecté.", "Programador não conectado."}},
    {407,
     {"Impossibile programmare", "Impossible to program.", "Imposible programar.", "Impossible de programmer.",
      "Impossível programar."}},
    {410,
     {"    Data ultimo aggiornamento  ", "    Date last upgrade  ", "    Fecha última actualización  ",
      "    Date dernière mise à jour  ", "    Data da última atualização  "}},
    {417,
     {"Verificare il collegamento USB.", "Verify USB connection.", "Verifique la conexión USB.",
      "Vérifiez la connexion USB.", "Verifique a conexão USB."}},
    {418,
     {"Non è stato creato il file di programmazione.", "The programming file has not been created.",
      "No se ha creado el archivo de programación.", "Le fichier de programmation n'a pas été créé.",
      "O arquivo de programação não foi criado."}},
    {419,
     {"Errore nella connessione con il telecomando.", "Error of remote control connection.",
      "Error en la conexión con el mando.", "Erreur de connexion avec la télécommande.",
      "Erro na conexão com o controle remoto."}},
    {420,
     {"Errore nella programmazione del telecomando.", "Error in programming remote control.",
      "Error en la programación del mando.", "Erreur dans la programmation de la télécommande.",
      "Erro na programação do controle remoto."}},
    {421,
     {"Programmazione terminata con successo.", "Programming success.", "Programación finalizada con éxito.",
      "Programmation réussie", "Programação foi concluída com êxito."}},
    {422,
     {"Chiedere l'aggiornamento per i seguenti files:", "Ask for updating of subscripted files:",
      "Solicite la actualización de los siguientes archivos:", "Demandez la mise à jour des fichiers suivants :",
      "Solicite a atualização dos seguintes arquivos:"}},
    {423, {"Struttura per ", "Structure for", "Estructura para ", "Structure pour ", "Estrutura para "}},
    {425, {"Attenzione", "Warning!", "¡Atención!", "Attention", "Atenção"}},
    {426,
     {"Errore nella estrazione dei files.", "Error in files extraction.", "Error en la extracción de los archivos.",
      "Erreur dans l'extraction des fichiers.", "Erro na extração dos arquivos."}},
    {427,
     {"Impossibile estrarre i files.", "Impossible to extract files.", "Imposible extraer los archivos.",
      "Impossible d'extraire les fichiers.", "Impossível extrair os arquivos."}},
    {433,
     {"La directory del programma non deve contenere spazi.|1Installare il programma in modo corretto.",
      "Directory of the program does not have to contain blanks.|1Install the program correctly.",
      "La carpeta del programa no debe contener espacios.|1Instale el programa correctamente.",
      "Le dossier du programme ne doit pas contenir d'espaces.|1Installez le programme correctement.",
      "A pasta do programa não deve conter espaços.|1Instale o programa corretamente."}},
};

// Returns the single shared table. It is a function-local static, so it is built on the first call
// only, and C++ guarantees that this one-time initialisation also holds when threads race for it.
const QHash<int, QString>& tabella()
{
    // The lambda runs once and fills a local hash, which then becomes the constant table. Nothing
    // can change the table after this.
    static const QHash<int, QString> t = [] {
        QHash<int, QString> h;
        // Query texts go in first. QHash::insert replaces the value of an existing key, so a later
        // message copy with the same key would overwrite the query text.
        for (const auto& r : kQuery)
            h.insert(r.id, QString::fromUtf8(r.testo));
        // Worked example: message 124 in block b = 1 goes to 1 * 1000 + 124 = 1124, and in block 4
        // to 4124.
        for (const auto& m : kMessaggi)
            for (int b = 0; b < 5; ++b)
                h.insert(b * 1000 + m.id, QString::fromUtf8(m.testi[b]));
        return h;
    }();
    return t;
}

} // namespace

// Gives a copy of the text, or nullopt when the id is absent. This lets a caller tell a missing id
// apart from a stored empty text.
std::optional<QString> TestoRisorsa(int id)
{
    const auto& t = tabella();
    auto it = t.constFind(id);
    if (it == t.constEnd())
        return std::nullopt;
    return *it;
}

// Never returns an empty text for an unknown id. For example, id 999 yields "[testo 999
// mancante]", with the number filled in by arg().
QString CaricaTesto(int id)
{
    if (auto t = TestoRisorsa(id))
        return *t;
    return QStringLiteral("[testo %1 mancante]").arg(id);
}

// Scans text left to right and copies the pieces between matches, putting value in place of each
// match. The search always resumes after the match in the original text, so a value that itself
// contains the placeholder is not replaced again. For example, "a|1b" with "|1" → "|1x" gives
// "a|1xb".
QString SostituisciSegnaposto(const QString& text, const QString& placeholder, const QString& value)
{
    // Needed to stop an endless loop: an empty placeholder matches at every position, so from
    // would never advance.
    if (placeholder.isEmpty())
        return text;
    QString out;
    // The original length is only a starting capacity. The result grows past it when value is
    // longer than placeholder.
    out.reserve(text.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(placeholder, from);
        if (at < 0)
            break;
        // Copies the stretch between the end of the previous match (or the start of the text) and
        // this match.
        out += QStringView(text).mid(from, at - from);
        out += value;
        // Skips past the placeholder in the source text, so the search continues in the original
        // text and not in the inserted value.
        from = at + placeholder.size();
    }
    // Appends the tail after the last match. When nothing matched, this is the whole text.
    out += QStringView(text).mid(from);
    return out;
}

// Each pair runs on the result of the previous pair. A later placeholder is therefore also
// searched inside values that earlier pairs inserted.
QString CaricaMessaggio(int id, const QStringList& pairs)
{
    QString text = CaricaTesto(id);
    // Walks the list in steps of two, and i + 1 < size drops an unpaired last entry. For example,
    // {"|1", "x", "|2"} applies only "|1" → "x".
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
        text = SostituisciSegnaposto(text, pairs[i], pairs[i + 1]);
    return text;
}

// Builds the statement with bound parameters, so language, key and namespace are never pasted into
// the SQL. An empty formName removes the FormName condition, so any namespace matches.
std::optional<QString> CercaDidascalia(db::Connection& db, int lingua, const QString& command, const QString& formName)
{
    QString sql = QStringLiteral("select * from Traduzioni where  Lingua = ? and Command = ?");
    QVariantList params{lingua, command};
    if (!formName.isEmpty()) {
        sql += QStringLiteral(" and FormName = ?");
        // The parameter order has to follow the order of the "?" marks: language, command, then
        // formName.
        params << formName;
    }
    auto rs = db.OpenRecordset(sql, params);
    // A failing statement and a missing row both give nullopt, so callers cannot tell one from the
    // other.
    if (!rs.ok() || rs.Eof())
        return std::nullopt;
    // Only the first row returned is read. When several rows match, the database's row order
    // decides which one is used.
    return rs.Text(QStringLiteral("Frase"));
}

namespace {

// One fixed caption: the namespace, the key and the Italian phrase.
struct DidascaliaFissa {
    const char* formName; // "" for the keys without a namespace
    const char* command;
    const char* frase;
};

// Italian, as the demo catalogue's rows of language 1.
const DidascaliaFissa kItaliano[] = {
    {"Form3", "Command5", "Telecomando 1 dispositivo"},
    {"Form3", "Command1", "Telecomando 3 dispositivi"},
    {"Form3", "Command3", "Aggiornamento catalogo"},
    {"Form3", "Label2", "Data ultimo aggiornamento:"},
    {"Form3", "Label1", "Quarno - Stazione di programmazione per telecomandi universali"},
    {"Form3", "MsgBox", "Vuoi impostare la lingua italiana?"},
    {"Form2", "MsgBoxAgg", "Avviare l'aggiornamento del catalogo? È necessaria una connessione a Internet."},
    {"Form2", "ContactMM", "Richiedi un modello mancante"},
    {"Form2", "Back", "Indietro"},
    {"Form1", "Label1", "Selezionare la marca"},
    {"Form1", "Label2", "Digitare il modello (anche solo una parte)"},
    {"Form1", "Label8", "Selezionare il tipo di dispositivo"},
    {"Form1", "Label9", "Premere Cerca per avviare la ricerca"},
    {"Form1", "Label10", "Fare clic sul modello nell'elenco dei risultati"},
    {"Form1", "Label12", "Doppio clic sul dispositivo per inserire il codice"},
    {"Form1", "Label15", "Collegare il telecomando e premere PROGRAMMA"},
    {"Form1", "Label3", "Dispositivo"},
    {"Form1", "Label4", "Doppio clic per inserire/togliere"},
    {"Form1", "Label6", "Telecomando 1 dispositivo"},
    {"Form1", "Label7", "Quarno 1 - Ricerca modelli e programmazione del telecomando"},
    {"Form1", "Ricerca", "Cerca"},
    {"Form1", "Programma", "PROGRAMMA"},
    {"Form12", "Label1", "Selezionare la marca"},
    {"Form12", "Label2", "Digitare il modello (anche solo una parte)"},
    {"Form12", "Label8", "Selezionare il tipo di dispositivo"},
    {"Form12", "Label9", "Premere Cerca per avviare la ricerca"},
    {"Form12", "Label10", "Fare clic sul modello nell'elenco dei risultati"},
    {"Form12", "Label12", "Doppio clic su TV, DVD-DTT o SKY-SAT per inserire il codice"},
    {"Form12", "Label15", "Riempire uno o più dispositivi, poi premere PROGRAMMA"},
    {"Form12", "Label3", "Dispositivi"},
    {"Form12", "Label4", "Doppio clic per inserire/togliere"},
    {"Form12", "Label6", "Telecomando 3 dispositivi"},
    {"Form12", "Label7", "Quarno 3 - Telecomando per TV, DVD/DTT e satellite"},
    {"Form12", "Ricerca", "Cerca"},
    {"Form12", "Programma", "PROGRAMMA"},
    {"Form", "Type", "Selezionare il tipo di dispositivo"},
    {"All", "MsgBoxM", "Selezionare una marca o digitare un modello"},
    {"", "Command3", "Aggiornamento catalogo"}, // the update window's retry button
    {"", "Send", "Invia"},
    {"", "ContactF", "Compilare marca e modello e premere Invia: vi risponderemo al più presto."},
    {"", "Close", "Chiudi"},
};

} // namespace

// Scans the fixed list in order and returns the first entry whose key and namespace both match. An
// empty formName matches only entries with "" as namespace, so ("Command3", "") and ("Command3",
// "Form3") give separate entries.
QString DidascaliaItaliana(const QString& command, const QString& formName)
{
    // Keys and namespaces compare as the catalogue's columns do: without case.
    for (const auto& d : kItaliano)
        if (command.compare(QLatin1String(d.command), Qt::CaseInsensitive) == 0 &&
            formName.compare(QLatin1String(d.formName), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(d.frase);
    // An unknown key gives an empty string, never the key itself.
    return {};
}

// Tries the catalogue first, for the requested language. When no row is found or the query fails,
// the caller gets the Italian phrase whatever lingua was asked for. For example, a missing English
// row for Form2/Back gives "Indietro".
QString Didascalia(db::Connection& db, int lingua, const QString& command, const QString& formName)
{
    if (auto frase = CercaDidascalia(db, lingua, command, formName))
        return *frase;
    return DidascaliaItaliana(command, formName);
}

} // namespace quarno

/*
 * Looks up message BloccoLingua + id with pairs and shows it in an Ok box.
 */
#include "Stazione.h"

#include "Testi.h"

namespace quarno {

void Stazione::Messaggio(int id, const QStringList& pairs)
{
    dialogs.show(CaricaMessaggio(BloccoLingua + id, pairs), TitoloMessaggi, Dialogs::Buttons::Ok);
}

} // namespace quarno

#pragma once

// The station's update window: runs the catalogue update by itself 200 ms
// after it has loaded and hands over to the self-update program when the
// station program itself must change.

#include "FinestraAggiornamento.h"
#include "update/Aggiornamento.h"

namespace quarno {

struct Stazione;

class Form4 : public FinestraAggiornamento {
    Q_OBJECT
public:
    explicit Form4(Stazione& st, QWidget* parent = nullptr);

    // The load: Timer1 started, placed at one third of the free height, the
    // retry caption read while DbStazione is still open.
    void Carica();

signals:
    // The update is over (done, nothing to do, or failed): the launcher
    // comes back, loading anew.
    void tornaAlLauncher();
    // Kind 3 or 4: the self-update program has been started; the station
    // must end.
    void passaggioSostra();

protected:
    void Esegui() override;

private:
    void Concludi(const EsitoAggiornamento& esito);

    Stazione& m_st;
};

} // namespace quarno

#pragma once

// What the station's update window and the self-update program's window
// share: the heading, the progress box and bar, the retry button, the
// one-shot start timer and the two hidden text boxes, on the station's
// background. A run blocks the window; meanwhile the retry button cannot be
// pressed and the window cannot be closed.

#include <QWidget>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace quarno {

namespace ftp {
class FloodView;
}

class FinestraAggiornamento : public QWidget {
    Q_OBJECT
public:
    FinestraAggiornamento(const QString& caption, QSize twips, QWidget* parent = nullptr);
    ~FinestraAggiornamento() override;

    bool inCorso() const { return m_inCorso; }
    ftp::FloodView* flood() const { return m_flood.get(); }

    QLabel* lblRarProc = nullptr;
    QPushButton* Command1 = nullptr;
    QTimer* Timer1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLineEdit* Text2 = nullptr;

signals:
    // Closed by the user while waiting for a retry or left open: the
    // program ends.
    void chiuso();

protected:
    // The window's procedure; called by the timer's tick and by Command1.
    virtual void Esegui() = 0;

    // Timer1 started, the window placed centred across at one third of the
    // free height.
    void AvviaTimer();
    // Closes the window as the end of the procedure (no chiuso()).
    void Chiudi();

    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Avvia();

    std::unique_ptr<ftp::FloodView> m_flood;
    bool m_inCorso = false;
    bool m_uscitaPrevista = false;
};

} // namespace quarno

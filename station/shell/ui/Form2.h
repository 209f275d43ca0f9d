#pragma once

// The launcher: catalogue date, language choice and the ways on to the search
// windows and the update.

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSvgRenderer;

namespace quarno {

struct Stazione;

class Form2 : public QWidget {
    Q_OBJECT
public:
    explicit Form2(Stazione& st, QWidget* parent = nullptr);

    // The load: centre, open DbStazione, check the catalogue date, fill the
    // language list and the captions. False when the database did not open;
    // the window then keeps its built-in Italian captions.
    bool Carica();

    QPushButton* Command5 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command3 = nullptr;
    QComboBox* Combo1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;

signals:
    // A search button was pressed; the launcher has hidden itself.
    void ricerca1Richiesta();
    void ricerca3Richiesta();
    // The update was confirmed: the station's catalogue date (empty when the
    // catalogue could not be read) and language id (-1 when unknown) go to
    // the update window. The launcher is then unloaded by the program.
    void aggiornamentoRichiesto(const QString& data, int lingua);
    // The close box: the program ends.
    void chiuso();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ImpostaDidascalie();
    void Combo1_Click(int index);
    void Command3_Click();

    Stazione& m_st;
    QSvgRenderer* m_immagine;
};

} // namespace quarno

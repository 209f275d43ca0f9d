#pragma once

// The launcher: catalogue date, language choice and the ways on to the search
// windows and the update.

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

namespace quarno {

struct Stazione;

class Form2 : public QWidget {
    Q_OBJECT
public:
    explicit Form2(Stazione& st, QWidget* parent = nullptr);

    // The load: centre, open DbStazione, check the catalogue date, fill the
    // language list and the captions. False when the database did not open.
    bool Carica();

    // Called by the search buttons after the launcher has hidden itself.
    std::function<void()> apriRicerca1;
    std::function<void()> apriRicerca3;

    QPushButton* Command5 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command3 = nullptr;
    QComboBox* Combo1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;

signals:
    // The close box: the program ends.
    void chiuso();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ImpostaDidascalie();
    void Combo1_Click(int index);

    Stazione& m_st;
};

} // namespace quarno

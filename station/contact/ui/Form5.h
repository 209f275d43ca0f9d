#pragma once

// The contact window: the vendor's contact lines and a request for a missing
// model, mailed to the vendor.

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quarno {

struct Stazione;

class Form5 : public QWidget {
    Q_OBJECT
public:
    explicit Form5(Stazione& st, QWidget* parent = nullptr);

    // Vendor lines from the settings and the three translated captions.
    void Carica();
    // A brand and model searched for and not found, offered for the request.
    void Precompila(const QString& marca, const QString& modello);

    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLineEdit* Text3 = nullptr;
    QPlainTextEdit* Text4 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QLabel* Label9 = nullptr;

public slots:
    // Command1: checks brand and model, mails the request, closes the window.
    void SendRequest();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Stazione& m_st;
};

// Opens a contact window, not modal, that deletes itself when closed, with
// the brand and model of a search that found nothing (or empty ones).
Form5* ApriForm5(Stazione& st, const QString& marca, const QString& modello);

} // namespace quarno

#pragma once

// The progress box of the update window: tbFlood, a box whose drawings
// persist, and ProgressBar1. The window places both; this draws them.

#include "ftpclient/ProgressView.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QProgressBar>
#include <QWidget>

namespace quarno::ftp {

// A box that shows the image last drawn into it, at its own size.
class FloodBox : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setImage(const QImage& image);

signals:
    void resized();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QImage m_image;
};

class FloodView : public QObject, public ProgressView {
    Q_OBJECT
public:
    // Creates tbFlood and ProgressBar1 as children of parent.
    explicit FloodView(QWidget* parent);
    ~FloodView() override;

    void FloodDisplay(double total, const QString& message) override;
    void FloodUpdateTextPC(double total, double& progress) override;
    void FloodShowTransferResult(bool success, const QString& file) override;
    void FloodShowConnectAction(const QString& message) override;
    void ProgressBarValue(double value) override;

    FloodBox* tbFlood() const { return m_box; }
    QProgressBar* ProgressBar1() const { return m_bar; }
    // What tbFlood shows now.
    QImage image() const { return m_image; }
    // The text tbFlood shows now.
    QString text() const { return m_drawing.text; }

    static QColor transferColour() { return QColor(0, 0, 128); }
    static QColor successColour() { return QColor(61, 99, 58); }
    static QColor failureColour() { return QColor(133, 39, 61); }

private:
    // The last drawing, kept so a resized box is drawn again the same way.
    struct Drawing {
        QString text;
        QColor foreground;
        double scaleWidth = 0; // box width in scale units; 0 counts in pixels
        double bar = 0;        // bar end in scale units, 0 for none
        bool fullBar = false;
    };
    void render();
    void setBarMaximum(double total);

    FloodBox* m_box;
    QProgressBar* m_bar;
    QImage m_image;
    QFont m_font;
    Drawing m_drawing;
    QString m_message;
    double m_total = 0;
    double m_scaleWidth = 0; // the transfer's scale
    double m_barDivisor = 1;
    bool m_full = false; // an empty transfer was shown complete
};

} // namespace quarno::ftp

/*
 * Layout and look helpers for the station windows. Each is a free function acting only on the
 * widget or painter it is given, with no shared state.
 */
#include "CentraForm.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace quarno {

void DidascaliaPulsante(QAbstractButton* button, const QString& text)
{
    const QFontMetrics fm(button->font());
    // Lines must fit in the button's width less 12 pixels.
    const int room = button->width() - 12;
    QStringList lines;
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        // A word starts a new line only when the current line already holds something, so a single
        // word wider than the room stays alone on its line.
        if (!line.isEmpty() && fm.horizontalAdvance(candidate) > room) {
            lines << line;
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.isEmpty())
        lines << line;
    // Text made only of blanks yields no lines and is set unchanged.
    button->setText(lines.isEmpty() ? text : lines.join(QLatin1Char('\n')));
}

void DipingiSfondo(QPainter& painter, const QRect& area)
{
    QLinearGradient sfondo(area.topLeft(), area.bottomLeft());
    sfondo.setColorAt(0, QColor(0x1d, 0x3b, 0x5c));
    sfondo.setColorAt(1, QColor(0x0b, 0x1a, 0x2a));
    painter.fillRect(area, sfondo);
}

void TestoChiaro(QWidget* label)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(p);
}

void CentraForm(QWidget* window)
{
    // Falls back to the primary screen for a window not yet on a screen, and does nothing when
    // there is no screen at all.
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    // Example: on a 1920 by 1080 screen, a 897 by 620 window gets left 960 − 448 = 512 and top 540
    // − 310 = 230.
    const int top = area.height() / 2 - window->height() / 2;
    const int left = area.width() / 2 - window->width() / 2;
    window->move(area.left() + left, area.top() + top);
}

} // namespace quarno

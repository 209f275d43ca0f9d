#include "CentraForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quarno {

void CentraForm(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const int top = area.height() / 2 - window->height() / 2;
    const int left = area.width() / 2 - window->width() / 2;
    window->move(area.left() + left, area.top() + top);
}

} // namespace quarno

#pragma once

#include <QRect>
#include <QString>

class QAbstractButton;
class QWidget;

namespace quarno {

// Twips of the form layouts to pixels (15 twips a pixel).
constexpr int Twip(int twips) { return twips / 15; }
inline QRect TwipRect(int left, int top, int width, int height)
{
    return QRect(Twip(left), Twip(top), Twip(width), Twip(height));
}

// Sets a button's caption, breaking it at blanks into lines that fit the
// button, as the station's multi-line buttons show long captions.
void DidascaliaPulsante(QAbstractButton* button, const QString& text);

// Places the window in the middle of its screen, each half truncated.
void CentraForm(QWidget* window);

} // namespace quarno

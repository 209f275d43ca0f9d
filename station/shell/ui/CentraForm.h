#pragma once

#include <QRect>
#include <QString>

class QAbstractButton;
class QPainter;
class QWidget;

namespace quarno {

// Twips of the form layouts to pixels (15 twips a pixel).
constexpr int Twip(int twips)
{
    return twips / 15;
}
inline QRect TwipRect(int left, int top, int width, int height)
{
    return QRect(Twip(left), Twip(top), Twip(width), Twip(height));
}

// Sets a button's caption, breaking it at blanks into lines that fit the
// button, as the station's multi-line buttons show long captions.
void DidascaliaPulsante(QAbstractButton* button, const QString& text);

// The station windows' dark background, painted by each window itself so
// that no window-wide palette reaches into its controls.
void DipingiSfondo(QPainter& painter, const QRect& area);
// White text for a label that stands on that background.
void TestoChiaro(QWidget* label);

// Places the window in the middle of its screen, each half truncated.
void CentraForm(QWidget* window);

} // namespace quarno

/*
 * Turns a Dialogs request into a modal QMessageBox parented to the active window. It maps the icon
 * and button choice onto the box, and maps the pressed button back to a Dialogs::Answer.
 */
#include "QtDialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace quarno {

Dialogs::Answer QtDialogs::show(const QString& text, const QString& title, Buttons buttons, Icon icon)
{
    QMessageBox box(QApplication::activeWindow());
    // An empty title falls back to the program name.
    box.setWindowTitle(title.isEmpty() ? QStringLiteral("Quarno") : title);
    box.setText(text);
    switch (icon) {
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    case Icon::Warning: box.setIcon(QMessageBox::Warning); break;
    case Icon::Critical: box.setIcon(QMessageBox::Critical); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Icon::None: break;
    }
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        // Any result other than Yes counts as No.
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    // Every button choice other than YesNo shows a single OK and answers Ok.
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return Answer::Ok;
}

} // namespace quarno

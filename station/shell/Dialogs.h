#pragma once

// Every message box of the station goes through this interface, so procedures
// can show a text and read the answer without knowing about widgets.

#include <QString>

namespace quarno {

class Dialogs {
public:
    enum class Buttons { Ok, YesNo };
    enum class Icon { None, Information, Warning, Critical, Question };
    enum class Answer { Ok, Yes, No };

    virtual ~Dialogs() = default;

    // Shows text modally; an empty title shows the application title "Quarno".
    virtual Answer show(const QString& text, const QString& title = {}, Buttons buttons = Buttons::Ok,
                        Icon icon = Icon::None) = 0;
};

} // namespace quarno

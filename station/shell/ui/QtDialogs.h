#pragma once

#include "shell/Dialogs.h"

class QWidget;

namespace quarno {

// Message boxes as modal QMessageBox windows.
class QtDialogs : public Dialogs {
public:
    Answer show(const QString& text, const QString& title, Buttons buttons, Icon icon) override;
};

} // namespace quarno

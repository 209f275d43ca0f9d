#pragma once

// The device slots of a search window and the small rules behind its lists:
// placing a code into a slot, and the auto-complete of the brand and type
// lists. Plain values in, plain values out, so the windows only map controls.

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace quarno {

// The slots a search window hands to the firmware builder by reference. The
// one-device window uses slot 0 only; the builder reads code[i] only where
// occupied[i] is -1.
struct ModelSelection {
    static constexpr int kSlot = 3;
    static constexpr qint16 kOccupato = -1;

    std::array<qint16, kSlot> occupied{};
    std::array<QString, kSlot> code;

    // All slots free, all codes empty (window load).
    void Svuota();
};

// Double-click on slot list i with vorta holding the selected result's code:
// an occupied slot is emptied; a free slot takes the code when vorta holds
// more than blanks. Returns what the slot list shows afterwards (nothing, or
// vorta unchanged). A slot outside 0..2 changes nothing and shows nothing.
QStringList CambiaSlot(ModelSelection& sel, int slot, const QString& vorta);

// Frees slot i and leaves its code text as it was (the X buttons).
void LiberaSlot(ModelSelection& sel, int slot);

// The first occupied slot, or -1 when every slot is free: the programming
// button shows and blinks exactly when there is one.
int PrimoSlotOccupato(const ModelSelection& sel);

// Typed characters the auto-complete takes over; others (Backspace, Enter,
// Delete, Escape, non-ASCII) are left to the list's own handling.
bool TastoCompletabile(int codiceTasto);

struct Completamento {
    int indice = -1;   // entry to select
    int lunghezza = 0; // length of the search text: caret after it, the rest selected
};

// Auto-complete of a list whose edit field holds testo with a selection of
// lunghezzaSelezione characters from inizioSelezione: the search text is the
// part before the selection (the whole text when nothing is selected) plus the
// typed character; the result is the first entry from the top that begins with
// it, ignoring case. Nothing when no entry does or the key is not one the
// auto-complete takes; the window consumes every key it takes either way.
std::optional<Completamento> AutoCompleta(const QStringList& voci, const QString& testo, int inizioSelezione,
                                          int lunghezzaSelezione, int codiceTasto);

} // namespace quarno

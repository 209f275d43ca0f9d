/*
 * Keeps the three device slots of a search window and the key rule of the brand and type
 * auto-complete, as free functions over a ModelSelection that the window owns. CambiaSlot switches
 * a slot between free and holding a code with its blanks trimmed. LiberaSlot frees a slot but
 * leaves its code. PrimoSlotOccupato gives the lowest occupied index, which decides whether the
 * programming button shows. AutoCompleta joins the edit field's unselected prefix and the typed
 * character, then picks the first list entry that begins with them.
 */
#include "Selezione.h"

#include <algorithm>

namespace quarno {

namespace {

bool SlotValido(int slot)
{
    return slot >= 0 && slot < ModelSelection::kSlot;
}

// Blanks only: a code is a catalogue value, and a tab in it is data.
QString TogliSpazi(const QString& text)
{
    // Both ends move inward over U+0020 only. For "  Q0045 " (size 8), inizio stops at 2 and fine
    // drops to 7, so mid(2, 5) gives "Q0045".
    qsizetype inizio = 0;
    qsizetype fine = text.size();
    while (inizio < fine && text.at(inizio) == u' ')
        ++inizio;
    while (fine > inizio && text.at(fine - 1) == u' ')
        --fine;
    return text.mid(inizio, fine - inizio);
}

} // namespace

void ModelSelection::Svuota()
{
    occupied.fill(0);
    for (auto& c : code)
        c.clear();
}

QStringList CambiaSlot(ModelSelection& sel, int slot, const QString& vorta)
{
    if (!SlotValido(slot))
        return {};
    const auto i = static_cast<std::size_t>(slot);
    // An occupied slot is emptied before vorta is looked at, so one double-click never swaps an
    // old code for a new one.
    if (sel.occupied[i] == ModelSelection::kOccupato) {
        sel.occupied[i] = 0;
        sel.code[i].clear();
        return {};
    }
    const QString codice = TogliSpazi(vorta);
    // Returning here leaves the slot free and its old code untouched.
    if (codice.isEmpty())
        return {};
    sel.occupied[i] = ModelSelection::kOccupato;
    sel.code[i] = codice;
    // The list shows vorta as it was given, while code holds the trimmed text.
    return {vorta};
}

void LiberaSlot(ModelSelection& sel, int slot)
{
    if (SlotValido(slot))
        sel.occupied[static_cast<std::size_t>(slot)] = 0;
}

int PrimoSlotOccupato(const ModelSelection& sel)
{
    for (int i = 0; i < ModelSelection::kSlot; ++i)
        if (sel.occupied[static_cast<std::size_t>(i)] == ModelSelection::kOccupato)
            return i;
    return -1;
}

bool TastoCompletabile(int codiceTasto)
{
    // 127 is the Delete key's text, not a character typed.
    return codiceTasto >= 32 && codiceTasto < 127;
}

std::optional<Completamento> AutoCompleta(const QStringList& voci, const QString& testo, int inizioSelezione,
                                          int lunghezzaSelezione, int codiceTasto)
{
    if (!TastoCompletabile(codiceTasto))
        return std::nullopt;
    // Clamping keeps left() within the text. A start of 9 on "SA" becomes 2, and a start of -4
    // becomes 0.
    const int inizio = std::clamp<int>(inizioSelezione, 0, static_cast<int>(testo.size()));
    // With a selection, only the part before it counts: "SABA" selected from 1 for 3 gives "S".
    // With no selection, the whole text counts, wherever the caret is.
    const QString prefisso = lunghezzaSelezione > 0 ? testo.left(inizio) : testo;
    const QString ricerca = prefisso + QChar(static_cast<char16_t>(codiceTasto));
    for (int i = 0; i < voci.size(); ++i)
        if (voci.at(i).startsWith(ricerca, Qt::CaseInsensitive))
            return Completamento{i, static_cast<int>(ricerca.size())};
    return std::nullopt;
}

} // namespace quarno

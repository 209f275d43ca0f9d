#pragma once

// The result list ListView2: a report view over the rows of one search. A
// search can return every row of the catalogue, so the rows live in one
// vector behind a table model and a new result is a single model reset.

#include "search/Ricerca.h"

#include <QAbstractTableModel>
#include <QTableView>
#include <vector>

namespace quarno {

class ModelloRisultati : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Colonna { Marca, Modello, Tipo, CodiceIR, CodUniv, CodUnivNew, Quarno, NumeroColonne };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces all rows at once.
    void Imposta(std::vector<RigaRisultato> righe);
    void Svuota();
    // Null outside the rows.
    const RigaRisultato* Riga(int riga) const;

private:
    std::vector<RigaRisultato> m_righe;
};

class ListaRisultati : public QTableView {
    Q_OBJECT
public:
    explicit ListaRisultati(QWidget* parent = nullptr);

    ModelloRisultati* modello() const { return m_modello; }
    // The row selected, or -1.
    int RigaSelezionata() const;

signals:
    // A click anywhere in the list; a click beside the rows leaves none selected.
    void Click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ModelloRisultati* m_modello;
};

} // namespace quarno

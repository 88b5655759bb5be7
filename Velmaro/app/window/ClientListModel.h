// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client rows of the hub as a list model. The hub owns the rows and their
// clients; this model only mirrors them and follows the hub's row events.
#include "Velmaro/core/Hub.h"

#include <QAbstractListModel>

namespace velmaro::window {

class ClientListModel : public QAbstractListModel, public RowObserver {
    Q_OBJECT
public:
    enum Role {
        IstNeuRole = Qt::UserRole + 1,  // bool
        VerbundenSeitRole,              // QDateTime, local time
        ZeilenEndeRole,                 // QByteArray: ZeilenEndeAnzeige
        KuerzelRole,                    // QString
        LangNameRole,                   // QString
    };

    explicit ClientListModel(QObject* parent = nullptr);
    ~ClientListModel() override;

    // Follows `hub` from now on (nullptr: none). Detach before the hub dies.
    void setHub(Hub* hub);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The client of row `line`, or nullptr.
    const TInternerClient* client(int line) const;

    void beforeInsert(int index) override;
    void afterInsert() override;
    void beforeRemove(int index) override;
    void afterRemove() override;
    void repaint() override;

private:
    Hub* hub_ = nullptr;
};

}  // namespace velmaro::window

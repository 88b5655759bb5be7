#pragma once
// The client rows of the hub as a list model. The hub owns the rows and their
// clients; this model only mirrors them and follows the hub's row events.
#include "Velmaro/core/Hub.h"

#include <QAbstractListModel>

namespace velmaro::fenster {

class ClientListenModell : public QAbstractListModel, public RowObserver {
    Q_OBJECT
public:
    enum Rolle {
        IstNeuRolle = Qt::UserRole + 1,  // bool
        VerbundenSeitRolle,              // QDateTime, local time
        ZeilenEndeRolle,                 // QByteArray: ZeilenEndeAnzeige
        KuerzelRolle,                    // QString
        LangNameRolle,                   // QString
    };

    explicit ClientListenModell(QObject* parent = nullptr);
    ~ClientListenModell() override;

    // Follows `hub` from now on (nullptr: none). Detach before the hub dies.
    void setHub(Hub* hub);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The client of row `zeile`, or nullptr.
    const TInternerClient* client(int zeile) const;

    void beforeInsert(int index) override;
    void afterInsert() override;
    void beforeRemove(int index) override;
    void afterRemove() override;
    void repaint() override;

private:
    Hub* hub_ = nullptr;
};

}  // namespace velmaro::fenster

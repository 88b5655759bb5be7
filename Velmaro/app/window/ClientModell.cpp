/*
 * Gives Qt views the hub's client rows by reading them in place, so what a view shows depends on
 * the hub announcing its changes. setHub registers the model as row observer; from then on
 * beforeInsert and afterInsert, or beforeRemove and afterRemove, must come in pairs around the
 * change to the row list.
 */
#include "Velmaro/app/window/ClientModell.h"

#include "common/Windows1252.h"

#include <QByteArray>
#include <QDateTime>

namespace velmaro::fenster {

ClientListenModell::ClientListenModell(QObject* parent) : QAbstractListModel(parent) {}

ClientListenModell::~ClientListenModell()
{
    // The hub is called here, so it must still be alive unless setHub(nullptr) came first.
    if (hub_)
        hub_->setRowObserver(nullptr);
}

void ClientListenModell::setHub(Hub* hub)
{
    // The reset brackets the exchange because the rows of the two hubs have nothing in common;
    // views drop their old indexes.
    beginResetModel();
    if (hub_)
        hub_->setRowObserver(nullptr);
    hub_ = hub;
    if (hub_)
        hub_->setRowObserver(this);
    endResetModel();
}

int ClientListenModell::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !hub_)
        return 0;
    return static_cast<int>(hub_->rows().size());
}

const TInternerClient* ClientListenModell::client(int zeile) const
{
    if (zeile < 0 || zeile >= rowCount())
        return nullptr;
    return hub_->client(hub_->rows()[static_cast<std::size_t>(zeile)].client);
}

QVariant ClientListenModell::data(const QModelIndex& index, int role) const
{
    // An index that passes has a row below rowCount(), which is 0 without a hub, so hub_ is not
    // null below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ClientRow& z = hub_->rows()[static_cast<std::size_t>(index.row())];
    const TInternerClient& c = *hub_->client(z.client);
    switch (role) {
    case Qt::DisplayRole:
        return common::fromWindows1252(z.text);
    case IstNeuRolle:
        return c.IstNeu;
    case VerbundenSeitRolle:
        return QDateTime::fromMSecsSinceEpoch(c.VerbundenSeit).toLocalTime();
    case ZeilenEndeRolle:
        return QByteArray(c.ZeilenEndeAnzeige.data(), static_cast<qsizetype>(c.ZeilenEndeAnzeige.size()));
    case KuerzelRolle:
        return common::fromWindows1252(c.Kuerzel);
    case LangNameRolle:
        return common::fromWindows1252(c.LangName);
    default:
        return {};
    }
}

void ClientListenModell::beforeInsert(int index)
{
    beginInsertRows(QModelIndex(), index, index);
}

void ClientListenModell::afterInsert()
{
    endInsertRows();
}

void ClientListenModell::beforeRemove(int index)
{
    beginRemoveRows(QModelIndex(), index, index);
}

void ClientListenModell::afterRemove()
{
    endRemoveRows();
}

void ClientListenModell::repaint()
{
    const int n = rowCount();
    if (n > 0)
        emit dataChanged(index(0), index(n - 1));
}

}  // namespace velmaro::fenster

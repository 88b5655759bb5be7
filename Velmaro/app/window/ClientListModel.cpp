// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/window/ClientListModel.h"

#include "common/Windows1252.h"

#include <QByteArray>
#include <QDateTime>

namespace velmaro::window {

// Serves the hub's client rows to Qt views without keeping a copy: reads go straight to the hub's
// rows and clients. setHub() registers the model as the hub's row observer, and the before/after
// callbacks wrap each row change in Qt's begin/end calls, so views stay in step.
ClientListModel::ClientListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

ClientListModel::~ClientListModel()
{
    // The hub holds a plain pointer to this model and would otherwise keep calling it after its
    // end.
    if (hub_)
        hub_->setRowObserver(nullptr);
}

void ClientListModel::setHub(Hub* hub)
{
    // The row count jumps from the old hub's to the new one's, so the whole swap sits inside one
    // reset.
    beginResetModel();
    if (hub_)
        hub_->setRowObserver(nullptr);
    hub_ = hub;
    if (hub_)
        hub_->setRowObserver(this);
    endResetModel();
}

int ClientListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !hub_)
        return 0;
    return static_cast<int>(hub_->rows().size());
}

const TInternerClient* ClientListModel::client(int line) const
{
    // Without a hub rowCount() is 0, so this check also keeps hub_ from being used while null.
    if (line < 0 || line >= rowCount())
        return nullptr;
    return hub_->client(hub_->rows()[static_cast<std::size_t>(line)].client);
}

QVariant ClientListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ClientRow& z = hub_->rows()[static_cast<std::size_t>(index.row())];
    const TInternerClient& c = *hub_->client(z.client);
    switch (role) {
    case Qt::DisplayRole:
        return common::fromWindows1252(z.text);
    case IstNeuRole:
        return c.IstNeu;
    case VerbundenSeitRole:
        return QDateTime::fromMSecsSinceEpoch(c.VerbundenSeit).toLocalTime();
    case ZeilenEndeRole:
        return QByteArray(c.ZeilenEndeAnzeige.data(), static_cast<qsizetype>(c.ZeilenEndeAnzeige.size()));
    case KuerzelRole:
        return common::fromWindows1252(c.Kuerzel);
    case LangNameRole:
        return common::fromWindows1252(c.LangName);
    default:
        return {};
    }
}

// Must come before the hub changes its rows, with afterInsert() following the change; one row per
// pair.
void ClientListModel::beforeInsert(int index) { beginInsertRows(QModelIndex(), index, index); }

void ClientListModel::afterInsert() { endInsertRows(); }

void ClientListModel::beforeRemove(int index) { beginRemoveRows(QModelIndex(), index, index); }

void ClientListModel::afterRemove() { endRemoveRows(); }

void ClientListModel::repaint()
{
    const int n = rowCount();
    // On an empty list index(n - 1) would be an invalid index, hence the check.
    if (n > 0)
        emit dataChanged(index(0), index(n - 1));
}

}  // namespace velmaro::window

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hub's window: the protocol log on the right; on the left the server box
// (watch result), the "QJ-Clients:" bar and the client list.
#include "Velmaro/app/window/ClientListModel.h"
#include "Velmaro/app/window/ProtoLog.h"

#include "Velmaro/core/DuplicateHubWatch.h"
#include "Velmaro/core/Hub.h"

#include <QFrame>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListView;
class QListWidget;
class QTableView;

namespace velmaro {

class HubService;

// What the window needs of the running hub. The real one wraps HubService;
// tests put in one without sockets.
class WindowService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual Hub& hub() = 0;
    virtual const DuplicateHubWatch& watch() const = 0;
    // Starts the sockets; false with the reason in `failure` on the first failure.
    virtual bool StarteServer(QString* failure) = 0;
    // Started with --standby: the window shows the role.
    virtual bool standbyMode() const { return false; }
    // Whether the hub answers discovery queries now.
    virtual bool answering() const { return true; }
signals:
    void watchCycle();  // after every watch cycle
};

// Makes the service; it writes its log lines into the given sink.
using ServiceFactory = std::function<std::unique_ptr<WindowService>(LogSink&)>;

// The window's view of a hub with real sockets; it owns `service`.
std::unique_ptr<WindowService> windowService(std::unique_ptr<HubService> service);
// A plain hub with real sockets.
std::unique_ptr<WindowService> realService(LogSink& log);

inline const QString ApplicationTitle = QStringLiteral("QJ-Server-KT");
inline const QString WindowTitle = QStringLiteral("QJ-Server   Version 1.01");
// What the colours of the server box mean, in the window's language.
inline const QString ServerBoxTip = QStringLiteral("Grün: nur dieser QJ-Server antwortet im Netz.\n"
                                                   "Rot: ein zweiter QJ-Server antwortet im Netz;\n"
                                                   "darunter die Adressen aller Server, die geantwortet haben.");
// The role of a hub started as a standby, shown in the server box.
inline const QString RoleActiveText = QStringLiteral("Rolle: aktiv");
inline const QString RoleStandbyText = QStringLiteral("Rolle: Reserve");
inline const QString RoleTip =
    QStringLiteral("Reserve: dieser QJ-Server antwortet nicht, solange ein anderer antwortet.\n"
                   "Aktiv: dieser QJ-Server antwortet den Stationen.");

// A flat panel without border whose caption shows nothing.
class TPosPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPosPanel(QWidget* parent = nullptr);
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    // `logLimit`: where the log's oldest lines start to give way.
    // `alsoTo`: a second log sink (the log file) that gets every line as well.
    explicit TMainForm(ServiceFactory factory, QWidget* parent = nullptr,
                       std::uint64_t logLimit = window::ProtoLogModel::DefaultLimit, LogSink* alsoTo = nullptr);
    ~TMainForm() override;

    window::ProtoLogModel& protocolLog() { return *protoModel_; }
    window::ClientListModel& clientModel() { return *clientModel_; }
    WindowService& service() { return *service_; }

    // Components, named as in the window's design.
    // One column, fixed 16-pixel rows, no headers or grid: a list whose
    // appends stay cheap at millions of rows (a QListView lays out every row
    // again on each insertion).
    QTableView* ProtoBox = nullptr;
    TPosPanel* PosPanel1 = nullptr;
    TPosPanel* ServerPanel = nullptr;
    QLabel* Label1 = nullptr;
    QListWidget* ServerListe2 = nullptr;
    QListWidget* ServerListe1 = nullptr;
    QLabel* RoleLabel = nullptr;  // only with a standby service
    TPosPanel* PosPanel2 = nullptr;
    QLabel* Label2 = nullptr;
    QListView* ClientListe = nullptr;

    bool Gestartet = false;
    QString PortAlt;
    QString PortNeu;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void StarteServer();
    void onWatchCycle();
    void newestLine(int line);

private:
    void FormCreate();
    void FormShow();
    void arrange();
    void setServerColour(const QColor& colour);
    void showWatch();
    void showRole();

    window::ProtoLogModel* protoModel_ = nullptr;
    window::ClientListModel* clientModel_ = nullptr;
    std::unique_ptr<LogSink> tee_;  // the list and the second sink
    std::unique_ptr<WindowService> service_;
};

// The window's icon, drawn here rather than shipped as a file.
QIcon hubIcon();

}  // namespace velmaro

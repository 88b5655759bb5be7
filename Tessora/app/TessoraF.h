// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's one window: four track positions, the entry, seven buttons
// and the status bar of the bus link.
#include "Tessora/app/BusLink.h"
#include "Tessora/core/Interlocking.h"

#include <QWidget>

#include <functional>
#include <string>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace tessora {

class TClientForm : public QWidget {
    Q_OBJECT
public:
    // What the buttons call; by default the state machine's Verteile.
    using VerteileFn =
        std::function<void(bool Lokal, std::string Vorsatz, std::string Typ, std::string ZugNr, std::string Adresse)>;

    // With manual ticks the bus link searches only when its tick() is called:
    // left alone, nothing is broadcast and every telegram is dropped, as
    // before a hub has been found.
    explicit TClientForm(BusLink::Ticks ticks = BusLink::Ticks::Timer, QWidget* parent = nullptr);
    ~TClientForm() override;

    Interlocking& interlocking() { return interlocking_; }
    BusLink& busLink() { return *link_; }

    // Lets a caller watch or replace what the buttons hand to Verteile.
    void setVerteile(VerteileFn verteile);

    // The names the station announces; shown in the caption as well, so
    // that several stations on one desktop can be told apart.
    void setStationId(const StationId& id);

    // True while the status bar shows red: the connection was lost, or a
    // telegram could not be sent, and no connection has been made since.
    bool statusAlarm() const { return alarm_; }

    // Display labels, named after the position (L/R = line 42/43, U/O =
    // 4x0100/4x0200) and the field (none = train, A = offer, V = preview).
    QLabel* LOVL;
    QLabel* LOAL;
    QLabel* LOL;
    QLabel* LUL;
    QLabel* LUAL;
    QLabel* LUVL;
    QLabel* ROVL;
    QLabel* ROAL;
    QLabel* ROL;
    QLabel* RUL;
    QLabel* RUAL;
    QLabel* RUVL;

    QRadioButton* RB420200;
    QRadioButton* RB430200;
    QRadioButton* RB420100;
    QRadioButton* RB430100;

    QLineEdit* ZugE;
    QPushButton* EingabeBtn;
    QPushButton* LoeschBtn;
    QPushButton* AnbietenBtn;
    QPushButton* AnnehmenBtn;
    QPushButton* AblehnenBtn;
    QPushButton* VorschauBtn;
    QPushButton* VLoeschBtn;

    QStatusBar* Status;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void EingabeBtnClick();
    void LoeschBtnClick();
    void AnbietenBtnClick();
    void AnnehmenBtnClick();
    void AblehnenBtnClick();
    void VorschauBtnClick();
    void VLoeschBtnClick();

    // Parts of the window, in the order they are built.
    void createDisplayLabels();
    void createCaptions();
    void createTrackButtons();
    void createEntryAndButtons();
    void createStatusBar();
    void setTabOrders();
    void connectButtons();
    void connectLink();

    // The record of the first checked radio button, tested 420100, 420200,
    // 430100, 430200; none when nothing is checked.
    TQJDaten* selected();
    // Keeps only what a train number can hold and says what was refused.
    void cleanEntry(const QString& typed);
    // A link status text or a notice of the window's own; red while alarmed.
    void showStatus(const QString& text);
    // A hint about the entry, shown until the next button press; then the
    // status text it covered comes back.
    void showHint(const QString& text);
    void endHint();
    void setAlarm(bool on);
    void callVerteile(const std::string& Typ, std::string ZugNr, const std::string& Adresse);
    void showPosition(const TQJDaten& rec);
    std::string entryText() const;

    BusLink* link_;
    Interlocking interlocking_;
    VerteileFn verteile_;
    QButtonGroup* tracks_;
    bool alarm_ = false;
    QString statusText_;
    bool hintShown_ = false;
    int unsent_ = 0;   // telegrams the link dropped during the current button press
    QString refused_;  // characters refused since the entry was last empty
};

}  // namespace tessora

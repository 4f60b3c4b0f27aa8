#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QWidget;

// The default server address (the China-mainland API server); only the start-up log reads it.
extern QString SERVER_URL;
// The session token of the logged-in account, empty when logged out. Read and written on the
// main thread only.
extern QString global_identify;

// The sync controller.
class ViewController : public QObject
{
    Q_OBJECT

public:
    // Region pop-up items carry their region identifier under this role.
    static constexpr int kRegionIdentifierRole = Qt::UserRole;

    explicit ViewController(QObject *parent = nullptr);

    // The controller's root view, searched for the legacy region pop-up; none until a window
    // gives it one.
    QWidget *view() const;
    void setView(QWidget *view);

    // The API server address of a region ("china_mainland", "international", "local"); any other
    // identifier gives the China-mainland address.
    static QString resolvedServerURL(const QString &region);

    // Decides the region (the argument, else the pop-up's selection, else the saved one, else
    // "china_mainland"), saves it, clears "lastVersion" when it changed, mirrors it into the
    // pop-up and sets selectedServerURL.
    void updateSelectedServerURL(const std::optional<QString> &selectedIdentifier = std::nullopt);
    // Once at start: drops the pop-up's "local" item, resets a saved "local", selects the saved
    // region and decides the address.
    void setupRegionSelector();
    // After a region change: a connected push channel is closed and set up again at the new address.
    void reconnectWebSocketAfterRegionChangeIfNeeded();

    // What a region change needs of the push channel.
    struct PushChannelControl
    {
        std::function<bool()> isConnected;
        std::function<void()> disconnect;
        std::function<void()> setupWebSocketConnection;
    };
    void setPushChannelControl(PushChannelControl control) { m_pushChannel = std::move(control); }

    // The legacy pop-up (outlet); when unset the view tree is searched.
    QPointer<QComboBox> regionSelector;
    // The API server address of the region last chosen.
    QString selectedServerURL;

public Q_SLOTS:
    // The legacy pop-up's action.
    void regionSelectionChanged(QComboBox *sender);

private:
    QComboBox *findRegionSelector() const;
    void syncLegacyRegionSelector(const QString &region);

    QPointer<QWidget> m_view;
    PushChannelControl m_pushChannel;
};

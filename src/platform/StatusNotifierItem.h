/*
 * Declares the object whose properties, slots and signals QtDBus exposes to a tray host. The
 * getters answer from the stored icon and tool tip, the application's name or fixed values. An
 * owner sets onActivate, supplies the image and tool tip, and calls registerWithWatcher, which
 * exports the object when first needed. The stream operators at the end carry the two structs over
 * the bus.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QImage>
#include <QObject>

#include <functional>

// The application's item for a StatusNotifierItem host, exported on the session bus. It carries
// the icon and the tool tip; a click on it in the host (Activate) calls onActivate.
class StatusNotifierItem final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(Pixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(Pixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(Pixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(ToolTipData ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // An icon in one size: width, height, ARGB32 in network byte order.
    struct Pixmap
    {
        int width = 0;
        int height = 0;
        // Holds width * height * 4 bytes with no padding between rows, so a 22 by 22 icon takes
        // 1936.
        QByteArray bytes;
    };
    using Pixmaps = QList<Pixmap>;
    // The members are streamed in this order, so reordering the operators' fields changes what a
    // host reads.
    struct ToolTipData
    {
        QString iconName;
        Pixmaps icon;
        QString title;
        QString text;
    };

    explicit StatusNotifierItem(QDBusConnection bus, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    void setImage(const QImage &image);
    void setToolTip(const QString &toolTip);
    // Exports the item and registers it with the bus's watcher; `done` hears whether it was taken.
    void registerWithWatcher(std::function<void(bool)> done);

    // May be left empty, in which case a click does nothing. It runs inside the host's Activate
    // call.
    std::function<void()> onActivate;

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const { return id(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // Shared by the name and path properties this item does not fill; the icon travels as pixels
    // in IconPixmap.
    QString noName() const { return {}; }
    Pixmaps noPixmaps() const { return {}; }
    Pixmaps iconPixmap() const { return m_icon; }
    // The whole tool tip goes into the title, leaving the body text and the icon unset.
    ToolTipData toolTip() const { return { {}, {}, m_toolTip, {} }; }
    bool itemIsMenu() const { return false; }
    // A D-Bus object path cannot be empty, so a placeholder path is given for an item without a
    // menu.
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

public Q_SLOTS:
    // The slots are exported under their C++ names, so these are the method names a host calls,
    // and renaming one breaks the call.
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);

Q_SIGNALS:
    void NewIcon();
    void NewToolTip();
    void NewTitle();
    void NewStatus(const QString &status);

private:
    bool exportOnBus();

    QDBusConnection m_bus;
    QString m_service;
    // True once both the object and the service name are registered; the destructor withdraws them
    // only then.
    bool m_exported = false;
    Pixmaps m_icon;
    QString m_toolTip;
};

Q_DECLARE_METATYPE(StatusNotifierItem::Pixmap)
Q_DECLARE_METATYPE(StatusNotifierItem::ToolTipData)

QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierItem::Pixmap &pixmap);
// Registering a type with QtDBus takes both directions, though the item itself only sends these.
const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierItem::Pixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierItem::ToolTipData &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierItem::ToolTipData &toolTip);

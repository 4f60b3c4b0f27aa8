#pragma once

#include "MenuBar/State/MBShareRecord.h"

#include <QColor>
#include <QDateTime>
#include <QWidget>

#include <functional>

class QPushButton;
class MBLetterAvatarView;
class MBTagView;

// One row of the shares list: avatar, title with its expiry pill, the count line with a lock for
// password shares, and the copy, open and delete buttons. As a placeholder it shows three grey
// blocks instead. It reports its button presses and knows nothing of the host.
class ShareRowView : public QWidget
{
    Q_OBJECT

public:
    struct Status
    {
        QString text;
        QColor surface;
        QColor textColor;
    };

    ShareRowView(QWidget *parent = nullptr);

    std::function<void()> onOpen;
    std::function<void()> onCopyLink;
    std::function<void()> onDelete;

    bool showsSeparator() const { return m_showsSeparator; }
    void setShowsSeparator(bool shows);
    bool isSkeleton() const { return m_skeleton; }
    bool isHovering() const { return m_hovering; }
    bool isLockShown() const { return m_lockShown; }

    void configure(const MBShareRecord &record, const QDateTime &now = QDateTime::currentDateTime());
    void configureSkeleton();

    static Status status(const MBShareRecord &record, const QDateTime &now = QDateTime::currentDateTime());
    static QString initial(const QString &title);
    static QString countLine(const MBShareRecord &record);
    static QString rowToolTip(const MBShareRecord &record);

    QString title() const { return m_title; }
    QString metaText() const { return m_meta; }
    MBTagView *statusPill() const { return m_statusPill; }
    QPushButton *copyButton() const { return m_copyButton; }
    QPushButton *openButton() const { return m_openButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }
    QRectF titleRect() const;
    QRectF metaRect() const;
    QRectF lockRect() const;

    static qreal rowHeight();
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setSkeleton(bool on);
    void setHovering(bool hovering);
    void layOut();
    qreal actionsLeft() const;

    bool m_showsSeparator = true;
    bool m_skeleton = false;
    bool m_hovering = false;
    bool m_lockShown = false;
    QString m_title;
    QString m_meta;
    MBLetterAvatarView *m_avatar;
    MBTagView *m_statusPill;
    QPushButton *m_copyButton;
    QPushButton *m_openButton;
    QPushButton *m_deleteButton;
};

#pragma once

#include "MenuBar/Components/MBFlatButton.h"
#include "MenuBar/State/MBShareRecord.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPainterPath>
#include <QWidget>

#include <functional>

class MBLetterAvatarView;
class MBSymbolView;
class MBTagView;

// One row of the shares list: avatar, title with its expiry pill, the count line with a lock for
// password shares, and the copy, open and delete buttons. As a placeholder it shows three grey
// blocks instead. It reports its button presses and knows nothing of the host.
// The title keeps its line: where the line is too short for it and the pill, the pill moves to
// the start of the next line, and the count line breaks between its two counts; the row grows by
// the lines it needs (heightForWidth).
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
    // Rounds the hover tint's top and bottom corners, for the first and last row of a rounded card.
    void setCornerRounding(bool top, bool bottom, qreal radius);
    bool isSkeleton() const { return m_skeleton; }
    bool isHovering() const { return m_hovering; }
    bool isLockShown() const { return m_lockShown; }

    void configure(const MBShareRecord &record, const QDateTime &now = QDateTime::currentDateTime());
    void configureSkeleton();

    static Status status(const MBShareRecord &record, const QDateTime &now = QDateTime::currentDateTime());
    static QString initial(const QString &title);
    static QString countLine(const MBShareRecord &record);
    static QString bookmarksText(const MBShareRecord &record);
    static QString viewsText(const MBShareRecord &record);
    static QString rowToolTip(const MBShareRecord &record);

    QString title() const { return m_title; }
    QString metaText() const { return m_meta; }
    MBTagView *statusPill() const { return m_statusPill; }
    MBFlatButton *copyButton() const { return m_copyButton; }
    MBFlatButton *openButton() const { return m_openButton; }
    MBFlatButton *deleteButton() const { return m_deleteButton; }
    QRectF titleRect() const { return m_flow.title; }
    QRectF pillRect() const { return m_flow.pill; }
    // The count line's pieces as drawn: the whole line, or its two counts on two lines.
    QList<QRectF> metaRects() const;
    QStringList metaLines() const;
    QRectF lockRect() const { return m_flow.lock; }
    MBSymbolView *lockIcon() const { return m_lockIcon; }
    // The shape of the hover tint.
    QPainterPath hoverShape() const;

    // The height of a row whose count line takes one line (and of every placeholder).
    static qreal rowHeight();
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct MetaPiece
    {
        QRectF rect;
        QString text;
    };
    // Where everything of the content goes in a row `width` wide, and the height that needs.
    struct Flow
    {
        QRectF title;
        QRectF pill;
        QList<MetaPiece> meta;
        QRectF lock;
        qreal height = 0;
    };
    Flow flow(qreal width) const;
    qreal actionsWidth() const;

    void setSkeleton(bool on);
    void setHovering(bool hovering);
    void layOut();

    bool m_showsSeparator = true;
    bool m_skeleton = false;
    bool m_hovering = false;
    bool m_lockShown = false;
    QString m_title;
    QString m_meta;
    QString m_bookmarksText;
    QString m_viewsText;
    bool m_roundsTop = false;
    bool m_roundsBottom = false;
    qreal m_cornerRadius = 0;
    Flow m_flow;
    MBLetterAvatarView *m_avatar;
    MBTagView *m_statusPill;
    MBFlatButton *m_copyButton;
    MBFlatButton *m_openButton;
    MBFlatButton *m_deleteButton;
    MBSymbolView *m_lockIcon;
};

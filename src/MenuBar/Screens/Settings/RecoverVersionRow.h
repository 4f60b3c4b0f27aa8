#pragma once

#include "MenuBar/Components/MBFlatButton.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>

// One version in the history timeline: a rounded card with the relative time, the latest-upload
// tag, a second line and the restore and keep-or-release buttons. Its node and timeline segment lie
// left of the card, so the list that holds the rows paints them (nodeRect, timelineRect).
class RecoverVersionRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal interpolationGap = 7;
    static constexpr qreal nodeBorderWidth = 2;

    explicit RecoverVersionRow(bool isLatest, QWidget *parent = nullptr);

    QString timeKey;
    std::function<void()> onRestore;
    std::function<void()> onToggleSave;

    void configure(const QString &relative, const QString &preview, bool isSaved);
    bool isSaved() const { return m_saved; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovering() const { return m_hovering; }
    void setHovering(bool hovering);
    bool isLatestShown() const { return m_latest; }
    QString relativeText() const { return m_relative; }
    QString previewText() const { return m_preview; }
    MBFlatButton *restoreButton() const { return m_restoreButton; }
    MBFlatButton *toggleSaveButton() const { return m_toggleSaveButton; }
    // The buttons sit beside the second line, leaving the first to the time.
    bool buttonsLow() const { return m_buttonsLow; }
    // Where the relative time is drawn.
    QRectF timeRect() const;

    static qreal rowHeight();
    QSize sizeHint() const override;
    QColor cardFill() const;
    QColor cardBorder() const;
    QColor nodeRing() const;
    QColor nodeFill() const;
    // The node and the timeline segment of a row placed at `rowFrame`, in the same coordinates.
    static QRectF nodeRect(const QRectF &rowFrame);
    static QRectF timelineRect(const QRectF &rowFrame);

Q_SIGNALS:
    // The look of the node changed: the list repaints it.
    void appearanceChanged();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void syncAppearance();
    void layOut();
    QRectF previewRect() const;

    bool m_latest;
    bool m_saved = false;
    bool m_selected = false;
    bool m_hovering = false;
    QString m_relative;
    QString m_preview;
    QString m_latestText;
    bool m_buttonsLow = false;
    MBFlatButton *m_restoreButton;
    MBFlatButton *m_toggleSaveButton;
};

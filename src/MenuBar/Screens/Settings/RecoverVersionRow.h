#pragma once

#include "MenuBar/Components/MBFlatButton.h"

#include <QColor>
#include <QRectF>
#include <QStringList>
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

    // `previews` are the forms of the second line, longest first: the row shows the first that fits
    // beside the buttons, and the last, cut with an ellipsis, where none does.
    void configure(const QString &relative, const QStringList &previews, bool isSaved);
    bool isSaved() const { return m_saved; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovering() const { return m_hovering; }
    void setHovering(bool hovering);
    bool isLatestShown() const { return m_latest; }
    QString relativeText() const { return m_relative; }
    // The form of the second line that is shown at the row's width.
    QString previewText() const { return m_preview; }
    MBFlatButton *restoreButton() const { return m_restoreButton; }
    MBFlatButton *toggleSaveButton() const { return m_toggleSaveButton; }
    // Where the buttons go: centred beside both lines; beside the second line where the time and its
    // tag need the whole first; on a line of their own under the second where not even its shortest
    // form fits beside them (the row is then taller).
    enum class Arrangement { beside, low, below };
    Q_ENUM(Arrangement)
    Arrangement arrangement() const { return m_arrangement; }
    // Where the relative time and the second line are drawn.
    QRectF timeRect() const;
    QRectF previewRect() const;

    static qreal rowHeight();
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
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
    static qreal buttonWidth(const MBFlatButton *button);
    qreal latestWidth() const;
    Arrangement arrangementAt(qreal width) const;
    void layOut();
    QString fittingPreview() const;
    // The right end of the first or the second text line.
    qreal textLimit(bool firstLine) const;

    bool m_latest;
    bool m_saved = false;
    bool m_selected = false;
    bool m_hovering = false;
    QString m_relative;
    QStringList m_previews;
    QString m_preview;
    QString m_latestText;
    Arrangement m_arrangement = Arrangement::beside;
    MBFlatButton *m_restoreButton;
    MBFlatButton *m_toggleSaveButton;
};

#pragma once

#include <QRectF>
#include <QWidget>

// The caption of a fieldset, laid on the box's top border. The band in the popover background
// that hides the border behind the text reaches beyond the label, so the fieldset's owner paints
// it (bandRect) before the label draws its text.
class LegendLabel : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal bandHeight = 21;

    explicit LegendLabel(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The label's frame widened on both sides, in the coordinates of that frame.
    static QRectF bandRect(const QRectF &labelFrame);
    static void paintBand(QPainter &painter, const QRectF &labelFrame);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

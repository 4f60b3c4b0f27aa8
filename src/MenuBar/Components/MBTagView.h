#pragma once

#include <QWidget>

// The small capsule tag: one line of short text on a tinted surface with a thin border. Green
// badge colours until recoloured with apply().
class MBTagView : public QWidget
{
    Q_OBJECT

public:
    // The height a tag adds to its line of text: insets and border of both edges.
    static constexpr qreal verticalInset = 6;

    explicit MBTagView(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // Surface, and text colour (the border is the text colour at alpha 0.22).
    void apply(const QColor &surface, const QColor &text);

    QColor surfaceColor() const { return m_surface; }
    QColor borderColor() const { return m_border; }
    QColor textColor() const { return m_textColor; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_surface;
    QColor m_border;
    QColor m_textColor;
};

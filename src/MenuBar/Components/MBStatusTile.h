#pragma once

#include <QWidget>

#include <optional>

// A small rounded tile with a caption over one value line, optionally led by a coloured dot.
class MBStatusTile : public QWidget
{
    Q_OBJECT

public:
    enum class DotState { neutral, connected, syncing, error };
    static QColor color(DotState dot);

    explicit MBStatusTile(const QString &label, QWidget *parent = nullptr);

    // Shows the value and, with a state, the dot in its colour before it.
    void setValue(const QString &value, std::optional<DotState> dot);

    QString caption() const { return m_caption; }
    QString value() const { return m_value; }
    std::optional<DotState> dot() const { return m_dot; }

    static qreal minimumHeight();
    // Frames inside the tile.
    QRectF captionRect() const;
    QRectF dotRect() const;
    QRectF valueRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
    QString m_value;
    std::optional<DotState> m_dot;
};

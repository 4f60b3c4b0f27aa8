#pragma once

#include <QWidget>

#include <optional>

// A small rounded tile with a caption over a value, optionally led by a coloured dot. A value too
// wide for its line goes on over more lines (heightForWidth); only where the tile is given less
// height than that does its last line end in an ellipsis.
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

    // The height of a tile whose value takes one line.
    static qreal minimumHeight();
    // Frames inside the tile. The dot stands beside the value's first line.
    QRectF captionRect() const;
    QRectF dotRect() const;
    QRectF valueRect() const;
    // The value's lines as drawn.
    QStringList valueLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal valueLeft() const;
    QList<int> valueLineStarts(qreal tileWidth) const;

    QString m_caption;
    QString m_value;
    std::optional<DotState> m_dot;
};

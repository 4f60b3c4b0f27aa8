#pragma once

#include <QMarginsF>
#include <QWidget>

// The rounded, bordered panel the dashboard groups its content on, with a faint shadow below.
// Callers fill contentView, which lies inside the padding.
class MBCard : public QWidget
{
    Q_OBJECT

public:
    explicit MBCard(const QMarginsF &padding = QMarginsF(), QWidget *parent = nullptr);

    QWidget *contentView() const { return m_contentView; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QMarginsF m_padding;
    QWidget *m_contentView;
};

#pragma once

#include <QWidget>

// A filler for an area without content yet: the page background with one grey caption centred.
class MBPlaceholderView : public QWidget
{
    Q_OBJECT

public:
    explicit MBPlaceholderView(const QString &text, QWidget *parent = nullptr);

    QString text() const { return m_text; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

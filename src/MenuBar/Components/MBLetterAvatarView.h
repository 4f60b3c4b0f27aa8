#pragma once

#include <QWidget>

// A pale green rounded square of a fixed side showing one short text in bold green, centred and cut
// at the edges.
class MBLetterAvatarView : public QWidget
{
    Q_OBJECT

public:
    explicit MBLetterAvatarView(qreal size, QWidget *parent = nullptr);

    QString letter() const { return m_letter; }
    void setLetter(const QString &letter);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_size;
    QString m_letter;
};

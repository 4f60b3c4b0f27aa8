#pragma once

#include <QLabel>

// A one-line plain-text label that ends its text with an ellipsis when it does not fit.
class MBElidedLabel : public QLabel
{
    Q_OBJECT

public:
    MBElidedLabel(const QFont &font, const QColor &color, QWidget *parent = nullptr);

    QString fullText() const { return m_fullText; }
    void setFullText(const QString &text);
    qreal naturalWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_fullText;
};

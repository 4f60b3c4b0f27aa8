#pragma once

#include "MBHoverButton.h"

// A small rounded teal call-to-action strip: a white symbol and a white title, darker under the
// pointer.
class MBBannerView : public MBHoverButton
{
    Q_OBJECT

public:
    MBBannerView(const QString &title, const QString &symbolName, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QColor currentFill() const;
    QRectF titleRect() const;
    QRectF iconRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbolName;
};

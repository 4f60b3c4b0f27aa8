#pragma once

#include "MBHoverButton.h"

// A text-only push button that reads like a link: coloured text that changes under the pointer.
class MBLinkButton : public MBHoverButton
{
    Q_OBJECT

public:
    explicit MBLinkButton(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    // The dashboard's look, for good.
    void applyHomeStyle();

    QFont titleFont() const;
    QColor titleColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_homeStyle = false;
};

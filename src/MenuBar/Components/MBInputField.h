#pragma once

#include "MBLineField.h"

// The login form's one-line input: a grey symbol in a 38-point column, then a white bordered box
// holding a frameless editor. Plain or secure (password), chosen at creation.
class MBInputField : public MBLineField
{
    Q_OBJECT

public:
    explicit MBInputField(bool secure, const QString &symbolName, QWidget *parent = nullptr);

    std::function<void(const QString &)> onTextChange;

    bool isSecure() const;
    QColor borderColor() const;

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The white bordered box right of the symbol's column.
    QRectF boxRect() const;

    QString m_symbolName;
};

#pragma once

#include <QColor>
#include <QWidget>

// A symbol image in a tint that stands on its own for assistive technology: a graphic named by its
// description (the accessible name). It takes no input; the pointer passes through to what lies
// below.
class MBSymbolView : public QWidget
{
    Q_OBJECT

public:
    MBSymbolView(const QString &symbolName, const QColor &tint, const QString &description, QWidget *parent = nullptr);

    QString symbolName() const { return m_symbolName; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbolName;
    QColor m_tint;
};

#pragma once

#include <QIcon>
#include <QStringList>
#include <QWidget>

#include <functional>

class QComboBox;

// The login form's choice row: a grey symbol, then a white bordered box holding a frameless pop-up
// list of titles and a small grey chevron at its right end. Reports the index the user picks. The
// list takes the focus by Tab; the kit's focus ring then goes round the box, and Space or Return
// opens the list.
class MBPopupRow : public QWidget
{
    Q_OBJECT

public:
    MBPopupRow(const QString &symbolName, const QStringList &titles, QWidget *parent = nullptr);

    std::function<void(int)> onSelect;

    int selectedIndex() const;
    // Never reports; -1 clears the selection.
    void setSelectedIndex(int index);
    QString selectedTitle() const;
    void setTitles(const QStringList &titles, int selectedIndex = 0);
    // One image per item by position (16 x 12); items past the list get none.
    void setItemImages(const QList<QIcon> &images);

    QComboBox *popup() const { return m_popup; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void addTitles(const QStringList &titles);
    QRectF boxRect() const;

    QString m_symbolName;
    QComboBox *m_popup;
};

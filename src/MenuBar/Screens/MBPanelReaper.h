#pragma once

#include <QObject>

class QWidget;

// Deletes a panel once its dismissal has taken it out of the view it covered: the panel leaves
// its host at the end of its fade and is never shown again.
class MBPanelReaper : public QObject
{
public:
    static void watch(QWidget *panel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

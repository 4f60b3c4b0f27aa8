#pragma once

#include "MBLayerLook.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QWidget;

// Paints a widget's drop shadow on its parent, just after the parent's own painting and beneath the
// widget, since a widget cannot paint beyond its own bounds. The look is asked for at every paint.
// All casters of one parent paint through one shadow layer of that parent.
class MBShadowCaster : public QObject
{
    Q_OBJECT

public:
    MBShadowCaster(QWidget *caster, std::function<MBLayerLook()> look);
    ~MBShadowCaster() override;

    // Repaints the parent where the shadow was and is.
    void refresh();
    // Paints the shadow (when the caster is shown) on the parent's painter.
    void paint(QPainter &painter);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect shadowRect() const;
    void join();
    void leave();

    QWidget *m_caster;
    std::function<MBLayerLook()> m_look;
    QPointer<QWidget> m_parent;
    QPointer<QObject> m_layer;
    QRect m_painted;
};

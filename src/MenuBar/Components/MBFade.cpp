/*
 * Fades a widget by pairing a fresh opacity effect with an animation that deletes itself, and
 * reads the current opacity back from that effect.
 */
#include "MBFade.h"

#include "MBTimingCurves.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

namespace MBFade {

void run(QWidget *widget, qreal from, qreal to, int ms, std::function<void()> done)
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(from);
    // Installing an effect deletes the one before it, which also cuts the earlier fade's value
    // updates, as that effect was their receiver. The earlier animation still runs out and calls
    // its own completion.
    widget->setGraphicsEffect(effect);
    auto *animation = new QVariantAnimation(widget);
    animation->setDuration(ms);
    animation->setEasingCurve(MBDefaultTiming());
    animation->setStartValue(from);
    animation->setEndValue(to);
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
        [effect](const QVariant &value) { effect->setOpacity(value.toReal()); });
    // A fade that ends below 1 keeps its effect, since removing it would show the widget at full
    // opacity again. The captured effect may be deleted by now, so it is only compared here.
    QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, effect, to, done = std::move(done)] {
        // A later fade may have replaced this one's effect.
        if (widget->graphicsEffect() == effect && to >= 1)
            widget->setGraphicsEffect(nullptr);
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

qreal opacity(const QWidget *widget)
{
    const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

} // namespace MBFade

#pragma once

#include "Timing.h"

#include <QWidget>

// The popover's short message: a translucent rounded box with a success or error symbol and white
// text, centred in a host, fading in and out by itself. At most one shows in a host at a time.
class MBToast : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { success, error };
    static QString symbolName(Kind kind);
    static QColor tint(Kind kind);

    // Replaces any toast of the host at once and shows this one for `seconds` (scaled by Timing).
    static void show(const QString &text, Kind kind, QWidget *host,
        double seconds = Timing::kToastDuration.count() / 1000.0);

    QString text() const { return m_text; }
    Kind kind() const { return m_kind; }
    // The box's size for a text: as wide as the text plus 50, at most 320, and as high as the text
    // plus 20; text wraps at 270, inside a word that is wider than that.
    static QSizeF boxSize(const QString &text);
    QRectF textRect() const;
    QRectF iconRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MBToast(const QString &text, Kind kind, QWidget *host);
    void place();
    void dismiss();

    QString m_text;
    Kind m_kind;
};

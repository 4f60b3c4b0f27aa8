#include "MBSnapshotExporter.h"

#include "Logger.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QTemporaryFile>
#include <QWidget>

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace {

// A number as the rectangle's text form writes it: shortest digits, always with a fraction.
QString decimal(qreal value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString rectText(const QRectF &rect)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(decimal(rect.x()), decimal(rect.y()), decimal(rect.width()), decimal(rect.height()));
}

// The last component of the URL's path; empty when it names no file.
QString exportName(const QUrl &to)
{
    QString path = to.isLocalFile() ? to.toLocalFile() : to.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

void fail(const QString &reason)
{
    VLOG(QStringLiteral("[MenuBar] 快照导出失败：") + reason);
}

// Writes the bytes to a new file beside `target` and renames it over `target`: whatever stands
// at that name (a link included) is replaced, never written through.
bool replaceFile(const QString &target, const QByteArray &bytes, QString *error)
{
    QTemporaryFile file(target + QStringLiteral(".XXXXXX"));
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

} // namespace

bool MBSnapshotExporter::write(QWidget *view, qreal scale, const QUrl &to)
{
    view->ensurePolished();
    if (view->layout())
        view->layout()->activate();
    const QRectF bounds = view->rect();
    if (bounds.width() <= 0 || bounds.height() <= 0) {
        fail(QStringLiteral("视图尺寸为零 ") + rectText(bounds));
        return false;
    }
    const QSize pixels(int(std::lround(bounds.width() * scale)), int(std::lround(bounds.height() * scale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        fail(QStringLiteral("无法创建位图缓冲"));
        return false;
    }
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    view->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);

    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty()) {
        fail(QStringLiteral("PNG 编码失败"));
        return false;
    }
    const QString name = exportName(to);
    if (name.isEmpty()) {
        // The bare temporary folder is no file to write.
        fail(qt_error_string(EISDIR));
        return false;
    }
    const QString target = QDir(QDir::tempPath()).filePath(name);
    QString error;
    if (!replaceFile(target, png, &error)) {
        fail(error);
        return false;
    }
    VLOG(QStringLiteral("[MenuBar] 快照已导出 %1x%2px → %3").arg(pixels.width()).arg(pixels.height()).arg(target));
    return true;
}

// Writes a picture of the whole screen of the display it runs on, every monitor of it, to the PNG
// file given as its argument. Exits 0 when the file was written.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (arguments.size() != 2 || !screen)
        return 2;
    // Measured from the primary monitor's corner.
    const QRect all = screen->virtualGeometry();
    const QPoint offset = all.topLeft() - screen->geometry().topLeft();
    const QPixmap picture = screen->grabWindow(0, offset.x(), offset.y(), all.width(), all.height());
    return picture.save(arguments.at(1), "PNG") ? 0 : 1;
}

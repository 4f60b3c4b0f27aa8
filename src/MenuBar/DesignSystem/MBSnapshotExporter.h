#pragma once

#include <QUrl>
#include <QtGlobal>

class QWidget;

// Renders a view into a PNG file in the temporary folder.
class MBSnapshotExporter
{
public:
    MBSnapshotExporter() = delete;

    // Lays the view out and renders it at `scale` pixels per point into the temporary folder under
    // the last path component of `to`. True when the file was written; every failure is logged.
    static bool write(QWidget *view, qreal scale, const QUrl &to);
};

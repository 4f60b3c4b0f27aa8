/*
 * Copying always reports success and leaves the system clipboard as it was.
 */
#include "MBPreviewDesktop.h"

#include <QCoreApplication>

bool MBPreviewDesktop::setClipboardText(const QString &text)
{
    m_clipboard = text;
    return true;
}

void MBPreviewDesktop::terminate()
{
    QCoreApplication::quit();
}

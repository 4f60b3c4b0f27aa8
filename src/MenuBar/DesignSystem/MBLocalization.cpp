#include "MBLocalization.h"

QString MBS(const QString &key, const QString &defaultText)
{
    return defaultText.isEmpty() ? key : defaultText;
}

#pragma once

#include "MBProfile.h"
#include "MenuBar/State/MBNotice.h"

#include <QList>

// The account figures and the server notices, with the number of notices left unread beyond the
// most that are read.
struct MBAccountSnapshot
{
    MBProfile profile;
    QList<MBNoticeItem> notices;
    qsizetype droppedNotices = 0;

    bool operator==(const MBAccountSnapshot &) const = default;
};

#pragma once

#include "MBProfile.h"
#include "MenuBar/State/MBNotice.h"

#include <QList>

// The account figures and the server notices.
struct MBAccountSnapshot
{
    MBProfile profile;
    QList<MBNoticeItem> notices;

    bool operator==(const MBAccountSnapshot &) const = default;
};

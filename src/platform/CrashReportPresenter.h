#pragma once

#include <QString>
#include <QUrl>

// What the crash reporter asks the user about the crash log of an earlier run.
struct CrashReportOffer
{
    QString logText;
    bool collectEmail = true;
    QUrl privacyPolicyURL;
};

struct CrashReportAnswer
{
    bool send = false;
    QString email;
    bool alwaysSend = false;
};

// Shows the crash-report offer modally. Tests install a presenter of their own that answers.
class CrashReportPresenter
{
public:
    virtual ~CrashReportPresenter() = default;

    virtual CrashReportAnswer present(const CrashReportOffer &offer) = 0;

    // The presenter in use: the one installed, else the process default (a dialog, or with
    // VERDANE_AUTO_ANSWER_ALERTS=1 an immediate decline).
    static CrashReportPresenter &current();
    // Installs a presenter; nullptr restores the default. The caller keeps ownership.
    static void setCurrent(CrashReportPresenter *presenter);
};

#pragma once

#include <QString>
#include <QUrl>

// The server addresses are build settings; each can be overridden at run time by the
// environment variable "VERDANE_" + its name (for example VERDANE_API_URL_CHINA_MAINLAND).
namespace ServerAddresses {

enum class Name {
    ApiUrlChinaMainland,
    ApiUrlInternational,
    ApiUrlLocal,
    ShareSiteUrl, // the China-mainland share site
    ShareSiteUrlInternational,
    StorePageUrl, // the browser extension's page in the web store, where users rate it
    SiteUrl,
    UpdateUrlChinaMainland,
    UpdateUrlInternational,
    UpdateUrlLocal,
    CrashReportUrl,
    PrivacyPolicyUrl,
};

// "API_URL_CHINA_MAINLAND" ...
QString settingName(Name name);
QString value(Name name);
QUrl url(Name name);

} // namespace ServerAddresses

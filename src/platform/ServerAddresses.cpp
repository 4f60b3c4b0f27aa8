/*
 * Resolves server addresses from a table that ties each name to a setting and a compiled-in
 * default. A lookup finds the row, then a non-empty environment variable takes precedence over the
 * default. The environment is read on each call, so no result is cached here.
 */
#include "ServerAddresses.h"

#include "BuildConfig.h"

#include <QtGlobal>

namespace {

struct Entry
{
    ServerAddresses::Name name;
    const char *setting;
    const char *buildDefault;
};

// Each Name needs its row here, since the lookup has no fallback. The setting is stored without
// the "VERDANE_" prefix, which value() adds.
constexpr Entry kTable[] = {
    {ServerAddresses::Name::ApiUrlChinaMainland, "API_URL_CHINA_MAINLAND", VERDANE_DEFAULT_API_URL_CHINA_MAINLAND},
    {ServerAddresses::Name::ApiUrlInternational, "API_URL_INTERNATIONAL", VERDANE_DEFAULT_API_URL_INTERNATIONAL},
    {ServerAddresses::Name::ApiUrlLocal, "API_URL_LOCAL", VERDANE_DEFAULT_API_URL_LOCAL},
    {ServerAddresses::Name::ShareSiteUrl, "SHARE_SITE_URL", VERDANE_DEFAULT_SHARE_SITE_URL},
    {ServerAddresses::Name::ShareSiteUrlInternational, "SHARE_SITE_URL_INTERNATIONAL",
        VERDANE_DEFAULT_SHARE_SITE_URL_INTERNATIONAL},
    {ServerAddresses::Name::StorePageUrl, "STORE_PAGE_URL", VERDANE_DEFAULT_STORE_PAGE_URL},
    {ServerAddresses::Name::SiteUrl, "SITE_URL", VERDANE_DEFAULT_SITE_URL},
    {ServerAddresses::Name::UpdateUrlChinaMainland, "UPDATE_URL_CHINA_MAINLAND", VERDANE_DEFAULT_UPDATE_URL_CHINA_MAINLAND},
    {ServerAddresses::Name::UpdateUrlInternational, "UPDATE_URL_INTERNATIONAL", VERDANE_DEFAULT_UPDATE_URL_INTERNATIONAL},
    {ServerAddresses::Name::UpdateUrlLocal, "UPDATE_URL_LOCAL", VERDANE_DEFAULT_UPDATE_URL_LOCAL},
    {ServerAddresses::Name::CrashReportUrl, "CRASH_REPORT_URL", VERDANE_DEFAULT_CRASH_REPORT_URL},
    {ServerAddresses::Name::PrivacyPolicyUrl, "PRIVACY_POLICY_URL", VERDANE_DEFAULT_PRIVACY_POLICY_URL},
};

const Entry &entry(ServerAddresses::Name name)
{
    for (const Entry &item : kTable) {
        if (item.name == name)
            return item;
    }
    // Reaching this point is undefined behaviour, not an error return, so a new Name and its row
    // must be added together.
    Q_UNREACHABLE();
}

} // namespace

namespace ServerAddresses {

QString settingName(Name name)
{
    return QString::fromLatin1(entry(name).setting);
}

QString value(Name name)
{
    const Entry &item = entry(name);
    // For ApiUrlLocal this reads VERDANE_API_URL_LOCAL. An unset variable and an empty one look
    // the same here, so setting it empty selects the default and does not blank the address.
    const QString override = qEnvironmentVariable((QByteArrayLiteral("VERDANE_") + item.setting).constData());
    return override.isEmpty() ? QString::fromUtf8(item.buildDefault) : override;
}

QUrl url(Name name)
{
    return QUrl(value(name));
}

} // namespace ServerAddresses

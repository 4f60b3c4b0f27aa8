#pragma once

#include "MBAccountSnapshot.h"
#include "MBAuthError.h"
#include "MBAuthSession.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// The account requests of the menu-bar interface. One service is made for one request: an
// operation reads the service only until its request is on its way, so the service may be
// released while the operation runs. Every operation fails with MBAuthError and logs nothing.
class MBAuthService
{
public:
    MBAuthService(QString baseURL, std::optional<QString> identify, QString language = defaultLanguage(),
                  QString version = defaultVersion());

    const QString &baseURL() const { return m_baseURL; }
    const QString &language() const { return m_language; }
    const QString &version() const { return m_version; }
    const std::optional<QString> &identify() const { return m_identify; }

    QCoro::Task<MBAuthSession> login(QString username, QString password) const;
    // "register" is a C++ keyword.
    QCoro::Task<MBAuthSession> registerAccount(QString username, QString password) const;
    QCoro::Task<void> requestPasswordReset(QString email) const;
    QCoro::Task<MBAccountSnapshot> fetchAccountSnapshot() const;
    QCoro::Task<void> destroyAccount() const;

    // "zh-Hans" -> "zh-CN", "zh-Hant" -> "zh-TW", every other code unchanged.
    static QString serverLanguageCode(const QString &language);

    // The user text for a server message key and its parameters.
    static QString localizedMessage(const std::optional<QString> &key, const std::optional<QJsonValue> &params);
    // Fills "$1" ... "$n" from an array and "$name$" from a single value, in one pass.
    static QString applyParams(const std::optional<QJsonValue> &params, const QString &text);

    static QString defaultLanguage();
    static QString defaultVersion();

private:
    QCoro::Task<QJsonObject> post(QString code, QJsonObject body) const;
    QCoro::Task<MBAuthSession> sessionRequest(QString code, QString username, QString password) const;
    static MBAuthSession session(const QJsonObject &reply, const QString &fallbackUsername);
    static MBAccountSnapshot snapshot(const QJsonObject &reply);
    static QString fillPlaceholders(const QString &text, const QStringList &positional,
                                    const std::optional<QString> &named);

    QString m_baseURL;
    QString m_language;
    QString m_version;
    std::optional<QString> m_identify;
};

#pragma once

#include <QString>

#include <optional>

// The optional developer credentials file that pre-fills the login forms. It is read only from
// the path in VERDANE_ENV_FILE; the password is never logged or stored anywhere else.
class EnvConfig
{
public:
    EnvConfig() = delete;

    struct Credentials
    {
        QString account;
        QString password;
        bool operator==(const Credentials &) const = default;
    };

    static std::optional<Credentials> loadCredentials();
    static std::optional<Credentials> parse(const QString &text);

private:
    static std::optional<QString> locateEnvFile();
    static QString normalize(const QString &line);
};

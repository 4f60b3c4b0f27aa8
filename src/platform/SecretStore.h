#pragma once

#include <QString>

// A store for secrets outside the settings file.
class SecretStore
{
public:
    enum class Status { Found, NotFound, Unavailable };
    struct ReadResult
    {
        Status status = Status::Unavailable;
        QString value;
    };

    virtual ~SecretStore() = default;
    virtual ReadResult read(const QString &key) = 0;
    // false when the store did not take the secret.
    virtual bool write(const QString &key, const QString &value) = 0;
    // false unless the store confirmed that the secret is gone (or was never there).
    virtual bool remove(const QString &key) = 0;
};

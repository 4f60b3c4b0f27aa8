#pragma once

#include "SecretStore.h"

// The desktop's Secret Service through QtKeychain. Each call waits a short time for an answer and
// reports the store unavailable when none comes.
class KeychainSecretStore : public SecretStore
{
public:
    ReadResult read(const QString &key) override;
    bool write(const QString &key, const QString &value) override;
    bool remove(const QString &key) override;
};

#pragma once

#include <QString>

#include <memory>
#include <optional>

class SecretStore;
class UserDefaults;

// Keeps the session token ("global_identify") in the secret store when it answers, otherwise in
// the settings file (0600). The token is never logged: a token loaded or saved is masked in any
// outside text the log is given.
class SessionTokenStore
{
public:
    SessionTokenStore(UserDefaults &defaults, std::unique_ptr<SecretStore> secrets);
    ~SessionTokenStore();

    static SessionTokenStore &shared();
    static const QString kKey; // "global_identify"

    // A token travels as a raw header value: only non-empty printable ASCII can be one. Anything
    // else (a line break, another control character, non-ASCII text) is no session.
    static bool isWellFormed(const QString &token);

    // Empty when no token is saved, when the saved one is not well formed, and after a logout whose
    // removal the secret store did not confirm.
    QString load();
    void save(const QString &token);
    enum class Clearing {
        // No store holds the token any more.
        everywhere,
        // The secret store did not confirm the removal: the settings file keeps an empty token,
        // which outranks the secret store's copy, so the next start is logged out.
        outrankedInSettings,
        // The settings file could not be written: the next start would resume the session. The
        // removal stays in memory and reaches the file with its next successful write.
        notSaved,
    };
    Clearing clear();

private:
    QString stored();

    UserDefaults &m_defaults;
    std::unique_ptr<SecretStore> m_secrets;
    // While the settings keep their changes in memory, so does the token: the last one saved
    // (none when cleared) once any was saved or cleared.
    std::optional<QString> m_memoryToken;
    bool m_hasMemoryToken = false;
};

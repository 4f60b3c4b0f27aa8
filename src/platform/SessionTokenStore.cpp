/*
 * Looks up, saves and clears one session token held in memory, in the settings or in a secret
 * store. Reading goes by precedence: the memory state, then an empty settings entry meaning logged
 * out, then the secret store, then a token in the settings. Saving and clearing choose their place
 * by whether the settings keep changes in memory and whether the secret store confirms.
 */
#include "SessionTokenStore.h"

#include "KeychainSecretStore.h"
#include "TokenMasks.h"
#include "UserDefaults.h"

#include <algorithm>

const QString SessionTokenStore::kKey = QStringLiteral("global_identify");

SessionTokenStore::SessionTokenStore(UserDefaults &defaults, std::unique_ptr<SecretStore> secrets)
    : m_defaults(defaults)
    , m_secrets(std::move(secrets))
{
}

SessionTokenStore::~SessionTokenStore() = default;

SessionTokenStore &SessionTokenStore::shared()
{
    static SessionTokenStore store(UserDefaults::standard(), std::make_unique<KeychainSecretStore>());
    return store;
}

bool SessionTokenStore::isWellFormed(const QString &token)
{
    // Accepts 0x20 to 0x7e, so a space passes while DEL (0x7f) does not.
    return !token.isEmpty()
        && std::all_of(token.cbegin(), token.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

QString SessionTokenStore::load()
{
    const QString token = stored();
    TokenMasks::add(token);
    return token;
}

QString SessionTokenStore::stored()
{
    // Once the flag is set, neither store is consulted; no value then means logged out, not "look
    // further".
    if (m_hasMemoryToken)
        return m_memoryToken.value_or(QString());
    // An empty token in the settings file is a logout the secret store may not have carried out.
    const std::optional<QString> saved = m_defaults.string(kKey);
    if (saved && saved->isEmpty())
        return QString();
    const SecretStore::ReadResult secret = m_secrets->read(kKey);
    // A malformed secret ends the search with no session; only a missing, unreadable or empty one
    // falls through to the settings.
    if (secret.status == SecretStore::Status::Found && !secret.value.isEmpty())
        return isWellFormed(secret.value) ? secret.value : QString();
    return saved && isWellFormed(*saved) ? *saved : QString();
}

void SessionTokenStore::save(const QString &token)
{
    if (token.isEmpty()) {
        clear();
        return;
    }
    TokenMasks::add(token);
    if (m_defaults.keepsChangesInMemory()) {
        m_hasMemoryToken = true;
        m_memoryToken = token;
        return;
    }
    // Removing the settings entry also removes an empty logout marker, which would otherwise hide
    // the new token.
    if (m_secrets->write(kKey, token))
        m_defaults.remove(kKey);
    else
        m_defaults.setString(kKey, token);
}

SessionTokenStore::Clearing SessionTokenStore::clear()
{
    if (m_defaults.keepsChangesInMemory()) {
        m_hasMemoryToken = true;
        m_memoryToken.reset();
        return Clearing::everywhere;
    }
    if (m_secrets->remove(kKey)) {
        if (!m_defaults.contains(kKey))
            return Clearing::everywhere;
        m_defaults.remove(kKey);
        return m_defaults.synchronize() ? Clearing::everywhere : Clearing::notSaved;
    }
    // The entry must stay present but empty: without it, stored() would go on to the secret
    // store's copy.
    m_defaults.setString(kKey, QString());
    return m_defaults.synchronize() ? Clearing::outrankedInSettings : Clearing::notSaved;
}

#pragma once

#include "platform/LockedFile.h"

#include <QString>
#include <QUrl>

#include <optional>

// Unsent edits: one comparison, the file's payload digest against the fingerprint last synced for
// the account, made wherever the sync settles (an answered check, whatever it decided; the network
// or push channel back; a start; a login to the same account), which arms the upload when they
// differ. Running out of retries is a pause, not an end, and a check that got no answer settles
// nothing and changes no stored value. Every step of an upload or download notes the login it
// started under and writes neither file nor settings once that login has ended. A logout keeps the
// account's unsent edits for its next login; another account never sees them.
class UnsentEdits
{
public:
    // The login a step of an upload or download started under. Any thread.
    class Login
    {
    public:
        static Login current();
        bool hasEnded() const;

    private:
        explicit Login(quint64 serial)
            : m_serial(serial)
        { }
        quint64 m_serial;
    };
    // A login began or ended: every step noted before belongs to a login that has ended.
    static void loginChanged();

    // The payload fingerprint of the file; none when no payload can be built of it. A version of
    // the file whose fingerprint is known is not read again. Any thread.
    static std::optional<QString> fingerprintOf(const QUrl &file);
    // The payload built of this version of the file has this fingerprint. Any thread.
    static void noteFingerprint(const QString &path, const LockedFile::Version &version, const QString &fingerprint);
    // Whether a file with this payload fingerprint (none: no payload could be built) holds edits
    // the server lacks: it is not the one last synced. A machine that never synced holds none.
    static bool differ(const std::optional<QString> &fingerprint);

    // What a logout kept of an account: its sync state, the file it is of, that file's payload
    // fingerprint as the logout left it (none until the logout has read it) and the server.
    struct Kept
    {
        QUrl file;
        std::optional<QString> fileFingerprint;
        QString server;
    };
    // At a logout, before the sync state goes: the account (a key that never holds the token)
    // keeps it, with the bar last synced.
    static void keepFor(const QString &account, const QUrl &file, const QString &server);
    static void noteKeptFileFor(const QString &account, const QString &fingerprint);
    static std::optional<Kept> keptFor(const QString &account);
    // The kept state is the sync state again, and no longer kept.
    static void takeBackFor(const QString &account);
    static void dropFor(const QString &account);
};

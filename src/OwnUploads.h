#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The trees of this machine's own uploads, kept in the settings beside the payload fingerprint so
// that a server version holding one is known as this machine's own, after a restart too: the tree
// the server last took, and one sent whose answer never came. A tree is named by its digest.
class OwnUploads
{
public:
    struct Sent
    {
        QString fingerprint; // of the payload
        QString treeDigest;
    };

    static std::optional<QString> accepted();
    static std::optional<Sent> unanswered();

    // Before a payload goes out: until an answer or a check settles it, a version holding its tree
    // is this machine's own.
    static void sending(const Sent &sent);
    // The server took the tree, or was found holding it.
    static void accept(const QString &treeDigest);
    // The server refused the payload sent, or did not hold it when asked.
    static void forgetUnanswered();
    // A version of another machine's was merged, or the sync baselines go: no later version is
    // this machine's own until it uploads again.
    static void forget();
    // The settings keys it keeps them under.
    static QStringList settingsKeys();
};

/*
 * Holds no state of its own: each call goes straight to three string settings. sending() fills the
 * unanswered pair, accept() or forgetUnanswered() empties it, and the accepted digest stays until
 * another accept() replaces it or forget() removes it.
 */
#include "OwnUploads.h"

#include "platform/UserDefaults.h"

namespace {

const QString kAcceptedKey = QStringLiteral("lastAcceptedTreeMD5");
const QString kUnansweredKey = QStringLiteral("unansweredUploadMD5");
const QString kUnansweredTreeKey = QStringLiteral("unansweredUploadTreeMD5");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

} // namespace

std::optional<QString> OwnUploads::accepted()
{
    return defaults().string(kAcceptedKey);
}

std::optional<OwnUploads::Sent> OwnUploads::unanswered()
{
    const std::optional<QString> fingerprint = defaults().string(kUnansweredKey);
    const std::optional<QString> tree = defaults().string(kUnansweredTreeKey);
    // The two halves are separate settings, so a pair with one of them absent counts as none.
    if (!fingerprint || !tree)
        return std::nullopt;
    return Sent { *fingerprint, *tree };
}

void OwnUploads::sending(const Sent &sent)
{
    defaults().setString(kUnansweredKey, sent.fingerprint);
    defaults().setString(kUnansweredTreeKey, sent.treeDigest);
}

void OwnUploads::accept(const QString &treeDigest)
{
    // Stored before the pair is removed, so a tree just sent stays on record between the two
    // steps.
    defaults().setString(kAcceptedKey, treeDigest);
    forgetUnanswered();
}

void OwnUploads::forgetUnanswered()
{
    defaults().remove(kUnansweredKey);
    defaults().remove(kUnansweredTreeKey);
}

void OwnUploads::forget()
{
    defaults().remove(kAcceptedKey);
    forgetUnanswered();
}

QStringList OwnUploads::settingsKeys()
{
    return { kAcceptedKey, kUnansweredKey, kUnansweredTreeKey };
}

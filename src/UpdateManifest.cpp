/*
 * Turns manifest bytes into a filled struct or throws. Parsing comes first, then the top-level
 * shape, then the fields one by one, so the error names the first problem met. Both helpers report
 * through one exception type, told apart by message.
 */
#include "UpdateManifest.h"

#include "platform/DomainError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw DomainError(QString::fromLatin1(UpdateManifest::kDomain), -1, message);
}

// Checks presence and type only: an empty string passes.
QString requiredString(const QJsonObject &object, const QString &key)
{
    const auto value = object.constFind(key);
    if (value == object.constEnd())
        fail(QStringLiteral("keyNotFound \"%1\"").arg(key));
    if (!value->isString())
        fail(QStringLiteral("typeMismatch \"%1\": expected a string").arg(key));
    return value->toString();
}

} // namespace

UpdateManifest UpdateManifest::decode(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        fail(QStringLiteral("dataCorrupted: ") + parseError.errorString());
    // Valid JSON such as [] parses without error and is stopped here.
    if (!document.isObject())
        fail(QStringLiteral("typeMismatch: expected a JSON object"));
    const QJsonObject object = document.object();

    UpdateManifest manifest;
    manifest.version = requiredString(object, QStringLiteral("version"));
    manifest.url = requiredString(object, QStringLiteral("url"));
    manifest.sha256 = requiredString(object, QStringLiteral("sha256"));
    // value() gives Undefined for a missing key, so absent and null both leave notes unset, while
    // 5 throws.
    const QJsonValue notes = object.value(QStringLiteral("notes"));
    if (notes.isString())
        manifest.notes = notes.toString();
    else if (!notes.isNull() && !notes.isUndefined())
        fail(QStringLiteral("typeMismatch \"notes\": expected a string or null"));
    // Unlike notes, a wrong type does not throw: 5 leaves signature unset, just as a missing key
    // does.
    const QJsonValue signature = object.value(QStringLiteral("signature"));
    if (signature.isString())
        manifest.signature = signature.toString();
    return manifest;
}

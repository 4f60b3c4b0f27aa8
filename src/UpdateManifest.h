#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The release that the update manifest announces.
struct UpdateManifest
{
    QString version;
    QString url;
    QString sha256;
    std::optional<QString> notes;
    // Base64 Ed25519 signature of the archive's bytes; the installation refuses an archive without
    // a good one.
    std::optional<QString> signature;

    // Reads one JSON object: "version", "url" and "sha256" must be strings, "notes" a string or
    // null when present; other keys are ignored ("signature" is read when it is a string). Throws
    // DomainError (domain kDomain) saying what does not fit.
    static UpdateManifest decode(const QByteArray &json);

    static constexpr auto kDomain = "UpdateManifest";
};

#pragma once

#include <QByteArray>
#include <QString>

// The signature of an application bundle: "_CodeSignature/manifest" lists every item of the bundle
// (its kind, mode, SHA-256 or link target, and path) and "_CodeSignature/signature" is the
// Ed25519 signature of that list's bytes. A bundle verifies when the signature is good under the
// key and the list equals the bundle as it is, nothing missing, changed or added.
namespace CodeSignature {

inline constexpr auto kDomain = "CodeSignature";
inline constexpr auto kFolder = "_CodeSignature";
inline constexpr auto kManifestFile = "manifest";
inline constexpr auto kSignatureFile = "signature";

// The item list of the bundle as it is on disk, "_CodeSignature" left out: one line per file,
// folder and link, sorted by path. Throws DomainError when an item cannot be read, is of another
// kind or is a link that leads out of the bundle.
QByteArray manifest(const QString &bundlePath);

// Whether `signature` is a good Ed25519 signature of `data` under the raw 32-byte `publicKey`.
bool verifyEd25519(const QByteArray &data, const QByteArray &signature, const QByteArray &publicKey);

// Checks the bundle against its signature under `publicKey`. Throws DomainError saying what failed.
void verifyBundle(const QString &bundlePath, const QByteArray &publicKey);

// The update signing key the application was built with (raw bytes); empty when none was set.
QByteArray builtInPublicKey();

} // namespace CodeSignature

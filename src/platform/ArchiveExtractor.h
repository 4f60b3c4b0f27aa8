#pragma once

#include <QString>

// Unpacks ZIP and tar archives with libarchive, refusing anything that could write outside the
// destination: entries with "..", absolute names, writes through a link, links that lead out of
// the destination, hard links and special files. Modes are kept (without set-id bits); owners are
// not.
namespace ArchiveExtractor {

// Extracts every entry of the archive into `destination`, an existing folder. Throws DomainError
// (domain kDomain) on the first refused entry or failed read or write; what was written before
// stays.
void extract(const QString &archivePath, const QString &destination);

inline constexpr auto kDomain = "ArchiveExtractor";

} // namespace ArchiveExtractor

#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <optional>

// Reads the JSON the server sends. Unlike a plain parse it refuses text holding an unpaired
// surrogate escape ("\ud800"), which would later be written into files other readers refuse, and
// it reads a number a double cannot hold ("1e400", "1e-400") as null, so a value under a key that nobody
// reads never fails the whole document; a reader that expects something there still fails. A
// byte-order mark at the start of a string stays part of its text (Qt's reader alone drops it).
namespace ServerJson {

QJsonDocument parse(const QByteArray &bytes, QJsonParseError *error = nullptr);

// A reply read as parse() reads it, the string under `key` in its object taken out as UTF-8: the
// document holds "" there. A large string never exists as UTF-16 on the way, which would take its
// size several times over. `taken` is none when the key holds no string, and on an error.
struct Split
{
    QJsonDocument document;
    std::optional<QByteArray> taken;
};
Split parseTaking(const QByteArray &bytes, QLatin1StringView key, QJsonParseError *error = nullptr);

} // namespace ServerJson

/*
 * Reads an account and a password from the text file named by an environment variable.
 * loadCredentials() locates the file, decodes it and hands the text to parse(), which takes the
 * first two usable lines. Any failure on the way gives nullopt, so callers cannot tell a missing
 * file from an incomplete one.
 */
#include "EnvConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

std::optional<QString> EnvConfig::locateEnvFile()
{
    const QString path = qEnvironmentVariable("VERDANE_ENV_FILE");
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || info.isDir())
        return std::nullopt;
    return path;
}

std::optional<EnvConfig::Credentials> EnvConfig::loadCredentials()
{
    const auto path = locateEnvFile();
    if (!path)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(file.readAll());
    // One invalid UTF-8 sequence rejects the whole file, so replacement characters cannot end up
    // in a password.
    if (decoder.hasError())
        return std::nullopt;
    return parse(text);
}

std::optional<EnvConfig::Credentials> EnvConfig::parse(const QString &text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    QStringList values;
    for (const QString &line : text.split(lineBreaks, Qt::SkipEmptyParts)) {
        const QString value = normalize(line);
        if (value.isEmpty() || value.startsWith(QLatin1Char('#')))
            continue;
        // Position alone decides the meaning: the first value is the account, the second the
        // password, and later lines are not looked at.
        values.append(value);
        if (values.size() == 2)
            return Credentials{values[0], values[1]};
    }
    return std::nullopt;
}

QString EnvConfig::normalize(const QString &line)
{
    QString value = line.trimmed();
    // A lone quote mark both starts and ends its line; the length check keeps it from being cut as
    // a pair.
    const bool quoted = value.size() >= 2
        && ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            || (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\''))));
    if (quoted)
        value = value.mid(1, value.size() - 2);
    return value.trimmed();
}

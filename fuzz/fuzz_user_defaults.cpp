// Whatever the settings file holds, loading it must start the settings (empty when the file is
// unusable), and what a save writes must load again.

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The run log goes into the temporary folder, never into the user's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder().path()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = folder().filePath(QStringLiteral("com.quelna.Verdane.plist"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    UserDefaults defaults(path);
    defaults.setBool(QStringLiteral("fuzzed"), true);
    if (!defaults.synchronize())
        std::abort();
    UserDefaults reloaded(path);
    if (!reloaded.boolean(QStringLiteral("fuzzed")))
        std::abort();
    return 0;
}

#include "UserDefaults.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "DomainError.h"
#include "LockedFile.h"
#include "Logger.h"
#include "PlistCodec.h"
#include "RegularFile.h"

#include <QFileInfo>

#include <cerrno>

UserDefaults::UserDefaults(QString path)
    : m_path(std::move(path))
{
    load();
}

UserDefaults &UserDefaults::standard()
{
    static UserDefaults defaults(standardPath());
    return defaults;
}

QString UserDefaults::standardPath()
{
    return AppPaths::configDir() + QStringLiteral("/com.quelna.Verdane.plist");
}

// Only a regular file at the path is read, or the one a link there stands for (FollowedLink); anything
// else there counts as a file that could not be read.
void UserDefaults::load()
{
    QString problem;
    try {
        const PlistValue root = PlistCodec::read(RegularFile::readAll(m_path, LockedFile::maxSize()));
        if (const PlistDict *dict = root.dict()) {
            m_values = *dict;
            return;
        }
        problem = QStringLiteral("root is not a dictionary");
    } catch (const DomainError &error) {
        if (error.sysErrno() == ENOENT)
            return;
        // A file this user may not read is no broken file: it stays as it is, and so do its values.
        if (error.sysErrno() == EACCES || error.sysErrno() == EPERM) {
            VLOG(QStringLiteral("UserDefaults: 无法读取设置文件 %1: %2，文件保持不变，本次运行的设置只保留在内存中")
                     .arg(m_path, error.message()));
            m_inMemory = true;
            return;
        }
        problem = error.message();
    }
    VLOG(QStringLiteral("UserDefaults: 无法读取设置文件 %1: %2").arg(m_path, problem));
    m_keepsUnreadableFile = true;
}

// The file that could not be read goes aside before the first save takes its place, so whatever
// it still holds (the login, the grant, the baselines) can be recovered from it.
bool UserDefaults::setAsideUnreadableFile()
{
    if (!m_keepsUnreadableFile)
        return true;
    try {
        VLOG(QStringLiteral("UserDefaults: 无法读取的设置文件已移至 %1").arg(AtomicFile::setAside(m_path)));
    } catch (const DomainError &error) {
        // Nothing is saved over it then; a file gone meanwhile has nothing left to keep.
        if (error.sysErrno() != ENOENT) {
            VLOG(QStringLiteral("UserDefaults: 无法移走无法读取的设置文件，暂不保存: %1").arg(error.message()));
            return false;
        }
    }
    m_keepsUnreadableFile = false;
    return true;
}

bool UserDefaults::save()
{
    if (m_inMemory)
        return true;
    if (!setAsideUnreadableFile())
        return false;
    try {
        AppPaths::ensurePrivateDir(QFileInfo(m_path).absolutePath());
        AtomicFile::save(m_path, PlistCodec::writeXml(PlistValue(m_values)));
        return true;
    } catch (const DomainError &) {
        return false;
    }
}

PlistValue UserDefaults::object(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    return object(key).string();
}

bool UserDefaults::boolean(const QString &key) const
{
    return object(key).boolean().value_or(false);
}

qint64 UserDefaults::integer(const QString &key) const
{
    return object(key).integer().value_or(0);
}

double UserDefaults::real(const QString &key) const
{
    return object(key).real().value_or(0.0);
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    return object(key).data();
}

std::optional<PlistArray> UserDefaults::array(const QString &key) const
{
    const PlistValue value = object(key);
    if (const PlistArray *items = value.array())
        return *items;
    return std::nullopt;
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

void UserDefaults::set(const QString &key, PlistValue value)
{
    if (value.isAbsent()) {
        remove(key);
        return;
    }
    std::lock_guard lock(m_mutex);
    if (const PlistValue *current = m_values.find(key); current && *current == value)
        return;
    m_values.insert(key, std::move(value));
    save();
}

void UserDefaults::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    if (m_values.remove(key))
        save();
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    return save();
}

#pragma once

#include "PlistValue.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

// The application's settings: typed values under string keys, kept in an XML property list that
// is rewritten atomically whenever a value changes. A value of another type reads as absent. A
// file that cannot be read is kept as "<file>.corrupt" (".corrupt.2" ...) once a save replaces it;
// one this user may not read is left where it is, and changes stay in memory.
class UserDefaults
{
public:
    explicit UserDefaults(QString path);

    // $XDG_CONFIG_HOME/Verdane/com.quelna.Verdane.plist
    static UserDefaults &standard();
    static QString standardPath();

    PlistValue object(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    // false when absent or not a Boolean.
    bool boolean(const QString &key) const;
    // 0 when absent or not an integer.
    qint64 integer(const QString &key) const;
    double real(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<PlistArray> array(const QString &key) const;
    bool contains(const QString &key) const;

    void set(const QString &key, PlistValue value);
    void setString(const QString &key, const QString &value) { set(key, PlistValue(value)); }
    void setBool(const QString &key, bool value) { set(key, PlistValue(value)); }
    void setInteger(const QString &key, qint64 value) { set(key, PlistValue::fromInt(value)); }
    void remove(const QString &key);

    // Writes the values to disk; false when the file could not be written.
    bool synchronize();
    // From now on changes stay in memory and the file is left as it is (preview and export runs).
    void keepChangesInMemory() { m_inMemory = true; }
    bool keepsChangesInMemory() const { return m_inMemory; }
    const QString &path() const { return m_path; }

private:
    void load();
    bool save();
    bool setAsideUnreadableFile();

    QString m_path;
    mutable std::mutex m_mutex;
    PlistDict m_values;
    // The file at the path could not be read: it is moved aside before the first save.
    bool m_keepsUnreadableFile = false;
    std::atomic<bool> m_inMemory = false;
};

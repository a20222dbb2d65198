/*
 * Passes the secure core's key-value calls on to a UserDefaults object, turning std::string and
 * Bytes into Qt types on the way in and back again on the way out. It keeps no copy of its own, so
 * each call goes straight to the defaults. Reads of text and data check the stored type before
 * they convert it.
 */
#include "support/identity/SecureTransferDefaults.h"

#include "support/UserDefaults.h"

#include <QByteArray>
#include <QMetaType>

namespace vc {

UserDefaultsKeyValueStore::UserDefaultsKeyValueStore(UserDefaults& defaults) : m_defaults(defaults)
{
}

std::optional<std::string> UserDefaultsKeyValueStore::readError() const
{
    // An empty error text stands for no error, so callers can test the optional alone.
    const QString error = m_defaults.readError();
    if (error.isEmpty())
        return std::nullopt;
    return error.toStdString();
}

std::optional<std::string> UserDefaultsKeyValueStore::stringValue(const std::string& key) const
{
    const QVariant value = m_defaults.value(QString::fromStdString(key));
    // QVariant::toString() would turn a number into text, so the type is checked first: a stored 5
    // reads as none, not as "5".
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

bool UserDefaultsKeyValueStore::boolValue(const std::string& key) const
{
    return m_defaults.boolValue(QString::fromStdString(key));
}

std::optional<Bytes> UserDefaultsKeyValueStore::dataValue(const std::string& key) const
{
    const QVariant value = m_defaults.value(QString::fromStdString(key));
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    return Bytes(bytes.begin(), bytes.end());
}

void UserDefaultsKeyValueStore::setString(const std::string& key, const std::string& value)
{
    m_defaults.setValue(QString::fromStdString(key), QString::fromStdString(value));
}

void UserDefaultsKeyValueStore::setBool(const std::string& key, bool value)
{
    m_defaults.setValue(QString::fromStdString(key), value);
}

void UserDefaultsKeyValueStore::setData(const std::string& key, const Bytes& value)
{
    m_defaults.setValue(QString::fromStdString(key),
                        QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size())));
}

void UserDefaultsKeyValueStore::remove(const std::string& key)
{
    m_defaults.remove(QString::fromStdString(key));
}

} // namespace vc

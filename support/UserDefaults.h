#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

class QFileSystemWatcher;

namespace vc {

// Typed settings of one domain, kept as a binary property list in
// "$XDG_CONFIG_HOME/tamsel/<domain>.plist". Both programs may read and write the same domain:
// every write re-reads the file under a lock and replaces it atomically, and a change another
// process makes is noticed through the file system and reported through valueChanged.
// Each program makes one instance per domain and hands it to whoever needs it; an instance
// belongs to the main thread.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    explicit UserDefaults(const QString& domain, QObject* parent = nullptr);
    ~UserDefaults() override;

    QString domain() const;
    QString filePath() const;
    // Where a domain's file is, without reading it.
    static QString filePathOf(const QString& domain);

    // Not stored; answered when a key has no stored value.
    void registerDefaults(const QVariantMap& defaults);
    // The dictionary of a property-list file (a resource path such as ":/UserDefaults.plist"
    // works too); a missing or unreadable file registers nothing and answers false.
    bool registerDefaultsFromFile(const QString& path);

    QVariant value(const QString& key) const;
    // Stored values only, registered defaults do not count.
    bool contains(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    double doubleValue(const QString& key) const;
    bool boolValue(const QString& key) const;
    QString stringValue(const QString& key) const;
    QStringList stringListValue(const QString& key) const;

    // Written through at once. An invalid QVariant removes the key.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Re-reads the file (the other program may have written it).
    void sync();

    // Why the domain's file could not be read or decoded the last time it was read, naming the
    // file; empty while it reads (a missing file reads as an empty domain). Until it reads again,
    // the values are those of the last good read (none when there was none), so a reader that
    // must not mistake a damaged file for a missing value (the device identifier) asks here.
    QString readError() const;

Q_SIGNALS:
    // Local changes, and changes another process made to the file.
    void valueChanged(const QString& key);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void setDomain(const QString& domain);
    void startWatching();
    void change(const QString& key, const QVariant& value);
    void applyStored(const QVariantMap& stored);
    void noteReadError(const QString& error);

    QString m_domain;
    QString m_filePath;
    mutable QMutex m_mutex;
    QVariantMap m_stored;
    QVariantMap m_registered;
    QString m_readError;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer m_reloadTimer;
};

} // namespace vc

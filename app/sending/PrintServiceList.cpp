/*
 * Turns resolved Avahi instances into the rows of the device list. buildPrintServices reads each
 * instance's TXT record through the small helpers, weighs the instance against a record already
 * kept under the same name or identifier, and finally flattens the records into one list sorted by
 * device name. shouldCheck gives a row its starting tick, using the two key functions for the
 * lookup. No state is kept between calls: apart from translated texts, the result follows from the
 * arguments, including the order of the instances, which decides between duplicates.
 */
#include "app/sending/PrintServiceList.h"

#include "security/SecureTXT.h"
#include "support/text/ForeignText.h"
#include "support/Plist.h"
#include "support/text/NaturalOrder.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>

namespace vc::sending {

namespace {

constexpr QLatin1StringView kServicePrefix("_vellumcast.service");

// A TXT value as text; a value that is no valid UTF-8 counts as missing.
std::optional<QString> textValue(const TxtRecord::Entry& entry)
{
    // A key without a value gives nothing, whereas a key with an empty value gives an empty
    // string.
    if (!entry.value)
        return std::nullopt;
    const QByteArray bytes(reinterpret_cast<const char*>(entry.value->data()), qsizetype(entry.value->size()));
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold the partial bytes back for a next call and report none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs on conversion to QString, so the type must be spelled out: with auto,
    // hasError would be asked before anything was decoded.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> textValue(const TxtRecord& txt, std::string_view key)
{
    const TxtRecord::Entry* entry = txt.find(key);
    return entry ? textValue(*entry) : std::nullopt;
}

// The service identifier of a key "_vellumcast.service.<index>.<identifier>"; the identifier
// may hold dots itself.
std::optional<QString> serviceIdentifierOfKey(const QString& key)
{
    const qsizetype start = kServicePrefix.size();
    if (key.size() < start + 2)
        return std::nullopt;
    // The prefix is 19 characters, so position 19 is the dot before the index and the search for
    // the next one starts at 20. "_vellumcast.service.0.a.b" has it at 21 and gives "a.b". Without
    // a second dot the index is taken to be one character: "_vellumcast.service.0abc" gives "abc",
    // and a bare index gives an empty identifier.
    const qsizetype dot = key.indexOf(QLatin1Char('.'), start + 1);
    return dot >= 0 ? key.mid(dot + 1) : key.mid(start + 2);
}

// What is kept of a device while the instances are gone through: its finished rows, and the port,
// domain and start that a later duplicate is compared with.
struct DeviceRecord {
    QString name;
    QList<PrintService> services;
    quint16 port = 0;
    QString domain;
    double startTimestamp = 0;
};

} // namespace

// The final dot matters because the default tick and the choice between duplicates compare with
// "local." exactly. An empty domain stays empty.
QString normalisedDomain(const QString& domain)
{
    if (domain.isEmpty() || domain.endsWith(QLatin1Char('.')))
        return domain;
    return domain + QLatin1Char('.');
}

double startTimestamp(const QByteArray& archive)
{
    const auto decoded = plist::decode(archive);
    if (!decoded || decoded->typeId() != QMetaType::QVariantMap)
        return 0;
    const QVariantMap root = decoded->toMap();
    if (root.value(QStringLiteral("$archiver")) != QVariant(QStringLiteral("NSKeyedArchiver")))
        return 0;
    // The root is not the number itself but a Uid, an index into "$objects": Uid 1 means the
    // second object.
    const QVariant top = root.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    const QVariant objects = root.value(QStringLiteral("$objects"));
    if (top.typeId() != qMetaTypeId<plist::Uid>() || objects.typeId() != QMetaType::QVariantList)
        return 0;
    const QVariantList list = objects.toList();
    const quint64 index = top.value<plist::Uid>().value;
    // Compared unsigned and before the cast, so a huge index from the network cannot turn negative
    // and slip past the bound.
    if (index >= quint64(list.size()))
        return 0;
    const QVariant number = list.at(qsizetype(index));
    if (number.typeId() != QMetaType::Double && number.typeId() != QMetaType::LongLong)
        return 0;
    return number.toDouble();
}

QString identifierFormKey(const PrintService& service)
{
    if (!service.netServiceIdentifier)
        return {};
    // The key is the stored form: changing it would orphan the ticks already saved. arg with
    // several strings replaces them in one pass, so a "%1" inside an advertised value stays as it
    // is.
    return QStringLiteral("%1$%2$%3").arg(service.domain, *service.netServiceIdentifier, service.identifier);
}

QString nameFormKey(const PrintService& service)
{
    return QStringLiteral("%1.%2.%3").arg(service.domain, service.netServiceName, service.identifier);
}

bool shouldCheck(const PrintService& service, const QVariantMap& knownServices)
{
    if (!service.hasNetService())
        return false;
    // The identifier's entry outranks the name's, even when it says unticked, so a device keeps
    // its tick after being renamed.
    if (service.netServiceIdentifier) {
        const auto stored = knownServices.constFind(identifierFormKey(service));
        if (stored != knownServices.constEnd())
            return stored->toBool();
    }
    const auto stored = knownServices.constFind(nameFormKey(service));
    if (stored != knownServices.constEnd())
        return stored->toBool();
    return service.domain == QLatin1String("local.") && service.identifier == QLatin1String(kSaveToPrintoutsIdentifier);
}

QList<PrintService> buildPrintServices(const QList<avahi::ServiceInstance>& instances, const OwnHelper& helper,
                                       const QVariantMap& knownServices, const SecureRouting& secureRouting)
{
    QHash<QString, DeviceRecord> byName;
    QHash<QString, DeviceRecord> byIdentifier;
    const text::NaturalOrder collator;

    for (const avahi::ServiceInstance& instance : instances) {
        // Every row made below therefore passes hasNetService.
        if (instance.addresses.isEmpty() || instance.port == 0)
            continue;
        const QString domain = normalisedDomain(instance.domain);
        const std::optional<QString> identifier = textValue(instance.txt, "_vellumcast.identifier");
        // Identifier and port must both match. The type check keeps a stored number from matching
        // through its text form.
        if (identifier && helper.serviceIdentifier.typeId() == QMetaType::QString
            && helper.serviceIdentifier.toString() == *identifier && qint64(instance.port) == helper.servicePort)
            continue;
        const TxtRecord::Entry* archive = instance.txt.find("_vellumcast.startTimestamp");
        const double timestamp = archive && archive->value
            ? startTimestamp(QByteArray(reinterpret_cast<const char*>(archive->value->data()), qsizetype(archive->value->size())))
            : 0.0;

        std::optional<DeviceRecord> existing;
        if (byName.contains(instance.name))
            existing = byName.value(instance.name);
        else if (identifier && byIdentifier.contains(*identifier))
            existing = byIdentifier.value(*identifier);
        // The same device seen twice (another domain, or again after a restart): the newer start
        // wins, and an instance of the link's own domain is never replaced.
        if (existing && existing->port == instance.port) {
            // With starts 100 and 200 the later instance goes on; with equal starts, such as 0 and
            // 0 when neither advertises one, the first met stays. An instance on another port
            // skips this test and is judged by its number of services below.
            if (!(existing->startTimestamp < timestamp) || existing->domain == QLatin1String("local."))
                continue;
        }

        PrintService base;
        base.netServiceName = instance.name;
        base.netServiceIdentifier = identifier;
        base.domain = domain;
        base.addresses = instance.addresses;
        base.port = instance.port;
        // A missing or undecodable value compares unequal, so it counts as not secure.
        base.secure = textValue(instance.txt, SecureTXT::secureKey) == QString::fromLatin1(SecureTXT::secureValue);
        base.keyID = textValue(instance.txt, SecureTXT::keyIDKey);
        bool encrypted = false;
        if (base.secure) {
            encrypted = identifier && secureRouting.sendsSecurely && secureRouting.sendsSecurely(*identifier);
            base.secureServiceVisible = secureRouting.secureServiceVisible
                && secureRouting.secureServiceVisible(identifier, instance.name);
        }

        std::vector<const TxtRecord::Entry*> keys;
        for (const TxtRecord::Entry& entry : instance.txt.entries())
            keys.push_back(&entry);
        // Stable, so that keys the collator holds equal keep their order in the TXT record.
        std::stable_sort(keys.begin(), keys.end(), [&](const auto* a, const auto* b) {
            return collator.compare(QString::fromStdString(a->key), QString::fromStdString(b->key)) < 0;
        });
        QList<PrintService> services;
        for (const TxtRecord::Entry* entry : keys) {
            const QString key = QString::fromStdString(entry->key);
            if (!key.startsWith(kServicePrefix))
                continue;
            const std::optional<QString> name = textValue(*entry);
            const std::optional<QString> serviceIdentifier = serviceIdentifierOfKey(key);
            if (!name || !serviceIdentifier)
                continue;
            PrintService service = base;
            service.name = *name;
            service.identifier = *serviceIdentifier;
            service.checked = shouldCheck(service, knownServices);
            // Both names are the device's: a right-to-left override in one must not turn the
            // other, nor the colon between them, around.
            service.displayName = QStringLiteral("%1: %2").arg(text::isolated(instance.name), text::isolated(*name));
            service.encrypted = encrypted;
            services.append(service);
        }
        // A device that advertises neither an identifier nor a usable service still gets one row;
        // one with an identifier but no usable service gets none.
        if (!identifier && services.isEmpty()) {
            PrintService service = base;
            // Without an identifier Printer::print does not ask for a secure route, so this row
            // carries no secure marks.
            service.secure = false;
            service.keyID.reset();
            service.secureServiceVisible = false;
            service.name = QCoreApplication::translate("QueueViewController", "Save to Printouts");
            service.identifier = QString::fromLatin1(kSaveToPrintoutsIdentifier);
            service.checked = shouldCheck(service, knownServices);
            service.displayName = instance.name.isEmpty() ? QCoreApplication::translate("QueueViewController", "Unnamed")
                                                          : instance.name;
            services.append(service);
        }
        if (services.isEmpty() || instance.name.isEmpty())
            continue;
        // Fewer services never displace more: one row loses to two, while two against two lets the
        // later instance in.
        if (existing && existing->services.size() > services.size())
            continue;
        const DeviceRecord record{instance.name, services, instance.port, domain, timestamp};
        // Replaces any record of the same name; the list is made from this table, and byIdentifier
        // only serves the lookup above.
        byName.insert(instance.name, record);
        if (identifier)
            byIdentifier.insert(*identifier, record);
    }

    // QHash gives its keys in no fixed order; unsorted, devices could change places between
    // rebuilds.
    QStringList names = byName.keys();
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    QList<PrintService> list;
    for (const QString& name : names)
        list.append(byName.value(name).services);
    return list;
}

} // namespace vc::sending

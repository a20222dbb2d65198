/*
 * Keeps one DNS-SD service registered with avahi-daemon through an entry group, from publish()
 * until withdraw(). publish() records what is wanted and opens the connection; register_() does
 * the registering and returns early unless a publication is wanted, the daemon is running and the
 * group is empty, so several paths can call it. The connection's signals drive it again after the
 * daemon resets or goes away, and the group callback reports success or moves on to another name
 * after a collision. The name in use lives in m_currentName, which outlasts a daemon restart and
 * is cleared only by publish().
 */
#include "platform/avahi/ServicePublisher.h"

#include "platform/avahi/AvahiConnection.h"
#include "platform/avahi/ComputerName.h"
#include "support/text/TextPrefix.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace vc::avahi {

namespace {

// DNS-SD instance names are one DNS label: at most 63 bytes, cut at a character boundary.
QString cutToLabel(const QString& name)
{
    return text::prefixWithinUtf8Bytes(name, 63);
}

// A local collision is answered at once by add_service; each answer renames once. Names run
// out long before this in practice, but a daemon that answers collision forever must not hang us.
constexpr int kMaximumRenames = 32;

// Owns the Avahi list for one scope, so the early returns in updateTxt() release it too.
struct StringList {
    explicit StringList(const TxtRecord& record) : list(toStringList(record)) {}
    ~StringList() { avahi_string_list_free(list); }
    AvahiStringList* list;
};

} // namespace

ServicePublisher::ServicePublisher(QObject* parent) : QObject(parent) {}

ServicePublisher::~ServicePublisher()
{
    // The connection is a child object, deleted only after this body, so the group is freed while
    // its client still exists.
    withdraw();
}

bool ServicePublisher::publish(const QString& name, const QString& type, quint16 port, const TxtRecord& txt,
                               QString* error)
{
    // Checked before withdraw(), so a refused record leaves an earlier publication running with
    // its old data.
    if (const auto problem = txtRecordProblem(txt)) {
        if (error)
            *error = *problem;
        return false;
    }
    withdraw();
    m_requestedName = name;
    m_currentName.clear();
    m_type = type;
    m_port = port;
    m_txt = txt;
    // Must be set before register_() can run, which returns at once without it.
    m_publishing = true;
    if (!m_connection) {
        // Made here rather than in the constructor so that its watches belong to the thread the
        // publisher works on, also when it was moved there after construction.
        m_connection = new AvahiConnection(this);
        connect(m_connection, &AvahiConnection::running, this, &ServicePublisher::daemonRunning);
        connect(m_connection, &AvahiConnection::resetting, this, &ServicePublisher::daemonResetting);
        connect(m_connection, &AvahiConnection::lost, this, &ServicePublisher::daemonLost);
        connect(m_connection, &AvahiConnection::failed, this, &ServicePublisher::failed);
        m_connection->open();
    }
    // With a connection kept from an earlier publish(), registering starts here instead of in
    // daemonRunning(). The true below means accepted; the outcome arrives by signal.
    if (m_connection->isRunning())
        register_();
    return true;
}

bool ServicePublisher::updateTxt(const TxtRecord& txt, QString* error)
{
    if (const auto problem = txtRecordProblem(txt)) {
        if (error)
            *error = *problem;
        return false;
    }
    // Without a filled group the record is only stored, and register_() sends it later. Otherwise
    // the daemon is asked first, so a refusal returns with m_txt unchanged. Name and type must
    // match those the service was added with, since they identify it.
    if (m_group && !avahi_entry_group_is_empty(m_group)) {
        StringList list(txt);
        const int result = avahi_entry_group_update_service_txt_strlst(
            m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_currentName.toUtf8().constData(),
            m_type.toUtf8().constData(), nullptr, list.list);
        if (result < 0) {
            if (error)
                *error = QString::fromUtf8(avahi_strerror(result));
            return false;
        }
    }
    m_txt = txt;
    return true;
}

void ServicePublisher::withdraw()
{
    // Clearing the flag keeps a later daemon start from registering again. The connection stays
    // for the next publish(), and unregistered() is not emitted.
    m_publishing = false;
    m_established = false;
    if (m_group) {
        avahi_entry_group_free(m_group);
        m_group = nullptr;
    }
}

QString ServicePublisher::baseName() const
{
    QString name = m_requestedName;
    if (name.isEmpty())
        name = prettyHostName();
    // m_connection is not null here: register_(), the one caller, has checked it.
    if (name.isEmpty())
        name = m_connection->hostName();
    return cutToLabel(name);
}

void ServicePublisher::takeAlternativeName()
{
    // "Name" becomes "Name #2", then "Name #3". The string comes from Avahi's allocator, so
    // avahi_free must release it.
    char* alternative = avahi_alternative_service_name(m_currentName.toUtf8().constData());
    m_currentName = cutToLabel(QString::fromUtf8(alternative));
    avahi_free(alternative);
}

void ServicePublisher::register_()
{
    if (!m_publishing || !m_connection || !m_connection->isRunning())
        return;
    AvahiClient* client = m_connection->client();
    if (!m_group) {
        m_group = avahi_entry_group_new(client, &ServicePublisher::groupCallback, this);
        if (!m_group) {
            Q_EMIT failed(m_connection->lastError());
            return;
        }
    }
    // A group that already holds the service is left alone; whoever wants it registered anew must
    // reset the group first.
    if (!avahi_entry_group_is_empty(m_group))
        return;
    if (m_currentName.isEmpty())
        m_currentName = baseName();
    StringList list(m_txt);
    int result = AVAHI_OK;
    // Attempts run from 0 to 32, so at most 33 adds. If all of them collide, result is still the
    // collision error and the code below reports failure.
    for (int attempt = 0; attempt <= kMaximumRenames; ++attempt) {
        result = avahi_entry_group_add_service_strlst(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                      AvahiPublishFlags(0), m_currentName.toUtf8().constData(),
                                                      m_type.toUtf8().constData(), nullptr, nullptr, m_port, list.list);
        if (result != AVAHI_ERR_COLLISION)
            break;
        takeAlternativeName();
        Q_EMIT renamed(m_currentName);
    }
    if (result >= 0)
        result = avahi_entry_group_commit(m_group);
    if (result < 0) {
        // Empties the group again; otherwise the check above would stop every later attempt.
        avahi_entry_group_reset(m_group);
        Q_EMIT failed(QString::fromUtf8(avahi_strerror(result)));
    }
}

void ServicePublisher::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata)
{
    static_cast<ServicePublisher*>(userdata)->groupStateChanged(group, state);
}

void ServicePublisher::groupStateChanged(AvahiEntryGroup* group, AvahiEntryGroupState state)
{
    // A group that is no longer ours (freed with a lost client) reports nothing we act on.
    if (group != m_group)
        return;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        m_established = true;
        Q_EMIT established(m_currentName);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host on the network holds the name: take the next one and register again.
        m_established = false;
        // The new name must be set and the group emptied before register_(), which keeps a name
        // that is set and skips a filled group.
        takeAlternativeName();
        Q_EMIT renamed(m_currentName);
        avahi_entry_group_reset(group);
        register_();
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        m_established = false;
        Q_EMIT failed(QString::fromUtf8(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

void ServicePublisher::daemonRunning()
{
    register_();
}

void ServicePublisher::daemonResetting()
{
    // The group is emptied but kept, so daemonRunning() can fill it again under the same name.
    if (m_group)
        avahi_entry_group_reset(m_group);
    if (m_established) {
        m_established = false;
        Q_EMIT unregistered();
    }
}

void ServicePublisher::daemonLost()
{
    // The client freed the group along with itself.
    m_group = nullptr;
    // The flag is cleared with the signal, so a loss that follows a reset does not report
    // unregistered() twice.
    if (m_established) {
        m_established = false;
        Q_EMIT unregistered();
    }
}

} // namespace vc::avahi

/*
 * Hands the printed document to the main application over the user's session bus, using libdbus
 * directly. sessionBusSocket gives the path, and handToVellumcast checks it, connects, registers,
 * makes one blocking call and turns the outcome into a HandOver. Each failure returns at once, and
 * the owning pointers release whatever was acquired up to then.
 */
#include "printtarget/backend/SessionBus.h"

#include "platform/desktop/MainAppBus.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace vc::printtarget {

namespace {

// libdbus wants an error initialised before use and not already set when it is passed in. One
// holder can serve several calls below because each failure returns before the next call.
struct ErrorHolder {
    DBusError error;
    ErrorHolder() { dbus_error_init(&error); }
    ~ErrorHolder() { dbus_error_free(&error); }
    bool isSet() const { return dbus_error_is_set(&error); }
    bool is(const char* name) const { return dbus_error_has_name(&error, name); }
    std::string message() const { return error.message ? error.message : "unknown error"; }
};

// A private connection must be closed before its last reference is dropped; unreferencing alone is
// not enough.
struct ConnectionCloser {
    void operator()(DBusConnection* connection) const
    {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};

} // namespace

std::string sessionBusSocket(uid_t uid)
{
    const char* configured = std::getenv("VELLUMCAST_USER_RUNTIME_ROOT");
    // An empty variable counts as unset. For uid 1000 the default gives /run/user/1000/bus.
    const std::string root = configured && *configured ? configured : "/run/user";
    return root + "/" + std::to_string(uid) + "/bus";
}

HandOver handToVellumcast(const std::string& socket, int document, const std::string& title, int timeoutMs)
{
    struct stat status{};
    if (::stat(socket.c_str(), &status) != 0)
        return {HandOver::Result::NoSession, socket + ": " + std::strerror(errno)};
    if (!S_ISSOCK(status.st_mode))
        return {HandOver::Result::NoSession, socket + " is not a socket"};

    // Only a path: an address of the caller's choosing could name another transport.
    std::unique_ptr<char, decltype(&std::free)> escaped(dbus_address_escape_value(socket.c_str()), &std::free);
    if (!escaped)
        return {HandOver::Result::NoAnswer, "out of memory"};
    // Escaping keeps a comma or semicolon in the path from adding a key or a second address.
    const std::string address = std::string("unix:path=") + escaped.get();

    ErrorHolder error;
    std::unique_ptr<DBusConnection, ConnectionCloser> connection(dbus_connection_open_private(address.c_str(), &error.error));
    if (!connection)
        return {HandOver::Result::NoSession, error.message()};
    // Otherwise libdbus could end the whole process when the bus goes away, and no result would be
    // returned.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    // The bus accepts no other call from a connection that has not registered.
    if (!dbus_bus_register(connection.get(), &error.error))
        return {HandOver::Result::NoSession, error.message()};
    // Whether descriptors can be passed is settled while connecting, so this can only be asked
    // now.
    if (!dbus_connection_can_send_type(connection.get(), DBUS_TYPE_UNIX_FD))
        return {HandOver::Result::NoAnswer, "the session bus cannot pass the document's descriptor"};

    std::unique_ptr<DBusMessage, MessageUnref> call(dbus_message_new_method_call(
        desktop::mainapp::kService, desktop::mainapp::kObjectPath, desktop::mainapp::kInterface,
        desktop::mainapp::kAddPrintout));
    if (!call)
        return {HandOver::Result::NoAnswer, "out of memory"};
    const char* titleText = title.c_str();
    // libdbus duplicates the descriptor, so the caller still owns document. The title must already
    // be valid UTF-8, as validUtf8 makes it.
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_UNIX_FD, &document, DBUS_TYPE_STRING, &titleText,
                                  DBUS_TYPE_INVALID))
        return {HandOver::Result::NoAnswer, "cannot put the document into the call"};

    // timeoutMs limits this call only, not the connecting and registering before it.
    std::unique_ptr<DBusMessage, MessageUnref> reply(
        dbus_connection_send_with_reply_and_block(connection.get(), call.get(), timeoutMs, &error.error));
    if (!reply) {
        if (error.is(desktop::mainapp::kNotAdded))
            return {HandOver::Result::NotAdded, error.message()};
        if (error.is(DBUS_ERROR_SERVICE_UNKNOWN))
            return {HandOver::Result::NotInstalled, error.message()};
        // This includes a timeout, after which the application may still add the document.
        return {HandOver::Result::NoAnswer, error.message()};
    }
    const char* stored = nullptr;
    if (!dbus_message_get_args(reply.get(), &error.error, DBUS_TYPE_STRING, &stored, DBUS_TYPE_INVALID))
        return {HandOver::Result::NoAnswer, error.message()};
    // stored points into reply; the result takes its own copy before reply is released.
    return {HandOver::Result::Added, stored};
}

} // namespace vc::printtarget

/*
 * Runs one OpenFile or SaveFile dialog of the desktop portal over a private session-bus connection
 * and blocks until it ends. choosePortalFile builds the expected Request path from its unique bus
 * name and a fresh token, and subscribes to that path's Response. It installs a filter that keeps
 * Response signals, then sends the call that buildCall assembles. The connection is pumped in 100
 * ms slices, checking closeRequested between them: first until the call's reply, then until a kept
 * Response matches the handle. readResponse turns that signal into the outcome and the URI. RAII
 * holders release the connection, the messages, the kept signals and the filter.
 */
#include "ui/PortalFileChooser.h"

#include <dbus/dbus.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace sk {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// Starting the portal service on first use may take a few seconds.
constexpr int kCallTimeoutMs = 25000;
constexpr int kPollMs = 100;

// Atomic, so concurrent dialogs in one process still get distinct tokens.
std::atomic<unsigned> tokenCounter {0};

// A private connection is closed before its last unref, in that order.
struct Connection {
    DBusConnection* conn = nullptr;
    ~Connection()
    {
        if (conn != nullptr) {
            dbus_connection_close(conn);
            dbus_connection_unref(conn);
        }
    }
};

// Copying is deleted, so each reference is released exactly once.
struct Message {
    DBusMessage* msg = nullptr;
    explicit Message(DBusMessage* m)
        : msg(m)
    {
    }
    ~Message()
    {
        if (msg != nullptr)
            dbus_message_unref(msg);
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

// Writes one (sa(us)) filter: its name, then (0, glob) pairs. An empty glob list gives a filter
// with no patterns.
void appendFilter(DBusMessageIter* into, const PortalFilter& filter)
{
    DBusMessageIter strct, patterns, pattern;
    dbus_message_iter_open_container(into, DBUS_TYPE_STRUCT, nullptr, &strct);
    // libdbus copies the string while appending, so the pointer only has to live through the call.
    const char* name = filter.name.c_str();
    dbus_message_iter_append_basic(&strct, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&strct, DBUS_TYPE_ARRAY, "(us)", &patterns);
    for (const std::string& glob : filter.globs) {
        dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
        const dbus_uint32_t kind = 0; // a glob, not a MIME type
        const char* text = glob.c_str();
        dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &kind);
        dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &text);
        dbus_message_iter_close_container(&patterns, &pattern);
    }
    dbus_message_iter_close_container(&strct, &patterns);
    dbus_message_iter_close_container(into, &strct);
}

// One entry of the a{sv} options; `fill` appends the value inside its variant.
template <typename Fill>
void appendOption(DBusMessageIter* dict, const char* key, const char* signature, Fill&& fill)
{
    // Opens the dict entry, writes the key and opens a variant for `fill`, then closes both in
    // reverse. The signature must match what fill appends.
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    fill(&variant);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

void appendString(DBusMessageIter* it, const std::string& text)
{
    const char* p = text.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

void appendBool(DBusMessageIter* it, bool value)
{
    const dbus_bool_t b = value ? TRUE : FALSE;
    dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &b);
}

// A folder travels as bytes with a terminating NUL.
void appendBytes(DBusMessageIter* it, const std::string& text)
{
    DBusMessageIter array;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "y", &array);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(text.c_str());
    // The length counts the NUL that c_str() ends with, so the byte array ends in 0.
    dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(text.size() + 1));
    dbus_message_iter_close_container(it, &array);
}

DBusMessage* buildCall(const PortalRequest& request, const std::string& token)
{
    // Without save this is OpenFile, with "multiple" false below.
    DBusMessage* msg = dbus_message_new_method_call(kPortalName, kPortalPath, kChooserInterface,
                                                    request.save ? "SaveFile" : "OpenFile");
    if (msg == nullptr)
        return nullptr;
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(msg, &args);
    appendString(&args, request.parentWindow);
    appendString(&args, request.title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // The portal names the Request object after handle_token, which gives the path already
    // subscribed to.
    appendOption(&dict, "handle_token", "s", [&](DBusMessageIter* v) { appendString(v, token); });
    appendOption(&dict, "modal", "b", [&](DBusMessageIter* v) { appendBool(v, true); });
    if (!request.save)
        appendOption(&dict, "multiple", "b", [&](DBusMessageIter* v) { appendBool(v, false); });
    if (!request.filters.empty()) {
        appendOption(&dict, "filters", "a(sa(us))", [&](DBusMessageIter* v) {
            DBusMessageIter list;
            dbus_message_iter_open_container(v, DBUS_TYPE_ARRAY, "(sa(us))", &list);
            for (const PortalFilter& f : request.filters)
                appendFilter(&list, f);
            dbus_message_iter_close_container(v, &list);
        });
        // The first filter is also current_filter, so the dialog opens with it selected.
        appendOption(&dict, "current_filter", "(sa(us))",
                     [&](DBusMessageIter* v) { appendFilter(v, request.filters.front()); });
    }
    if (!request.folder.empty())
        appendOption(&dict, "current_folder", "ay", [&](DBusMessageIter* v) { appendBytes(v, request.folder); });
    // current_name goes only with saves, and only when a name is given.
    if (request.save && !request.name.empty())
        appendOption(&dict, "current_name", "s", [&](DBusMessageIter* v) { appendString(v, request.name); });
    dbus_message_iter_close_container(&args, &dict);
    return msg;
}

// Errors meaning the portal cannot be reached or started are counted as noPortal: unknown service,
// object, interface or method, no owner, no reply or timeout, disconnect, activation failure. Any
// other error name means failed.
bool isMissingService(std::string_view error)
{
    for (const char* name : {DBUS_ERROR_SERVICE_UNKNOWN, DBUS_ERROR_NAME_HAS_NO_OWNER, DBUS_ERROR_UNKNOWN_METHOD,
                             "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownInterface",
                             DBUS_ERROR_NO_REPLY, DBUS_ERROR_TIMEOUT, DBUS_ERROR_TIMED_OUT, DBUS_ERROR_DISCONNECTED,
                             DBUS_ERROR_SPAWN_EXEC_FAILED, DBUS_ERROR_SPAWN_CHILD_EXITED, DBUS_ERROR_SPAWN_FAILED,
                             DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND, DBUS_ERROR_SPAWN_SERVICE_INVALID})
        if (error == name)
            return true;
    return false;
}

// Reads the Response signal: the response code and the first of the "uris".
PortalOutcome readResponse(DBusMessage* msg, std::string& uri)
{
    DBusMessageIter args;
    if (!dbus_message_iter_init(msg, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32)
        return PortalOutcome::failed;
    dbus_uint32_t code = 2;
    dbus_message_iter_get_basic(&args, &code);
    // 1 is a cancel; 2 means the dialog was shown and ended some other way (Escape,
    // the window closed). Neither is a dialog that could not be shown.
    if (code != 0)
        return PortalOutcome::cancelled;
    // A success code without a results dict reads as cancelled, not failed.
    if (!dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
        return PortalOutcome::cancelled;
    DBusMessageIter dict;
    dbus_message_iter_recurse(&args, &dict);
    // Walks the a{sv} results looking for "uris". Other keys, and a "uris" whose variant is not an
    // array, are skipped.
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, variant, list;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (key == nullptr || std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry))
            continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY)
            continue;
        dbus_message_iter_recurse(&variant, &list);
        if (dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING) {
            const char* first = nullptr;
            dbus_message_iter_get_basic(&list, &first);
            // An empty first URI also ends as cancelled.
            if (first != nullptr && first[0] != '\0') {
                uri = first;
                return PortalOutcome::chosen;
            }
        }
    }
    return PortalOutcome::cancelled;
}

void askToClose(DBusConnection* conn, const std::string& handle)
{
    // No reply is awaited. The flush sends the request out before the connection closes on return.
    DBusMessage* close = dbus_message_new_method_call(kPortalName, handle.c_str(), kRequestInterface, "Close");
    if (close == nullptr)
        return;
    dbus_message_set_no_reply(close, TRUE);
    dbus_connection_send(conn, close, nullptr);
    dbus_connection_flush(conn);
    dbus_message_unref(close);
}

// Response signals are kept aside as they are dispatched, so that one arriving before
// the call's reply is not lost.
DBusHandlerResult keepResponses(DBusConnection*, DBusMessage* msg, void* data)
{
    // Other messages go on to default handling. Every Response signal is referenced and kept,
    // whatever its path, and matched against the handle later.
    if (!dbus_message_is_signal(msg, kRequestInterface, "Response"))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    auto* kept = static_cast<std::vector<DBusMessage*>*>(data);
    kept->push_back(dbus_message_ref(msg));
    return DBUS_HANDLER_RESULT_HANDLED;
}

// Releases the references the filter took, whichever way choosePortalFile returns.
struct KeptResponses {
    std::vector<DBusMessage*> messages;
    ~KeptResponses()
    {
        for (DBusMessage* m : messages)
            dbus_message_unref(m);
    }
};

// Asks the bus to route this path's Response signals here. With a null error the rule is sent
// without waiting for the bus's answer.
void addResponseMatch(DBusConnection* conn, const std::string& path)
{
    const std::string rule = "type='signal',interface='" + std::string(kRequestInterface) +
                             "',member='Response',path='" + path + "'";
    dbus_bus_add_match(conn, rule.c_str(), nullptr);
}

} // namespace

PortalOutcome choosePortalFile(const PortalRequest& request, std::string& uri,
                               const std::function<bool()>& closeRequested)
{
    // Cleared first, so only the chosen outcome leaves uri non-empty.
    uri.clear();
    DBusError error;
    dbus_error_init(&error);
    Connection c;
    // A private connection keeps this dialog's filter and dispatching apart from any shared
    // session connection.
    c.conn = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (c.conn == nullptr) {
        dbus_error_free(&error);
        return PortalOutcome::noPortal;
    }
    // A lost bus must end this dialog, not the program.
    dbus_connection_set_exit_on_disconnect(c.conn, FALSE);

    // The request object's path is known before the call, so its answer cannot be
    // missed even when it comes before the call's reply.
    std::string sender = dbus_bus_get_unique_name(c.conn);
    // The portal builds request paths from the unique name without its ':' and with dots as
    // underscores. ":1.42" becomes "1_42", giving .../request/1_42/orva<pid>_<n>.
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (char& ch : sender)
        if (ch == '.')
            ch = '_';
    const std::string token = "orva" + std::to_string(static_cast<unsigned>(getpid())) + "_" +
                              std::to_string(tokenCounter.fetch_add(1));
    std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    addResponseMatch(c.conn, handle);
    KeptResponses responses;
    // Without the filter no Response would be seen, so the call is not sent.
    if (!dbus_connection_add_filter(c.conn, keepResponses, &responses.messages, nullptr))
        return PortalOutcome::failed;
    // The filter refers to `responses`; it must go before they do.
    struct FilterGuard {
        DBusConnection* conn;
        void* data;
        ~FilterGuard() { dbus_connection_remove_filter(conn, keepResponses, data); }
    } filterGuard {c.conn, &responses.messages};

    // buildCall returns null only when the message cannot be created.
    Message call(buildCall(request, token));
    if (call.msg == nullptr)
        return PortalOutcome::failed;
    DBusPendingCall* pending = nullptr;
    // Failing to queue the call is treated like an absent portal.
    if (!dbus_connection_send_with_reply(c.conn, call.msg, &pending, kCallTimeoutMs) || pending == nullptr)
        return PortalOutcome::noPortal;

    // Wait for the call's reply, looking at the close request as we go.
    while (!dbus_pending_call_get_completed(pending)) {
        // Cancelling drops the pending reply. The dialog itself is still asked to close by the
        // expected handle.
        if (closeRequested()) {
            dbus_pending_call_cancel(pending);
            dbus_pending_call_unref(pending);
            askToClose(c.conn, handle);
            return PortalOutcome::closed;
        }
        // Returns false once the connection is gone. The loop then ends, and the reply below is
        // either missing or a disconnect error; both give noPortal.
        if (!dbus_connection_read_write_dispatch(c.conn, kPollMs))
            break;
    }
    // A call that hits kCallTimeoutMs completes with a NoReply error reply, which isMissingService
    // counts as noPortal.
    Message reply(dbus_pending_call_steal_reply(pending));
    dbus_pending_call_unref(pending);
    if (reply.msg == nullptr)
        return PortalOutcome::noPortal;
    if (dbus_message_get_type(reply.msg) == DBUS_MESSAGE_TYPE_ERROR) {
        const char* name = dbus_message_get_error_name(reply.msg);
        return isMissingService(name != nullptr ? name : "") ? PortalOutcome::noPortal : PortalOutcome::failed;
    }
    const char* returned = nullptr;
    // The reply carries the Request path actually used. When it differs from the expected one, the
    // handle and the match follow it.
    if (dbus_message_get_args(reply.msg, &error, DBUS_TYPE_OBJECT_PATH, &returned, DBUS_TYPE_INVALID) &&
        returned != nullptr && handle != returned) {
        // Older portals chose the path themselves.
        handle = returned;
        addResponseMatch(c.conn, handle);
    }
    dbus_error_free(&error);

    // Each pass checks every kept Response for this handle first, including any that arrived
    // before the reply. Signals for other paths stay in the list and are ignored.
    for (;;) {
        for (DBusMessage* msg : responses.messages) {
            const char* path = dbus_message_get_path(msg);
            if (path != nullptr && handle == path)
                return readResponse(msg, uri);
        }
        if (closeRequested()) {
            askToClose(c.conn, handle);
            return PortalOutcome::closed;
        }
        // Losing the connection at this stage ends as failed, unlike a loss before the reply.
        if (!dbus_connection_read_write_dispatch(c.conn, kPollMs))
            return PortalOutcome::failed;
    }
}

} // namespace sk

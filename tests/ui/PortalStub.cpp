/*
 * Runs a private D-Bus session daemon for the test process and answers file chooser portal calls
 * on it from a background thread, as the chosen behaviour asks. The first call to
 * privateSessionBus starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it, so the code under
 * test reaches this server. PortalStub's thread owns the connection and records each OpenFile or
 * SaveFile call under a mutex for calls() to copy. It replies with a request handle and may then
 * emit the Response signal on that handle. The constructor waits until the portal name is owned,
 * and the destructor stops and joins the thread.
 */
#include "ui/PortalStub.h"

#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <unistd.h>

namespace sk::test {

namespace {

struct BusProcess {
    std::string address;
    pid_t pid = -1;
    BusProcess()
    {
        // A bus that starts no services: a real portal installed on this machine
        // must not answer in place of the stand-in.
        char configPath[] = "/tmp/orva-bus-XXXXXX";
        // mkstemp replaces the X's with a unique suffix and creates the file, so test runs at the
        // same time get separate configs.
        const int fd = ::mkstemp(configPath);
        if (fd < 0)
            return;
        const char config[] =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        (void)!::write(fd, config, sizeof(config) - 1);
        ::close(fd);
        // With --fork the daemon detaches once it is ready. The two print options write the
        // address and then the pid, one per line, to the pipe read below.
        const std::string command =
            std::string("dbus-daemon --config-file=") + configPath + " --fork --print-address=1 --print-pid=1";
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr)
            return;
        char line[512] = {};
        if (std::fgets(line, sizeof(line), out) != nullptr) {
            address = line;
            // The line ending is stripped so the address can go into the environment as it is.
            while (!address.empty() && (address.back() == '\n' || address.back() == '\r'))
                address.pop_back();
        }
        if (std::fgets(line, sizeof(line), out) != nullptr)
            pid = static_cast<pid_t>(std::atol(line));
        ::pclose(out);
        ::unlink(configPath);
        // Overwriting the variable makes every later session-bus connection in this process use
        // this daemon. On any earlier failure the address stays empty and nothing is set.
        if (!address.empty())
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~BusProcess()
    {
        // Only a pid that was actually read is terminated; kill with -1 or 0 would signal many
        // processes or a whole process group.
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
};

// Returns an empty string for any argument that is neither a string nor an object path, so a
// missing or mistyped field reads as empty.
std::string readString(DBusMessageIter* it)
{
    if (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_STRING && dbus_message_iter_get_arg_type(it) != DBUS_TYPE_OBJECT_PATH)
        return {};
    const char* text = nullptr;
    dbus_message_iter_get_basic(it, &text);
    return text != nullptr ? text : "";
}

// (sa(us)): the filter's name, and its globs when asked for.
std::string readFilter(DBusMessageIter* strct, std::vector<std::string>* globs)
{
    DBusMessageIter fields, patterns;
    dbus_message_iter_recurse(strct, &fields);
    const std::string name = readString(&fields);
    // Globs are read only when asked for and only if a pattern array follows the name. Each
    // pattern is a (us) struct, and its leading unsigned value is skipped.
    if (globs != nullptr && dbus_message_iter_next(&fields)) {
        dbus_message_iter_recurse(&fields, &patterns);
        for (; dbus_message_iter_get_arg_type(&patterns) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&patterns)) {
            DBusMessageIter pattern;
            dbus_message_iter_recurse(&patterns, &pattern);
            dbus_message_iter_next(&pattern);
            globs->push_back(readString(&pattern));
        }
    }
    return name;
}

// Reads the method's arguments in order: parent window, title, then the options dictionary. Its
// keys may come in any order, and unknown keys are ignored. The request token goes into the
// caller's string, not into the recorded call.
PortalStub::Call readCall(DBusMessage* msg, std::string& token)
{
    PortalStub::Call call;
    call.method = dbus_message_get_member(msg);
    DBusMessageIter args, dict;
    dbus_message_iter_init(msg, &args);
    call.parent = readString(&args);
    dbus_message_iter_next(&args);
    call.title = readString(&args);
    dbus_message_iter_next(&args);
    dbus_message_iter_recurse(&args, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&dict, &entry);
        const std::string key = readString(&entry);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        if (key == "handle_token") {
            token = readString(&value);
        } else if (key == "current_name") {
            call.currentName = readString(&value);
        } else if (key == "modal") {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(&value, &b);
            call.modal = b != FALSE;
        } else if (key == "current_folder") {
            DBusMessageIter bytes;
            dbus_message_iter_recurse(&value, &bytes);
            const char* data = nullptr;
            int count = 0;
            // current_folder is a byte array that may end in a NUL. The stored length is the
            // shorter of the C-string length and the array count, so a trailing NUL is not kept.
            dbus_message_iter_get_fixed_array(&bytes, &data, &count);
            if (data != nullptr && count > 0)
                call.currentFolder.assign(data, std::strlen(data) < static_cast<std::size_t>(count) ? std::strlen(data) : static_cast<std::size_t>(count));
        } else if (key == "filters") {
            DBusMessageIter list;
            dbus_message_iter_recurse(&value, &list);
            // Every filter's name is recorded, but globs only for the first filter, because the
            // pointer is passed only while filterNames is still empty.
            for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&list))
                call.filterNames.push_back(readFilter(&list, call.filterNames.empty() ? &call.firstFilterGlobs : nullptr));
        } else if (key == "current_filter") {
            call.currentFilter = readFilter(&value, nullptr);
        }
    }
    return call;
}

void sendResponse(DBusConnection* conn, const std::string& destination, const std::string& handle, dbus_uint32_t code,
                  const std::string& uri)
{
    // The Response signal is emitted from the request handle path and addressed only to the
    // caller's unique name. With code 0 it carries a one-element "uris" string array; any other
    // code sends an empty results dictionary.
    DBusMessage* signal = dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
    dbus_message_set_destination(signal, destination.c_str());
    DBusMessageIter args, dict, entry, variant, list;
    dbus_message_iter_init_append(signal, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &code);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    if (code == 0) {
        const char* key = "uris";
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
        dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
        const char* text = uri.c_str();
        dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
        dbus_message_iter_close_container(&variant, &list);
        dbus_message_iter_close_container(&entry, &variant);
        dbus_message_iter_close_container(&dict, &entry);
    }
    dbus_message_iter_close_container(&args, &dict);
    dbus_connection_send(conn, signal, nullptr);
    dbus_connection_flush(conn);
    dbus_message_unref(signal);
}

} // namespace

const std::string& privateSessionBus()
{
    // A function-local static, so the daemon starts once on first use and is terminated when
    // static objects are destroyed at exit.
    static BusProcess bus;
    return bus.address;
}

PortalStub::PortalStub(Behaviour behaviour, std::string uri)
    : behaviour_(behaviour)
    , uri_(std::move(uri))
{
    thread_ = std::thread([this] { serve(); });
    // Polls for up to 300 × 10 ms = 3 s for the name to be owned. If the bus could not start or
    // the name was taken, construction still returns, with ready_ false.
    for (int i = 0; i < 300 && !ready_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

PortalStub::~PortalStub()
{
    // serve checks stop_ between read-write rounds of at most 20 ms, so join returns soon after.
    stop_ = true;
    thread_.join();
}

std::vector<PortalStub::Call> PortalStub::calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void PortalStub::serve()
{
    const std::string& address = privateSessionBus();
    if (address.empty())
        return;
    DBusError error;
    dbus_error_init(&error);
    // A private connection belongs to this thread alone and must be closed before its last unref,
    // which happens on every exit path below.
    DBusConnection* conn = dbus_connection_open_private(address.c_str(), &error);
    if (conn == nullptr || !dbus_bus_register(conn, &error)) {
        dbus_error_free(&error);
        if (conn != nullptr) {
            dbus_connection_close(conn);
            dbus_connection_unref(conn);
        }
        return;
    }
    // Without this, libdbus would exit the whole test process when the daemon goes away.
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    // DO_NOT_QUEUE makes the request fail at once, rather than wait, if another client already
    // owns the portal name.
    if (dbus_bus_request_name(conn, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        ready_ = true;
    dbus_error_free(&error);

    int callCount = 0;
    // The loop also ends when read_write reports that the connection has closed.
    while (!stop_ && dbus_connection_read_write(conn, 20)) {
        while (DBusMessage* msg = dbus_connection_pop_message(conn)) {
            if (dbus_message_is_method_call(msg, "org.freedesktop.portal.FileChooser", "OpenFile") ||
                dbus_message_is_method_call(msg, "org.freedesktop.portal.FileChooser", "SaveFile")) {
                std::string token;
                Call call = readCall(msg, token);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // Calls are recorded before the behaviour is applied, so failed calls appear
                    // in calls() too.
                    calls_.push_back(call);
                }
                ++callCount;
                // fail errors every call. failOnce errors only the first, so a retry by the code
                // under test gets an answer.
                if (behaviour_ == Behaviour::fail || (behaviour_ == Behaviour::failOnce && callCount == 1)) {
                    DBusMessage* reply = dbus_message_new_error(msg, "org.freedesktop.portal.Error.Failed", "bad folder");
                    dbus_connection_send(conn, reply, nullptr);
                    dbus_message_unref(reply);
                    // This path skips the shared unref at the end of the loop, so the message is
                    // released here.
                    dbus_message_unref(msg);
                    continue;
                }
                std::string sender = dbus_message_get_sender(msg);
                const std::string destination = sender;
                // The handle follows the portal's request path form. A sender ":1.42" with token
                // "t" becomes .../request/1_42/t: the colon is dropped and dots become
                // underscores.
                sender.erase(0, 1);
                for (char& c : sender)
                    if (c == '.')
                        c = '_';
                const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
                DBusMessage* reply = dbus_message_new_method_return(msg);
                const char* path = handle.c_str();
                dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
                // The method reply is sent and flushed before the signal, so the caller learns the
                // handle before any Response arrives.
                dbus_connection_send(conn, reply, nullptr);
                dbus_connection_flush(conn);
                dbus_message_unref(reply);
                // Behaviours other than these three return the handle and never send a Response.
                if (behaviour_ == Behaviour::answer || behaviour_ == Behaviour::failOnce)
                    sendResponse(conn, destination, handle, 0, uri_);
                else if (behaviour_ == Behaviour::cancel)
                    sendResponse(conn, destination, handle, 1, "");
            } else if (dbus_message_is_method_call(msg, "org.freedesktop.portal.Request", "Close")) {
                // Close only sets a flag, and no reply is sent.
                closed_ = true;
            }
            dbus_message_unref(msg);
        }
    }
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
}

} // namespace sk::test

#pragma once
// Method calls on the D-Bus system bus over GDBus, each on a connection of its own that is closed
// when the call is done. An error reply keeps its name and every text value it carries.

#include "corvane_core/support/Task.h"
#include "corvane_core/support/Value.h"

#include <optional>
#include <string>
#include <vector>

typedef struct _GVariant GVariant;

namespace cv {

struct CVBusReply {
    enum class Kind { answer, errorReply, failure };
    Kind kind = Kind::failure;
    // The reply's values as a list (answer).
    Value body = Value::array();
    // The error name and the text values of an error reply.
    std::string errorName;
    std::vector<std::string> errorTexts;
    // What went wrong otherwise: the bus unreachable, a reply of the wrong type.
    std::string failure;

    bool ok() const { return kind == Kind::answer; }
};

// DBUS_SYSTEM_BUS_ADDRESS, else the standard system bus socket.
std::string systemBusAddress();

struct CVBusCall {
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    // The arguments as a tuple; consumed (a floating reference is sunk). None for no arguments.
    GVariant* arguments = nullptr;
    // The reply's type, for example "(a{oa{sa{sv}}})"; "()" for an empty reply.
    std::string replyType = "()";
};

Task<CVBusReply> callSystemBus(CVBusCall call);
// The same on a bus at any address (the session bus of the desktop services, tests).
Task<CVBusReply> callBusAt(std::string address, CVBusCall call);

// GVariant to Value: signed integers stay signed and unsigned ones unsigned, object paths and
// signatures become texts, dictionaries maps, variants their content, tuples and arrays lists.
Value variantToValue(GVariant* variant);

// GetManagedObjects of "/" on the destination: a map path → interface → property → value.
Task<CVBusReply> getManagedObjects(std::string destination);

inline constexpr const char* kServiceUnknownError = "org.freedesktop.DBus.Error.ServiceUnknown";

} // namespace cv

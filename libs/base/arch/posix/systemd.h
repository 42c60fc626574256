// systemd as the service control manager: the notify protocol of a service
// it started, and its units acted on through its D-Bus API. Used by the
// service control calls of this folder only.
#pragma once

#include "base/servicecontrol.h"
#include "base/string.h"

#include <cstdint>

namespace trivane::scm::systemd {

// Whether the calls of a service manager go to systemd: it is the running
// service manager, and no service database directory (TRIVANE_SCM_DIR) is
// named explicitly.
bool managesServices();

// The notify socket of a process systemd started as a service ("" when
// systemd did not start it), taken out of the environment so that the
// processes it starts do not speak for it. `started` is also true for a
// service without a notify socket (its invocation id is set), and false for
// a process that only inherited a service's variables.
String takeNotifySocket(bool& started);
// One state message ("READY=1", "STOPPING=1") on the notify socket.
bool notify(const String& socket, const char* state);

// The unit of a service name: lower case, blanks as '-', ".service" added.
// Empty when the name holds a character a unit name cannot.
String unitName(const String& serviceName);

struct Bus;

// Every call below returns 0 or the Windows error number of its failure.
// A connection to systemd: its private socket for root, else the system bus.
uint32_t connect(Bus*& bus);
// Another holder of the same connection (a service opened through a
// manager may outlive it); each holder is released once.
Bus* retain(Bus* bus);
void release(Bus* bus);

// 1060 when systemd knows no such unit and none of that name runs.
uint32_t openUnit(Bus* bus, const String& unit);
uint32_t queryUnit(Bus* bus, const String& unit, ServiceStatusProcess& status);
// 1056 while the unit is active.
uint32_t startUnit(Bus* bus, const String& unit);
// 1062 when it is not active.
uint32_t stopUnit(Bus* bus, const String& unit);
// Writes the unit file under /etc/systemd/system (the shipped unit with
// `binaryPath`, a command line by the Windows rules, as its command),
// reloads systemd and, for automatic start, enables it. 1073 when the unit
// exists.
uint32_t createUnit(Bus* bus, const String& unit, const String& displayName, uint32_t startType,
                    const String& binaryPath);
// Disables the unit, removes its file and reloads systemd; a running unit
// runs on until it stops.
uint32_t removeUnit(Bus* bus, const String& unit);

}  // namespace trivane::scm::systemd

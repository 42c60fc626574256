// The "manageService" method and its two service-control procedures.
#include "RpcManageService.h"

#include "base/clock.h"
#include "base/console.h"
#include "base/traceable.h"
#include "base/exception.h"
#include "base/namedpipeio.h"
#include "base/servicecontrol.h"
#include "xmlrpc/faults.h"

namespace trivane {

namespace {

// Every trace of this file goes under the "RpcManageService" source, with the caller's function
// name.
void trace(const char* function, const String& message) { log(LogTrace, "RpcManageService", function, message); }

// Each prefix passed in ends with "(", so the line reads as the prefix, the service manager's last
// error number, then ")".
void traceError(const char* function, const char* prefix) {
    trace(function, String(prefix) + String::fromUInt(scm::lastError()) + ")");
}

// One tenth of the wait hint, kept between 1 and 10 seconds.
uint32_t pollInterval(uint32_t waitHint) {
    // For example, a 30000 ms hint gives 3000 ms, a 5000 ms hint gives 500 and is raised to 1000,
    // and a 200000 ms hint gives 20000 and is cut to 10000.
    const uint32_t tenth = waitHint / 10;
    return tenth < 1000 ? 1000 : (tenth > 10000 ? 10000 : tenth);
}

enum class WaitEnd { Left, TimedOut, QueryFailed };

// Waits while the service stays in `pending`, as long as its check point
// keeps moving within its wait hint.
WaitEnd waitWhilePending(scm::Service& service, scm::ServiceStatusProcess& status, uint32_t pending) {
    // The timeout counts from the last advance of the check point, not from entry, so a service
    // that keeps reporting progress may be waited for without limit.
    uint64_t start = steadyMilliseconds();
    uint32_t checkPoint = status.checkPoint;
    // A status that is not in `pending` on entry returns Left at once, without a query.
    while (status.currentState == pending) {
        sleepMilliseconds(pollInterval(status.waitHint));
        if (!service.queryStatus(status)) return WaitEnd::QueryFailed;
        // With a 3000 ms hint and a check point that stops moving, TimedOut comes on the first
        // poll more than 3000 ms after its last advance.
        if (status.checkPoint > checkPoint) {
            start = steadyMilliseconds();
            checkPoint = status.checkPoint;
        } else if (steadyMilliseconds() - start > status.waitHint) {
            // The state is checked again because the query that crossed the limit may also have
            // left `pending`.
            return status.currentState == pending ? WaitEnd::TimedOut : WaitEnd::Left;
        }
    }
    return WaitEnd::Left;
}

}  // namespace

bool RpcManageService::isManaged(const String& name) {
    static constexpr char gateway[] = "velnor gateway";
    static constexpr char agent[] = "velnor agent";
    // Names longer than maxTextLength are refused before any comparison.
    if (name.length() > maxTextLength) return false;
    // Case is ignored in both tests; the first text is matched at offset 0 of the name, the second
    // must equal the whole name.
    return name.matchesIgnoreCaseAt(gateway, sizeof gateway - 1, 0) || name.equalsIgnoreCase(agent, sizeof agent - 1);
}

// Without a stream, no client can be checked for elevation, so the call is always refused.
xmlrpc::Value RpcManageService::execute(const xmlrpc::Value&) { return xmlrpc::faultBadConfiguration; }

xmlrpc::Value RpcManageService::execute(const xmlrpc::Value& params, IO* stream) {
    auto* pipe = dynamic_cast<NamedPipeIO*>(stream);
    // Only an elevated client on a named pipe gets through; any other stream, or a client that is
    // not elevated, gets "bad configuration".
    if (!pipe || !pipe->isClientElevated()) {
        trace("execute", "Unauthorized ManageService"_s);
        return xmlrpc::faultBadConfiguration;
    }
    const String serviceName = params.get(0).asString();
    String command;
    // A missing or unreadable command becomes empty, which matches neither command and is only
    // traced as unsupported.
    try {
        command = params.get(1).asString();
    } catch (const Exception& e) {
        TRIVANE_LOG_CAUGHT(e);
        command = String();
    }
    trace("execute", traceable(serviceName) + " command:" + traceable(command));
    if (!isManaged(serviceName)) {
        trace("execute", "unmanaged service:"_s + traceable(serviceName));
        return xmlrpc::faultBadParameter;
    }
    static constexpr char start[] = "start";
    static constexpr char stop[] = "stop";
    if (command.equalsIgnoreCase(start, sizeof start - 1))
        DoStartSvc(serviceName);
    else if (command.equalsIgnoreCase(stop, sizeof stop - 1))
        DoStopSvc(serviceName);
    else
        trace("execute", "unsupported command:"_s + traceable(command));
    // The answer is the empty value whatever the start or stop did; its outcome appears only in
    // the trace.
    return xmlrpc::Value();
}

void RpcManageService::DoStartSvc(const String& serviceName) {
    const char* const function = "DoStartSvc";
    scm::ServiceManager manager;
    // Each failed step traces and returns at once; traceError returns nothing, so it can be
    // returned from this void method.
    if (!manager.open(scm::managerAllAccess)) return traceError(function, "OpenSCManager failed (");
    scm::Service service;
    if (!manager.openService(serviceName, scm::serviceAllAccess, service))
        return traceError(function, "OpenService failed (");
    scm::ServiceStatusProcess status;
    if (!service.queryStatus(status)) return traceError(function, "QueryServiceStatusEx failed (");
    // A stop in progress is waited out before starting; any state other than stopped or stop
    // pending refuses the start.
    if (status.currentState == scm::stateStopPending) {
        switch (waitWhilePending(service, status, scm::stateStopPending)) {
            case WaitEnd::QueryFailed: return traceError(function, "QueryServiceStatusEx failed (");
            case WaitEnd::TimedOut: return trace(function, "Timeout waiting for service to stop"_s);
            case WaitEnd::Left: break;
        }
    } else if (status.currentState != scm::stateStopped) {
        return trace(function, "Cannot start the service because it is already running"_s);
    }
    if (!service.start()) return traceError(function, "StartService failed (");
    trace(function, "Service start pending..."_s);
    if (!service.queryStatus(status)) return traceError(function, "QueryServiceStatusEx failed (");
    // A timeout here is not reported apart: the final message depends only on whether the last
    // status read is running.
    if (waitWhilePending(service, status, scm::stateStartPending) == WaitEnd::QueryFailed)
        traceError(function, "QueryServiceStatusEx failed (");
    trace(function, status.currentState == scm::stateRunning ? "Service started successfully"_s : "Service not started"_s);
}

void RpcManageService::DoStopSvc(const String& serviceName) {
    const char* const function = "DoStopSvc";
    // The 30 s limit runs from entry and covers both the wait on a pending stop and the wait after
    // the stop control.
    static constexpr uint64_t limitMs = 30000;
    const uint64_t start = steadyMilliseconds();
    scm::ServiceManager manager;
    if (!manager.open(scm::managerAllAccess)) return traceError(function, "OpenSCManager failed (");
    scm::Service service;
    if (!manager.openService(serviceName, 0x2C, service)) return traceError(function, "OpenService failed (");
    scm::ServiceStatusProcess status;
    if (!service.queryStatus(status)) return traceError(function, "QueryServiceStatusEx failed (");
    if (status.currentState == scm::stateStopped) return trace(function, "Service is already stopped"_s);
    // When the pending stop ends in a state other than stopped, the loop ends and the stop control
    // is still sent.
    while (status.currentState == scm::stateStopPending) {
        trace(function, "Service stop pending..."_s);
        sleepMilliseconds(pollInterval(status.waitHint));
        if (!service.queryStatus(status)) return traceError(function, "QueryServiceStatusEx failed (");
        if (status.currentState == scm::stateStopped) return trace(function, "Service stopped successfully"_s);
        if (steadyMilliseconds() - start > limitMs) return trace(function, "Service stop timed out"_s);
    }
    scm::ServiceStatus controlled;
    if (!service.control(scm::controlStop, controlled)) return traceError(function, "ControlService failed (");
    // Only the base part is overwritten, so the loop below starts from the state and wait hint
    // that the control returned.
    static_cast<scm::ServiceStatus&>(status) = controlled;
    while (status.currentState != scm::stateStopped) {
        // The hint is the service's own figure: kept within the same bounds
        // as every other wait here.
        sleepMilliseconds(pollInterval(status.waitHint));
        if (!service.queryStatus(status)) return traceError(function, "QueryServiceStatusEx failed (");
        if (status.currentState == scm::stateStopped) break;
        if (steadyMilliseconds() - start > limitMs) return trace(function, "Wait timed out"_s);
    }
    trace(function, "Service stopped successfully"_s);
}

}  // namespace trivane

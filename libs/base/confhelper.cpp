// Reading one named member of a configuration into a string.
#include "base/confhelper.h"

#include "base/console.h"
#include "base/exception.h"

namespace trivane {

// Returns true and fills `destination` when the key exists. When it is absent, returns false if
// optional and throws EConfMissingKey if mandatory. A read error is logged and treated the same
// way.
bool ConfReadHelper::readKey(IConfReader& reader, const char* key, String& destination, bool mandatory) {
    const String name(key);
    try {
        if (reader.hasMember(name)) {
            destination = reader.member(name).readString();
            return true;
        }
    } catch (const Exception& e) {
        TRIVANE_LOG_CAUGHT(e);
        log(LogError, "ConfReadHelper", "readKey", "Error while reading key: \""_s + name + "\"");
        // The caught exception is logged, then replaced by EConfMissingKey.
        if (mandatory) TRIVANE_THROW_AT(EConfMissingKey, 169);
        return false;
    }
    if (!mandatory) return false;
    log(LogError, "ConfReadHelper", "readKey", "Missing tag: <"_s + name + ">");
    TRIVANE_THROW_AT(EConfMissingKey, 157);
}

}  // namespace trivane

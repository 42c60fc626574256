// The value handle: construction, reading one value element, and the
// serialised form.
#include "xmlrpc/value.h"

#include "xmlrpc/objectvalue.h"
#include "xmlrpc/xml.h"

#include <cstring>

namespace trivane::xmlrpc {

// Each constructor allocates a new object of the matching kind and holds it through m_object.
Value::Value(int32_t value) : m_object(new IntegerValue(value)) {}
Value::Value(const String& value) : m_object(new StringValue(value)) {}
Value::Value(int32_t code, const String& message) : m_object(new FaultValue(code, message)) {}
Value::Value(const Array<Value>& elements) : m_object(new ArrayValue(elements)) {}
// Starts from the default value and then parses at pos through fromXml. Because read resets first,
// a failed parse leaves the value invalid and pos where it was.
Value::Value(const String& text, uint32_t& pos) : Value() { fromXml(text, pos); }

Value Value::ofBool(bool value) { return Value(new BooleanValue(value)); }
Value Value::ofDouble(double value) { return Value(new DoubleValue(value)); }
Value Value::ofDateTime(const DateTimeFields& value) { return Value(new DateTimeValue(value)); }
Value Value::ofBinary(const Memory& bytes) { return Value(new Base64Value(bytes)); }

// Assignment always installs a fresh object, whatever kind the value held before. The old object
// is simply dropped from m_object.
Value& Value::operator=(const String& value) {
    m_object = new StringValue(value);
    return *this;
}

Value& Value::operator=(int32_t value) {
    m_object = new IntegerValue(value);
    return *this;
}

namespace {

// The whole tag must match, so the length must equal the literal without its terminator. For
// example, "<int>" has N = 6 and needs length 5. Forms like "<int/>" or "<i4 >" therefore fall
// through to the other tests.
template <uint32_t N>
bool isTag(const String& text, uint32_t start, uint32_t length, const char (&tag)[N]) {
    return length == N - 1 && std::memcmp(text.data() + start, tag, N - 1) == 0;
}

// The object a type tag announces, or null for an unknown tag. The empty
// element forms common clients write for an empty string, byte block or
// struct stand for the empty value of their kind (`complete`: nothing more to
// read).
ObjectValue* objectForTag(const String& text, uint32_t start, uint32_t length, bool& emptyElement, bool& complete) {
    emptyElement = false;
    complete = true;
    // These self-closed forms carry no content, so complete stays true and read goes straight to
    // the "</value>" search.
    if (isTag(text, start, length, "<string/>")) return new StringValue();
    if (isTag(text, start, length, "<base64/>")) return new Base64Value();
    if (isTag(text, start, length, "<struct/>")) return new StructValue();
    complete = false;
    // Length 0 means nextTag found no tag: only text follows "<value>". That bare text is read as
    // a string from the unchanged position.
    if (length == 0) return new StringValue();
    if (isTag(text, start, length, "<boolean>")) return new BooleanValue();
    if (isTag(text, start, length, "<i4>") || isTag(text, start, length, "<int>")) return new IntegerValue();
    if (isTag(text, start, length, "<double>")) return new DoubleValue();
    if (isTag(text, start, length, "<string>")) return new StringValue();
    if (isTag(text, start, length, "<dateTime.iso8601>")) return new DateTimeValue();
    if (isTag(text, start, length, "<array>")) return new ArrayValue();
    if (isTag(text, start, length, "<struct>")) return new StructValue();
    if (isTag(text, start, length, "<base64>")) return new Base64Value();
    // "<value></value>": the tag seen is already the end tag. emptyElement makes read rewind, so
    // the string object reads an empty text before that same "</value>".
    if (isTag(text, start, length, "</value>")) {
        emptyElement = true;
        return new StringValue();
    }
    // An unknown type tag makes read fail.
    return nullptr;
}

}  // namespace

// pos moves only when the whole element reads. On failure the value stays reset, and therefore
// invalid.
bool Value::read(XmlReader& reader, uint32_t& pos) {
    reset();
    uint32_t p = pos;
    if (reader.skipPrefix("<value/>", p)) {
        m_object = new StringValue();
        pos = p;
        return true;
    }
    if (!reader.skipPrefix("<value>", p)) return false;
    const uint32_t afterValue = p;
    uint32_t start = 0;
    const uint32_t length = reader.nextTag(p, start);
    bool emptyElement, complete;
    // The new object is held by a gc::Pointer, so each early return below just drops it.
    gc::Pointer<ObjectValue> object(objectForTag(reader.text(), start, length, emptyElement, complete));
    if (!object) return false;
    // An empty value element is an empty string, read from where it began.
    if (emptyElement) p = afterValue;
    // Any kind other than the self-closed forms must read its own content; a failure there fails
    // the whole element.
    if (!complete && !object->readXml(reader, p)) return false;
    // The result is not checked. When "</value>" is missing, the value is still taken and p stays
    // where its content ended.
    reader.skipPastValueEnd(p);
    // The object is installed only after every step above has succeeded.
    m_object = object.get();
    pos = p;
    return true;
}

bool Value::fromXml(const String& text, uint32_t& pos) {
    XmlReader reader(text);
    return read(reader, pos);
}

// A fault is accepted only as a struct-typed value. "<value/>", bare text or any other type tag
// fails it.
bool Value::faultFromXml(const String& text, uint32_t& pos) {
    reset();
    XmlReader reader(text);
    uint32_t p = pos;
    if (!reader.skipPrefix("<value>", p)) return false;
    uint32_t start = 0;
    const uint32_t length = reader.nextTag(p, start);
    if (!isTag(text, start, length, "<struct>")) return false;
    gc::Pointer<ObjectValue> fault(new FaultValue());
    if (!fault->readXml(reader, p)) return false;
    reader.skipPastValueEnd(p);
    m_object = fault.get();
    pos = p;
    return true;
}

// A missing or unknown "type" member leaves the value invalid. The "value" member is optional, and
// the object keeps its defaults without it.
void Value::loadConf(IConfReader& reader) {
    reset();
    if (!reader.hasMember("type"_s)) return;
    gc::Pointer<ObjectValue> object(newObjectValue(reader.member("type"_s).readInt()));
    if (!object) return;
    if (reader.hasMember("value"_s)) object->loadConf(reader.member("value"_s));
    m_object = object.get();
}

// An unknown leading type number leaves the value invalid and reads nothing after that number.
void Value::loadStream(IReader& reader) {
    reset();
    gc::Pointer<ObjectValue> object(newObjectValue(reader.readInt32()));
    if (!object) return;
    object->loadStream(reader);
    m_object = object.get();
}

void Value::saveConf(IConfWriter& writer) {
    writer.member("type"_s).writeInt(type());
    if (isValid()) m_object->saveConf(writer.member("value"_s));
}

void Value::saveStream(IWriter& writer) {
    writer.writeInt32(type());
    m_object->saveStream(writer);
}

}  // namespace trivane::xmlrpc

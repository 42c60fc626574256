// The value kinds: conversions, containers, equality, their XML text and
// their serialised form.
#include "xmlrpc/objectvalue.h"

#include "base/console.h"
#include "xmlrpc/xml.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace trivane::xmlrpc {

namespace {

// The invalid object outlives every handle: it is constant-initialised and
// never destroyed.
union InvalidStorage {
    // The constexpr constructor lets constinit set the object up at load time, before any dynamic
    // initialiser can ask for it; the empty destructor keeps InvalidValue's own destructor from
    // ever running.
    constexpr InvalidStorage() : object() {}
    ~InvalidStorage() {}
    InvalidValue object;
};
constinit InvalidStorage s_invalid;

// The thrown EBadItem carries the container kind and the given line.
[[noreturn]] void badItem(const char* module, uint32_t line) {
    throw EBadItem("EBadItem"_s, String(module, static_cast<uint32_t>(std::strlen(module))), line);
}

// White space as isspace sees it in the C locale: the space and the codes from tab through
// carriage return.
inline bool isSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Wraps a terminated C string in a String of its exact length.
String wrap(const char* cText) { return String(cText, static_cast<uint32_t>(std::strlen(cText))); }

// A decimal number read as strtol reads it (white space, a sign, digits),
// clamped to the 32-bit range; false when no digit follows.
bool readDecimal(const String& text, uint32_t& pos, int32_t& value) {
    const char* data = text.data();
    const uint32_t n = text.length();
    uint32_t p = pos;
    while (p < n && isSpace(data[p])) ++p;
    bool negative = false;
    if (p < n && (data[p] == '+' || data[p] == '-')) negative = data[p++] == '-';
    // A sign with no digit after it fails and leaves pos unchanged, as does text that is empty or
    // only white space.
    if (p == n || data[p] < '0' || data[p] > '9') return false;
    // The limit is one greater under a minus sign, so "-2147483648" reads as INT32_MIN.
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
    int64_t magnitude = 0;
    for (; p < n && data[p] >= '0' && data[p] <= '9'; ++p)
        if (magnitude < limit) magnitude = std::min<int64_t>(magnitude * 10 + (data[p] - '0'), limit);
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    pos = p;
    return true;
}

// A number read by strtod, which needs a terminated copy of the bytes that
// may belong to a number.
bool readDouble(const String& text, uint32_t& pos, double& value) {
    const char* data = text.data();
    const uint32_t n = text.length();
    uint32_t p = pos;
    while (p < n && isSpace(data[p])) ++p;
    uint32_t end = p;
    // Letters, dots, signs, parentheses and underscores are kept as well as digits, so forms such
    // as "inf", "nan(...)" and hexadecimal floats reach strtod whole.
    while (end < n) {
        const char c = data[end];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
              c == '-' || c == '(' || c == ')' || c == '_'))
            break;
        ++end;
    }
    if (end == p) return false;
    const std::string number(data + p, end - p);
    char* stop = nullptr;
    const double parsed = std::strtod(number.c_str(), &stop);
    // Text that strtod cannot begin a number with, such as "abc", fails and leaves pos unchanged.
    if (stop == number.c_str()) return false;
    value = parsed;
    // pos moves only as far as strtod read, so for "1.5e" it stops right after "1.5".
    pos = p + static_cast<uint32_t>(stop - number.c_str());
    return true;
}

// The text up to the next "<"; false when none follows.
bool textUpToTag(XmlReader& reader, uint32_t pos, String& piece, uint32_t& end) {
    // end is the position of the "<", so on success the caller's pos lands on the tag that closes
    // the text.
    end = reader.nextOpen(pos);
    if (end == String::npos) return false;
    piece = reader.text().mid(pos, end - pos);
    return true;
}

// Counts one level of array or struct nesting for as long as it lives.
class Nesting {
public:
    // enter() tells whether one more level is allowed; the destructor calls leave() even when
    // enter refused, so every enter is paired with a leave on every path out of the reading
    // method.
    explicit Nesting(XmlReader& reader) noexcept : m_reader(reader), m_allowed(reader.enter()) {}
    ~Nesting() { m_reader.leave(); }
    explicit operator bool() const noexcept { return m_allowed; }

private:
    XmlReader& m_reader;
    bool m_allowed;
};

// The low 32 bits go first and then the high ones; the double's bits pass through unchanged, NaN
// payloads included.
void writeDouble(IWriter& writer, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writer.writeUInt32(static_cast<uint32_t>(bits));
    writer.writeUInt32(static_cast<uint32_t>(bits >> 32));
}

double readDouble(IReader& reader) {
    const uint64_t low = reader.readUInt32();
    // The two halves are put back together in writeDouble's order, the low half first.
    const uint64_t bits = low | uint64_t(reader.readUInt32()) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

// Every invalid handle points at this one object, and InvalidValue::clone returns it again rather
// than allocating.
constinit ObjectValue* const detail::s_invalidObject = &s_invalid.object;

// A type code not listed here, TypeInvalid among them, gives null, which the caller must check.
ObjectValue* newObjectValue(int32_t type) {
    switch (type) {
        case TypeInteger: return new IntegerValue();
        case TypeDouble: return new DoubleValue();
        case TypeBoolean: return new BooleanValue();
        case TypeString: return new StringValue();
        case TypeDateTime: return new DateTimeValue();
        case TypeArray: return new ArrayValue();
        case TypeStruct: return new StructValue();
        case TypeBase64: return new Base64Value();
        case TypeFault: return new FaultValue();
        default: return nullptr;
    }
}

// ObjectValue: every unsupported operation names its slot's line.

void ObjectValue::badType(uint32_t line) { throw EBadType("EBadType"_s, "objectvalue"_s, line); }

// Only the holder's pointer changes; whatever it pointed to before is not touched here.
void ObjectValue::designate(Value& holder, ObjectValue* object) noexcept { holder.m_object = object; }

// Each of these throws EBadType; a kind supports an operation by overriding it.
int32_t ObjectValue::asInt() const { badType(21); }
double ObjectValue::asDouble() const { badType(25); }
bool ObjectValue::asBool() const { badType(29); }
String ObjectValue::asString() const { badType(33); }
Memory ObjectValue::asBinary() const { badType(37); }
DateTimeFields ObjectValue::asDateTime() const { badType(41); }
const Value& ObjectValue::get(int32_t) const { badType(45); }
const Value& ObjectValue::get(const String&) const { badType(49); }
const Value& ObjectValue::get(const char*) const { badType(53); }
Value& ObjectValue::item(Value&, int32_t) { badType(57); }
Value& ObjectValue::item(Value&, const String&) { badType(61); }
Value& ObjectValue::item(Value&, const char*) { badType(65); }
void ObjectValue::set(Value&, int32_t, const Value&) { badType(69); }
void ObjectValue::set(Value&, const String&, const Value&) { badType(73); }
void ObjectValue::set(Value&, const char*, const Value&) { badType(77); }
void ObjectValue::append(Value&, const Value&) { badType(81); }
int32_t ObjectValue::size() const { badType(85); }
Value ObjectValue::mid(int32_t, int32_t) const { badType(89); }
Value ObjectValue::mid(int32_t) const { badType(93); }
ArrayValue& ObjectValue::asArray(Value&) { badType(97); }
StructValue& ObjectValue::asStruct(Value&) { badType(101); }
const ArrayValue& ObjectValue::asArray() const { badType(105); }
const StructValue& ObjectValue::asStruct() const { badType(109); }
// Asking whether a member exists never throws: every kind that does not override it answers false.
bool ObjectValue::hasMember(const char*) const { return false; }
bool ObjectValue::hasMember(const String&) const { return false; }

// A single value becomes one param; ArrayValue overrides this to give each element its own.
String ObjectValue::toParamsXml() const {
    XmlWriter out;
    out.put("<param>");
    writeXml(out);
    out.put("</param>");
    return out.text();
}

String ObjectValue::toXml() const {
    XmlWriter out;
    writeXml(out);
    return out.text();
}

// Each call builds a fresh XmlReader over the text, so its nesting count and member stack start
// anew for every top-level read.
bool ObjectValue::fromXml(const String& text, uint32_t& pos) {
    XmlReader reader(text);
    return readXml(reader, pos);
}

// Invalid: the containers' operations turn the holder into a container.

ObjectValue* InvalidValue::clone() const { return invalidObject(); }
// All invalid values are equal to each other and to nothing else.
bool InvalidValue::equals(const ObjectValue& other) const { return other.type() == TypeInvalid; }

// A key on an invalid value first turns the holder into an empty struct, and an index turns it
// into an empty array; the call is then forwarded, so item on an unset Value creates the
// container.
Value& InvalidValue::item(Value& holder, const char* key) { return asStruct(holder).item(holder, key); }
Value& InvalidValue::item(Value& holder, const String& key) { return asStruct(holder).item(holder, key); }
Value& InvalidValue::item(Value& holder, int32_t index) { return asArray(holder).item(holder, index); }
void InvalidValue::set(Value& holder, const char* key, const Value& value) { asStruct(holder).set(holder, key, value); }
void InvalidValue::set(Value& holder, const String& key, const Value& value) {
    asStruct(holder).set(holder, key, value);
}
void InvalidValue::set(Value& holder, int32_t index, const Value& value) { asArray(holder).set(holder, index, value); }
void InvalidValue::append(Value& holder, const Value& value) { asArray(holder).append(holder, value); }

ArrayValue& InvalidValue::asArray(Value& holder) {
    // The holder now refers to the new array; the shared invalid object needs no release.
    auto* array = new ArrayValue();
    designate(holder, array);
    return *array;
}

StructValue& InvalidValue::asStruct(Value& holder) {
    auto* members = new StructValue();
    designate(holder, members);
    return *members;
}

// Scalars.

bool BooleanValue::equals(const ObjectValue& other) const {
    return other.type() == TypeBoolean && static_cast<const BooleanValue&>(other).m_value == m_value;
}

void BooleanValue::writeXml(XmlWriter& out) const {
    // True is written as 1 and false as 0, the only two numbers readXml accepts.
    if (m_value) out.put("<value><boolean>1</boolean></value>");
    else out.put("<value><boolean>0</boolean></value>");
}

bool BooleanValue::readXml(XmlReader& reader, uint32_t& pos) {
    int32_t value;
    uint32_t p = pos;
    // Leading white space and a sign are allowed, so " 1" and "+1" read as true; "2" fails and
    // leaves both pos and the value unchanged.
    if (!readDecimal(reader.text(), p, value) || (value != 0 && value != 1)) return false;
    m_value = static_cast<uint8_t>(value);
    pos = p;
    return true;
}

void BooleanValue::loadConf(IConfReader& reader) {
    // A missing member leaves the value as it was; in the stream form any nonzero byte reads as
    // true.
    if (reader.hasMember("boolean"_s)) m_value = reader.member("boolean"_s).readBool() ? 1 : 0;
}
void BooleanValue::loadStream(IReader& reader) { m_value = reader.readUInt8() != 0 ? 1 : 0; }
void BooleanValue::saveConf(IConfWriter& writer) { writer.member("boolean"_s).writeBool(m_value != 0); }
void BooleanValue::saveStream(IWriter& writer) { writer.writeUInt8(m_value); }

bool IntegerValue::equals(const ObjectValue& other) const {
    return other.type() == TypeInteger && static_cast<const IntegerValue&>(other).m_value == m_value;
}

void IntegerValue::writeXml(XmlWriter& out) const {
    out.put("<value><i4>");
    out.putInt(m_value);
    out.put("</i4></value>");
}

// On failure pos and the value stay as they were; digits beyond the 32-bit range clamp rather than
// fail.
bool IntegerValue::readXml(XmlReader& reader, uint32_t& pos) { return readDecimal(reader.text(), pos, m_value); }

void IntegerValue::loadConf(IConfReader& reader) {
    if (reader.hasMember("integer"_s)) m_value = reader.member("integer"_s).readInt();
}
void IntegerValue::loadStream(IReader& reader) { m_value = reader.readInt32(); }
void IntegerValue::saveConf(IConfWriter& writer) { writer.member("integer"_s).writeInt(m_value); }
void IntegerValue::saveStream(IWriter& writer) { writer.writeInt32(m_value); }

bool DoubleValue::equals(const ObjectValue& other) const {
    return other.type() == TypeDouble && static_cast<const DoubleValue&>(other).m_value == m_value;
}

void DoubleValue::writeXml(XmlWriter& out) const {
    out.put("<value><double>");
    out.putDouble(m_value);
    out.put("</double></value>");
}

bool DoubleValue::readXml(XmlReader& reader, uint32_t& pos) { return readDouble(reader.text(), pos, m_value); }

// Configurations hold no doubles: the shortest text that reads back exactly.
void DoubleValue::loadConf(IConfReader& reader) {
    // A missing member changes nothing, and text that is not a number gives 0 through strtod.
    if (!reader.hasMember("double"_s)) return;
    String text = reader.member("double"_s).readString();
    m_value = std::strtod(text.cStr(), nullptr);
}
void DoubleValue::loadStream(IReader& reader) { m_value = readDouble(reader); }
void DoubleValue::saveConf(IConfWriter& writer) {
    char buffer[32];
    // Seventeen significant digits are enough for every double to read back through strtod to the
    // same value.
    const int n = std::snprintf(buffer, sizeof buffer, "%.17g", m_value);
    writer.member("double"_s).writeString(String(buffer, static_cast<uint32_t>(n)).clone());
}
void DoubleValue::saveStream(IWriter& writer) { writeDouble(writer, m_value); }

bool StringValue::equals(const ObjectValue& other) const {
    return other.type() == TypeString && static_cast<const StringValue&>(other).m_value == m_value;
}

void StringValue::writeXml(XmlWriter& out) const {
    out.put("<value>");
    out.putEscaped(m_value);
    out.put("</value>");
}

// The text up to the next tag is unescaped and stored, and pos ends on that tag.
bool StringValue::readXml(XmlReader& reader, uint32_t& pos) {
    String piece;
    uint32_t end;
    if (!textUpToTag(reader, pos, piece, end)) {
        log(LogTrace, "xmlrpc.StringValue", "fromXml", "no end tag");
        return false;
    }
    m_value = xmlUnescape(piece);
    pos = end;
    return true;
}

void StringValue::loadConf(IConfReader& reader) {
    if (reader.hasMember("string"_s)) m_value = reader.member("string"_s).readString();
}
void StringValue::loadStream(IReader& reader) { m_value = reader.readString(); }
void StringValue::saveConf(IConfWriter& writer) { writer.member("string"_s).writeString(m_value); }
void StringValue::saveStream(IWriter& writer) { writer.writeString(m_value); }

bool DateTimeValue::equals(const ObjectValue& other) const {
    return other.type() == TypeDateTime && static_cast<const DateTimeValue&>(other).m_value == m_value;
}

String DateTimeValue::text() const {
    char buffer[80];
    // %4d pads a year below 1000 with spaces, not zeros, so the year 999 gives " 999" at the
    // start.
    const int n = std::snprintf(buffer, sizeof buffer, "%4d%02d%02dT%02d:%02d:%02d", m_value.year, m_value.month,
                                m_value.day, m_value.hours, m_value.minutes, m_value.seconds);
    return String(buffer, static_cast<uint32_t>(n)).clone();
}

bool DateTimeValue::parseText(const char* text, DateTimeFields& fields) {
    DateTimeFields read;
    // All six fields must convert; the weekday, day of the year and daylight flag are not in the
    // text and are set to 0, 0 and -1, and fields is written only on success.
    if (std::sscanf(text, "%4d%2d%2dT%2d:%2d:%2d", &read.year, &read.month, &read.day, &read.hours, &read.minutes,
                    &read.seconds) != 6)
        return false;
    read.weekDay = 0;
    read.yearDay = 0;
    read.daylight = -1;
    fields = read;
    return true;
}

void DateTimeValue::writeXml(XmlWriter& out) const {
    out.put("<value><dateTime.iso8601>");
    out.put(text());
    out.put("</dateTime.iso8601></value>");
}

bool DateTimeValue::readXml(XmlReader& reader, uint32_t& pos) {
    String piece;
    uint32_t end;
    if (!textUpToTag(reader, pos, piece, end)) return false;
    // sscanf needs a terminated string, hence the copy of the piece.
    const std::string copy(piece.data(), piece.length());
    if (!parseText(copy.c_str(), m_value)) return false;
    pos = end;
    return true;
}

void DateTimeValue::loadConf(IConfReader& reader) {
    if (!reader.hasMember("datetime"_s)) return;
    String text = reader.member("datetime"_s).readString();
    // Text that does not parse leaves the previous date and time in place, here and in loadStream.
    parseText(text.cStr(), m_value);
}
void DateTimeValue::loadStream(IReader& reader) {
    String text = reader.readString();
    parseText(text.cStr(), m_value);
}
void DateTimeValue::saveConf(IConfWriter& writer) { writer.member("datetime"_s).writeString(text()); }
void DateTimeValue::saveStream(IWriter& writer) { writer.writeString(text()); }

bool Base64Value::equals(const ObjectValue& other) const {
    return other.type() == TypeBase64 && static_cast<const Base64Value&>(other).m_value == m_value;
}

void Base64Value::writeXml(XmlWriter& out) const {
    out.put("<value><base64>");
    // The raw bytes go out base64 encoded; readXml unescapes the text before decoding it.
    out.put(base64Encode(m_value.data(), m_value.length()));
    out.put("</base64></value>");
}

bool Base64Value::readXml(XmlReader& reader, uint32_t& pos) {
    String piece;
    uint32_t end;
    if (!textUpToTag(reader, pos, piece, end)) {
        log(LogTrace, "xmlrpc.Base64Value", "fromXml", "no end tag");
        return false;
    }
    m_value = base64Decode(xmlUnescape(piece));
    pos = end;
    return true;
}

// Configurations hold no byte buffers: the bytes go as base64 text.
void Base64Value::loadConf(IConfReader& reader) {
    if (reader.hasMember("base64"_s)) m_value = base64Decode(reader.member("base64"_s).readString());
}
void Base64Value::loadStream(IReader& reader) { m_value = reader.readMemory(); }
void Base64Value::saveConf(IConfWriter& writer) {
    writer.member("base64"_s).writeString(base64Encode(m_value.data(), m_value.length()));
}
void Base64Value::saveStream(IWriter& writer) { writer.writeMemory(m_value); }

// Arrays.

Value& ValueArray::grow(uint32_t index) {
    // Indices of 0x80000000 and above are refused, which also catches a negative index cast to
    // unsigned: -1 becomes 0xFFFFFFFF.
    if (index >= 0x80000000u) TRIVANE_THROW(EBadItem);
    ArrayBlock<Value>& block = writableOrNew();
    // Writing past the end extends the count to index + 1, with the size computed in 64 bits by
    // checkedSize.
    if (index >= block.m_count) {
        block.reserve(checkedSize(uint64_t(index) + 1));
        block.m_count = index + 1;
    }
    return block.m_items[index];
}

ArrayValue::ArrayValue(const Array<Value>& elements) : ObjectValue(TypeArray) {
    static_cast<Array<Value>&>(m_items) = elements;
}

// The clone starts with the same element list as this array.
ObjectValue* ArrayValue::clone() const { return new ArrayValue(m_items); }

bool ArrayValue::equals(const ObjectValue& other) const {
    if (other.type() != TypeArray) return false;
    const ValueArray& theirs = static_cast<const ArrayValue&>(other).m_items;
    const uint32_t n = m_items.count();
    if (theirs.count() != n) return false;
    // Elements are compared in order with Value's !=, so the same values in a different order are
    // unequal.
    const Value* a = m_items.begin();
    const Value* b = theirs.begin();
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

const Value& ArrayValue::at(int32_t index) const {
    // A negative index or an array without storage throws EBadItem.
    if (!m_items.hasStorage() || index < 0) badItem("array", 655);
    return m_items.grow(static_cast<uint32_t>(index));
}

// Keys are read as decimal indices, so get("2") is element 2.
const Value& ArrayValue::get(const char* key) const { return at(String::toInt(key, 10)); }
const Value& ArrayValue::get(const String& key) const { return at(key.toInt(10)); }
const Value& ArrayValue::get(int32_t index) const { return at(index); }

Value& ArrayValue::item(Value& holder, const char* key) { return item(holder, String::toInt(key, 10)); }
Value& ArrayValue::item(Value& holder, const String& key) { return item(holder, key.toInt(10)); }
// A negative index reaches grow as a huge unsigned number and throws there.
Value& ArrayValue::item(Value&, int32_t index) { return m_items.grow(static_cast<uint32_t>(index)); }

void ArrayValue::set(Value& holder, const char* key, const Value& value) { set(holder, String::toInt(key, 10), value); }
void ArrayValue::set(Value& holder, const String& key, const Value& value) { set(holder, key.toInt(10), value); }
void ArrayValue::set(Value& holder, int32_t index, const Value& value) {
    // The value may be an element of this array, which growing moves.
    const Value keep = value;
    item(holder, index) = keep;
}

void ArrayValue::append(Value&, const Value& value) {
    // The copy guards against appending an element of this array, as in set.
    const Value keep = value;
    m_items.append(keep);
}

Value ArrayValue::mid(int32_t first) const { return mid(first, INT32_MAX); }

Value ArrayValue::mid(int32_t first, int32_t count) const {
    const int32_t n = size();
    // A first position outside 0 to size minus 1 gives an invalid Value, not an empty array.
    if (first < 0 || first >= n) return Value();
    auto* part = new ArrayValue();
    Value result;
    designate(result, part);
    // A count of 0 or less gives an empty array, and a count running past the end stops there:
    // with 5 elements, mid(3, 10) gives last = 3 + min(10, 2) = 5 and takes elements 3 and 4.
    const int32_t last = count <= 0 ? first : first + std::min(count, n - first);
    for (int32_t i = first; i < last; ++i) part->m_items.append(m_items.at(static_cast<uint32_t>(i)));
    return result;
}

// Each element is written as a separate param, so an array given as params sends its elements as
// the call's arguments rather than as one array argument.
String ArrayValue::toParamsXml() const {
    XmlWriter out;
    for (const Value& element : m_items) {
        out.put("<param>");
        element.writeXml(out);
        out.put("</param>");
    }
    return out.text();
}

void ArrayValue::writeXml(XmlWriter& out) const {
    out.put("<value><array><data>");
    for (const Value& element : m_items) element.writeXml(out);
    out.put("</data></array></value>");
}

bool ArrayValue::readXml(XmlReader& reader, uint32_t& pos) {
    Nesting nesting(reader);
    if (!nesting) return false;
    uint32_t p = pos;
    // An empty "<data/>" gives an empty array; otherwise "<data>" must follow, and elements are
    // read and appended until one fails to read.
    if (reader.skipPrefix("<data/>", p)) {
        pos = p;
        return true;
    }
    if (!reader.skipPrefix("<data>", p)) return false;
    Value element;
    while (element.read(reader, p)) m_items.append(element);
    // If reading stopped because nesting ran too deep, the whole array fails; any other stop ends
    // the array, and a missing "</data>" is tolerated.
    if (reader.tooDeep()) return false;
    reader.skipPrefix("</data>", p);
    pos = p;
    return true;
}

void ArrayValue::loadConf(IConfReader& reader) {
    if (reader.hasMember("array"_s)) m_items.loadConf(reader.member("array"_s));
}
void ArrayValue::loadStream(IReader& reader) { m_items.loadStream(reader); }
void ArrayValue::saveConf(IConfWriter& writer) { m_items.saveConf(writer.member("array"_s)); }
void ArrayValue::saveStream(IWriter& writer) { m_items.saveStream(writer); }

// Structs.

void ValueDict::assignSorted(DictItem<String, Value>* sorted, uint32_t count) {
    // The items must come with unique keys in ascending order; they are appended exactly as given,
    // with no search.
    clear();
    if (count == 0) return;
    writableOrNew().reserve(count);
    for (uint32_t i = 0; i < count; ++i) append(sorted[i]);
}

ObjectValue* StructValue::clone() const {
    auto* copy = new StructValue();
    // The clone starts with the same members in the same order.
    static_cast<Array<DictItem<String, Value>>&>(copy->m_members) = m_members;
    return copy;
}

bool StructValue::equals(const ObjectValue& other) const {
    if (other.type() != TypeStruct) return false;
    const ValueDict& theirs = static_cast<const StructValue&>(other).m_members;
    const uint32_t n = m_members.count();
    if (theirs.count() != n) return false;
    const auto* a = m_members.begin();
    const auto* b = theirs.begin();
    // Members are kept ordered by name, so comparing by position compares name against name.
    for (uint32_t i = 0; i < n; ++i)
        if (!(a[i].key == b[i].key) || a[i].value != b[i].value) return false;
    return true;
}

const Value& StructValue::lookup(const String& name) const {
    const uint32_t i = m_members.find(name);
    // A missing name throws EBadItem; reading never adds a member.
    if (i == m_members.count()) badItem("dict", 82);
    return m_members.itemAt(i).value;
}

Value& StructValue::member(const String& name) {
    uint32_t i = m_members.find(name);
    if (i == m_members.count()) {
        // A new member goes in at its sorted position with an invalid value, keeping the members
        // ordered by name.
        i = m_members.position(name);
        m_members.insertAtSorted(i, name, Value());
    }
    return m_members.valueAt(i);
}

const Value& StructValue::get(const char* key) const { return lookup(wrap(key)); }
const Value& StructValue::get(const String& key) const { return lookup(key); }
// An integer key is looked up as its decimal text: get(3) finds the member named "3".
const Value& StructValue::get(int32_t index) const { return lookup(String::fromInt(index)); }

Value& StructValue::item(Value&, const char* key) {
    const String name = wrap(key);
    if (hasMember(name)) return member(name);
    // A name already present is found with the wrapped text alone; only a member being added
    // stores name.clone() as its key.
    return member(name.clone());
}
Value& StructValue::item(Value&, const String& key) { return member(key); }
Value& StructValue::item(Value&, int32_t index) { return member(String::fromInt(index)); }

void StructValue::set(Value& holder, const char* key, const Value& value) {
    // The copy guards against assigning a member of this struct to another of its members, as in
    // ArrayValue::set.
    const Value keep = value;
    item(holder, key) = keep;
}
void StructValue::set(Value&, const String& key, const Value& value) {
    const Value keep = value;
    member(key) = keep;
}
void StructValue::set(Value&, int32_t index, const Value& value) {
    const Value keep = value;
    member(String::fromInt(index)) = keep;
}

bool StructValue::hasMember(const char* name) const { return hasMember(wrap(name)); }
bool StructValue::hasMember(const String& name) const { return m_members.find(name) != m_members.count(); }

void StructValue::writeXml(XmlWriter& out) const {
    out.put("<value><struct>");
    for (const auto& pair : m_members) {
        out.put("<member><name>");
        // Names are escaped like string values, and members come out in name order.
        out.putEscaped(pair.key);
        out.put("</name>");
        pair.value.writeXml(out);
        out.put("</member>");
    }
    out.put("</struct></value>");
}

bool StructValue::readXml(XmlReader& reader, uint32_t& pos) {
    Nesting nesting(reader);
    if (!nesting) return false;
    // The reader's member stack is shared by every nesting level: this level works only above base
    // and cuts the stack back to base on both success and failure.
    std::vector<DictItem<String, Value>>& stack = reader.memberStack();
    const size_t base = stack.size();
    uint32_t p = pos;
    while (reader.skipPrefix("<member>", p)) {
        DictItem<String, Value> member;
        // A member without a name element keeps an empty key.
        if (reader.nameBetween(p, member.key)) member.key = xmlUnescape(member.key);
        // A member whose value fails to read fails the whole struct, dropping the members gathered
        // at this level.
        if (!member.value.read(reader, p)) {
            stack.resize(base);
            return false;
        }
        stack.push_back(std::move(member));
        reader.skipPrefix("</member>", p);
    }
    // Sorting once keeps a large struct linear in reading; of members with
    // the same name the last one read wins.
    auto* read = stack.data() + base;
    const size_t count = stack.size() - base;
    auto byName = [](const DictItem<String, Value>& a, const DictItem<String, Value>& b) { return a.key < b.key; };
    // Up to 16 members are put in order by insertion sort and more by std::stable_sort; both keep
    // members with the same name in the order they were read.
    if (count <= 16) {
        for (size_t i = 1; i < count; ++i)
            for (size_t j = i; j > 0 && byName(read[j], read[j - 1]); --j) std::swap(read[j], read[j - 1]);
    } else {
        std::stable_sort(read, read + count, byName);
    }
    uint32_t unique = 0;
    for (size_t i = 0; i < count; ++i) {
        // Of a run of equal names only the last one is kept, moved down to position unique: read
        // as a, b, a, the sorted a, a, b keeps the second a and b, so unique ends at 2.
        if (i + 1 < count && read[i].key == read[i + 1].key) continue;
        if (unique != i) std::swap(read[unique], read[i]);
        ++unique;
    }
    // An empty struct takes the sorted members in one pass; a struct that already holds members
    // merges them one by one, each read member replacing one of the same name.
    if (m_members.isEmpty()) {
        m_members.assignSorted(read, unique);
    } else {
        for (uint32_t i = 0; i < unique; ++i) member(read[i].key) = read[i].value;
    }
    stack.resize(base);
    pos = p;
    return true;
}

void StructValue::loadConf(IConfReader& reader) {
    if (reader.hasMember("struct"_s)) m_members.loadConf(reader.member("struct"_s));
}
void StructValue::loadStream(IReader& reader) { m_members.loadStream(reader); }
void StructValue::saveConf(IConfWriter& writer) { m_members.saveConf(writer.member("struct"_s)); }
void StructValue::saveStream(IWriter& writer) { m_members.saveStream(writer); }

// Faults.

bool FaultValue::equals(const ObjectValue& other) const {
    if (other.type() != TypeFault) return false;
    const auto& theirs = static_cast<const FaultValue&>(other);
    return theirs.m_code == m_code && theirs.m_message == m_message;
}

// For code 4 and message "busy" this gives "4: busy".
String FaultValue::asString() const { return String::fromInt(m_code) + ": " + m_message; }

void FaultValue::writeXml(XmlWriter& out) const {
    // A fault goes out as a struct of faultCode and faultString, the form readXml reads back.
    out.put("<value><struct><member><name>faultCode</name><value><i4>");
    out.putInt(m_code);
    out.put("</i4></value></member><member><name>faultString</name><value>");
    out.putEscaped(m_message);
    out.put("</value></member></struct></value>");
}

bool FaultValue::readXml(XmlReader& reader, uint32_t& pos) {
    StructValue members;
    uint32_t p = pos;
    if (!members.readXml(reader, p)) return false;
    // A fault struct without faultCode or faultString throws EBadItem, and a faultCode that is not
    // an integer throws EBadType; pos moves only when both are read.
    m_code = members.get("faultCode").asInt();
    m_message = members.get("faultString").asString();
    pos = p;
    return true;
}

void FaultValue::loadConf(IConfReader& reader) {
    // Missing members leave the code or the message as it was.
    if (reader.hasMember("code"_s)) m_code = reader.member("code"_s).readInt();
    if (reader.hasMember("msg"_s)) m_message = reader.member("msg"_s).readString();
}
void FaultValue::loadStream(IReader& reader) {
    // The code comes first and then the message, the order saveStream writes them.
    m_code = reader.readInt32();
    m_message = reader.readString();
}
void FaultValue::saveConf(IConfWriter& writer) {
    writer.member("code"_s).writeInt(m_code);
    writer.member("msg"_s).writeString(m_message);
}
void FaultValue::saveStream(IWriter& writer) {
    writer.writeInt32(m_code);
    writer.writeString(m_message);
}

}  // namespace trivane::xmlrpc

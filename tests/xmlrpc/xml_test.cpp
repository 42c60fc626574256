// The XML text of values: writing, the reading rules, escaping, base64, the
// scanning helpers and the envelopes.
#include "xmlrpc/xml.h"

#include "base/console.h"
#include "base/exception.h"
#include "xmlrpc/objectvalue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using namespace trivane;
using namespace trivane::xmlrpc;

namespace {

// Copies by explicit length, so embedded NUL bytes and bytes above 127 survive the comparison.
std::string str(const String& s) { return std::string(s.data(), s.length()); }
// Builds a String with an explicit length for the same reason; the base64 and escaping tests feed
// it NUL and high bytes.
String text(const std::string& s) {
    String t;
    t.append(s.data(), static_cast<uint32_t>(s.size()));
    return t;
}
// Gives toXml as a std::string. An invalid value writes as empty text, which the reading cases use
// to show a failed read.
std::string xml(const Value& v) { return str(v.toXml()); }

TEST(XmlTest, EachKindWritesItsFixedText) {
    DateTimeFields t;
    // Month, day and the clock fields are single digits, so the writer's zero padding to fixed
    // widths is visible in the expected text.
    t.year = 2026, t.month = 1, t.day = 8, t.hours = 1, t.minutes = 2, t.seconds = 3;
    Value members;
    members.set("a<b", Value::ofBool(false));
    Value list;
    // Written as -2147483647 - 1 because 2147483648 does not fit an int literal; this gives the
    // smallest 32-bit value.
    list.append(Value(-2147483647 - 1));
    // An invalid element writes as nothing, so the array's expected text holds only the integer.
    list.append(Value());
    struct Case {
        const char* name;
        Value v;
        std::string xml;
    } cases[] = {
        {"integer", Value(7), "<value><i4>7</i4></value>"},
        {"negative integer", Value(-12), "<value><i4>-12</i4></value>"},
        {"true", Value::ofBool(true), "<value><boolean>1</boolean></value>"},
        {"double", Value::ofDouble(0.5), "<value><double>0.500000</double></value>"},
        {"negative double", Value::ofDouble(-2.25e-7), "<value><double>-0.000000</double></value>"},
        {"string", Value("a<b"_s), "<value>a&lt;b</value>"},
        {"all five entities", Value("<>&'\""_s), "<value>&lt;&gt;&amp;&apos;&quot;</value>"},
        {"bytes above 127 and controls", Value("\xE9\x01\t"_s), "<value>\xE9\x01\t</value>"},
        {"date-time", Value::ofDateTime(t), "<value><dateTime.iso8601>20260108T01:02:03</dateTime.iso8601></value>"},
        {"base64", Value::ofBinary(Memory("abc", 3)), "<value><base64>YWJj</base64></value>"},
        {"array", list,
         "<value><array><data><value><i4>-2147483648</i4></value></data></array></value>"},
        {"struct", members,
         "<value><struct><member><name>a&lt;b</name><value><boolean>0</boolean></value></member></struct></value>"},
        {"fault", Value(4, "bad & worse"_s),
         "<value><struct><member><name>faultCode</name><value><i4>4</i4></value></member><member><name>faultString"
         "</name><value>bad &amp; worse</value></member></struct></value>"},
        {"invalid", Value(), ""},
    };
    // Doubles are written with six decimals, so -2.25e-7 becomes -0.000000. Strings get no type
    // tag, escape the five entities and pass bytes above 127 and control characters unchanged.
    for (const Case& c : cases) EXPECT_EQ(xml(c.v), c.xml) << c.name;
}

TEST(XmlTest, DoublesOfAnyMagnitudeAreWrittenInFull) {
    const std::string big = xml(Value::ofDouble(1e308));
    // "<value><double>" is 15 characters and "</double></value>" is 17, so digits is what lies
    // between them. 1e308 has 309 integer digits, followed by ".000000".
    const std::string digits = big.substr(15, big.size() - 15 - 17);
    EXPECT_EQ(big.substr(0, 15), "<value><double>");
    EXPECT_EQ(digits.size(), 309u + 7);
    EXPECT_EQ(digits.substr(0, 4), "1000");
    EXPECT_EQ(digits.substr(digits.size() - 7), ".000000");
    // For the largest double, negated: 15 + 17 tag characters, one minus sign, 309 digits and
    // seven for the point and decimals.
    EXPECT_EQ(xml(Value::ofDouble(-1.7976931348623157e308)).size(), 15 + 17 + 1 + 309 + 7);
}

TEST(XmlTest, ParamsAreOneParamPerArrayElement) {
    Value params;
    params.append(Value(1));
    params.append(Value("s"_s));
    // An array gives one param element per item. A single non-array value gives one param, and an
    // invalid value gives no text at all.
    EXPECT_EQ(str(params.toParamsXml()),
              "<param><value><i4>1</i4></value></param><param><value>s</value></param>");
    EXPECT_EQ(str(Value(1).toParamsXml()), "<param><value><i4>1</i4></value></param>");
    EXPECT_EQ(str(Value().toParamsXml()), "");
}

TEST(XmlTest, EnvelopesWrapTheResultOrTheFault) {
    // An invalid result still fills the param element, leaving only the CRLF-tab and CRLF around
    // nothing.
    EXPECT_EQ(str(responseXml(Value())),
              "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>\r\n\t\r\n</param></params>"
              "</methodResponse>\r\n");
    EXPECT_EQ(str(responseXml(Value(1))),
              "<?xml version=\"1.0\"?>\r\n<methodResponse><params><param>\r\n\t<value><i4>1</i4></value>\r\n</param>"
              "</params></methodResponse>\r\n");
    EXPECT_EQ(str(faultResponseXml(Value(1, "unknown method name"_s))),
              "<?xml version=\"1.0\"?>\r\n<methodResponse><fault>\r\n\t<value><struct><member><name>faultCode</name>"
              "<value><i4>1</i4></value></member><member><name>faultString</name><value>unknown method name</value>"
              "</member></struct></value>\r\n</fault></methodResponse>\r\n");
}

// Reading: the value read (as written back), and where the position ends.
TEST(XmlTest, ReadingRules) {
    // Cases whose end is whole expect the position at the input's length.
    constexpr uint32_t whole = String::npos;
    struct Case {
        const char* name;
        std::string input;
        bool ok;
        std::string read;  // toXml of the value read
        uint32_t end;      // position afterwards; whole: the input's length
    } cases[] = {
        {"no type tag", "<value>abc</value>", true, "<value>abc</value>", 18},
        {"spaces before untagged text stay", "<value>  abc</value>", true, "<value>  abc</value>", 20},
        {"empty element", "<value></value>", true, "<value></value>", 15},
        {"string tag with entity", "<value><string>a&amp;b</string></value>", true, "<value>a&amp;b</value>", 39},
        {"int tag", "<value><int>7</int></value>", true, "<value><i4>7</i4></value>", 27},
        {"i4 with space", "<value><i4> 7</i4></value>", true, "<value><i4>7</i4></value>", 26},
        {"leading white space and line breaks", " \r\n<value>\n <i4>+7</i4>\n</value>", true,
         "<value><i4>7</i4></value>", 32},
        {"boolean 1", "<value><boolean>1</boolean></value>", true, "<value><boolean>1</boolean></value>", 35},
        {"boolean 2", "<value><boolean>2</boolean></value>", false, "", 0},
        {"boolean without digits", "<value><boolean>x</boolean></value>", false, "", 0},
        {"integer without digits", "<value><i4>-</i4></value>", false, "", 0},
        {"integer above 32 bits clamps", "<value><i4>4294967296</i4></value>", true,
         "<value><i4>2147483647</i4></value>", 34},
        {"integer below 32 bits clamps", "<value><int>-99999999999999999999</int></value>", true,
         "<value><i4>-2147483648</i4></value>", 47},
        {"double", "<value><double>-1.5e3</double></value>", true,
         "<value><double>-1500.000000</double></value>", 38},
        {"double without a number", "<value><double>x</double></value>", false, "", 0},
        {"date-time", "<value><dateTime.iso8601>20260108T01:02:03</dateTime.iso8601></value>", true,
         "<value><dateTime.iso8601>20260108T01:02:03</dateTime.iso8601></value>", 69},
        {"date-time by field widths", "<value><dateTime.iso8601>2026018T1:2:3</dateTime.iso8601></value>", true,
         "<value><dateTime.iso8601>20260108T01:02:03</dateTime.iso8601></value>", 65},
        {"date-time short", "<value><dateTime.iso8601>20260108T01:02</dateTime.iso8601></value>", false, "", 0},
        {"base64 with line breaks", "<value><base64>YW\r\nJj</base64></value>", true,
         "<value><base64>YWJj</base64></value>", 38},
        {"array", "<value><array><data><value><i4>1</i4></value> <value>x</value></data></array></value>", true,
         "<value><array><data><value><i4>1</i4></value><value>x</value></data></array></value>", 85},
        {"array ends at the first bad element",
         "<value><array><data><value><i4>1</i4></value><value><i4>z</i4></value></data></array></value>", true,
         "<value><array><data><value><i4>1</i4></value></data></array></value>", 70},
        {"array without data", "<value><array><value><i4>1</i4></value></array></value>", false, "", 0},
        {"struct", "<value><struct><member><name>b</name><value>2</value></member>"
                   "<member><name>a</name><value><i4>1</i4></value></member></struct></value>",
         true,
         "<value><struct><member><name>a</name><value><i4>1</i4></value></member>"
         "<member><name>b</name><value>2</value></member></struct></value>",
         whole},
        {"struct repeating a member keeps the last",
         "<value><struct><member><name>a</name><value>1</value></member>"
         "<member><name>a</name><value>2</value></member></struct></value>",
         true, "<value><struct><member><name>a</name><value>2</value></member></struct></value>", whole},
        {"struct member name is unescaped",
         "<value><struct><member><name>a&amp;b</name><value>1</value></member></struct></value>", true,
         "<value><struct><member><name>a&amp;b</name><value>1</value></member></struct></value>", 85},
        {"struct with a failing member", "<value><struct><member><name>a</name><value><i4>x</i4></value></member>"
                                         "</struct></value>",
         false, "", 0},
        {"type tag with an attribute", "<value><i4 kind=\"x\">1</i4></value>", false, "", 0},
        {"type tag with a space", "<value><i4 >1</i4></value>", false, "", 0},
        {"empty-element tag", "<value><nil/></value>", false, "", 0},
        {"empty string element", "<value><string/></value>", true, "<value></value>", whole},
        {"empty base64 element", "<value> <base64/> </value>", true, "<value><base64></base64></value>", whole},
        {"empty value element", "<value/><value>x</value>", true, "<value></value>", 8},
        {"empty data element", "<value><array><data/></array></value>", true,
         "<value><array><data></data></array></value>", whole},
        {"empty struct element", "<value><struct/></value>", true, "<value><struct></struct></value>", whole},
        {"empty elements inside an array",
         "<value><array><data><value/><value><string/></value></data></array></value>", true,
         "<value><array><data><value></value><value></value></data></array></value>", whole},
        {"empty element with an attribute", "<value><string a=\"1\"/></value>", false, "", 0},
        {"empty array element", "<value><array/></value>", false, "", 0},
        {"unknown tag", "<value><long>1</long></value>", false, "", 0},
        {"upper-case tag", "<VALUE><i4>1</i4></VALUE>", false, "", 0},
        {"no value element", "<i4>1</i4>", false, "", 0},
        {"nothing", "", false, "", 0},
        {"integer without end tags", "<value><i4>7", true, "<value><i4>7</i4></value>", 12},
        {"integer end tag skipped", "<value><i4>7<value>8</value>", true, "<value><i4>7</i4></value>", 28},
        {"string without any tag after", "<value>abc", false, "", 0},
    };
    // Each input is read from position 0. A failed read must leave the value invalid (written as
    // empty text) and the position back at 0. A successful read leaves the position right after
    // what it consumed.
    for (const Case& c : cases) {
        const String input = text(c.input);
        uint32_t pos = 0;
        // Starting from the integer 1 makes a failed read that left the old value untouched show
        // up as a mismatch.
        Value v(1);
        EXPECT_EQ(v.fromXml(input, pos), c.ok) << c.name;
        EXPECT_EQ(xml(v), c.read) << c.name;
        // "array ends at the first bad element" stops at 70, right after the failing element (45 +
        // 25 characters), leaving the array's end tags unread. "empty value element" stops at 8,
        // after "<value/>", leaving the second element for a later read. "integer end tag skipped"
        // ends at 28, past the nested <value>8</value>.
        EXPECT_EQ(pos, c.end == whole ? input.length() : c.end) << c.name;
    }
}

TEST(XmlTest, ReadDateTimeHoldsTheCalendarFields) {
    uint32_t pos = 0;
    // This constructor reads from text at a position, just as fromXml does.
    Value v("<value><dateTime.iso8601>20260108T01:02:03</dateTime.iso8601></value>"_s, pos);
    const DateTimeFields t = v.asDateTime();
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 8);
    EXPECT_EQ(t.hours, 1);
    EXPECT_EQ(t.minutes, 2);
    EXPECT_EQ(t.seconds, 3);
    // Reading fills only the calendar and clock fields: weekday and day of year stay 0 and
    // daylight is -1. For this reason the round-trip test below sets daylight to -1.
    EXPECT_EQ(t.weekDay, 0);
    EXPECT_EQ(t.yearDay, 0);
    EXPECT_EQ(t.daylight, -1);
}

TEST(XmlTest, ReadingAtAPositionLeavesTheRestForTheNextRead) {
    const String doc = "<params><param><value><i4>1</i4></value></param><param><value>two</value></param></params>"_s;
    uint32_t pos = 0;
    // Reads a params list by hand. Each fromXml stops right after its value element, so the
    // position then sits on </param> for the next skipPrefix.
    ASSERT_TRUE(skipPrefix("<params>", doc, pos));
    std::string read;
    while (skipPrefix("<param>", doc, pos)) {
        Value v;
        ASSERT_TRUE(v.fromXml(doc, pos));
        read += xml(v);
        skipPrefix("</param>", doc, pos);
    }
    EXPECT_EQ(read, "<value><i4>1</i4></value><value>two</value>");
    EXPECT_TRUE(skipPrefix("</params>", doc, pos));
    EXPECT_EQ(pos, doc.length());
}

std::string nested(int levels, const std::string& inner) {
    // Wraps inner in the given number of array and data openings and their matching closings.
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<value><array><data>";
    s += inner;
    for (int i = 0; i < levels; ++i) s += "</data></array></value>";
    return s;
}

TEST(XmlTest, NestingIsBoundedAndDeeperInputFails) {
    uint32_t pos = 0;
    Value v;
    // Exactly maxDepth levels of arrays around a string still read. The walk below follows the
    // first element downwards and must count maxDepth arrays.
    EXPECT_TRUE(v.fromXml(text(nested(XmlReader::maxDepth, "<value>x</value>")), pos));
    int depth = 0;
    for (const Value* p = &v; p->type() == TypeArray; p = &p->get(0)) ++depth;
    EXPECT_EQ(depth, static_cast<int>(XmlReader::maxDepth));

    pos = 0;
    // One level more fails as a whole: the value is left invalid and the position back at 0, with
    // no partial tree kept.
    EXPECT_FALSE(v.fromXml(text(nested(XmlReader::maxDepth + 1, "<value>x</value>")), pos));
    EXPECT_FALSE(v.isValid());
    EXPECT_EQ(pos, 0u);

    // Far beyond the limit, with structs too and no end tags at all.
    std::string hostile;
    // 200000 alternating struct and array openings, with no end tags at all, far beyond maxDepth.
    // The read must fail and restore the position.
    for (int i = 0; i < 200000; ++i) hostile += i % 2 ? "<value><array><data>" : "<value><struct><member><name>n</name>";
    pos = 0;
    EXPECT_FALSE(v.fromXml(text(hostile), pos));
    EXPECT_EQ(pos, 0u);
}

TEST(XmlTest, ElementsWithoutEndTagsReadOnceEach) {
    std::string body = "<value><array><data>";
    // 87000 elements, each an integer with neither </i4> nor </value>. Each still reads as the
    // integer 1 inside the one array, and the position reaches the end of the input.
    for (int i = 0; i < 87000; ++i) body += "<value><i4>1";
    uint32_t pos = 0;
    Value v;
    ASSERT_TRUE(v.fromXml(text(body), pos));
    EXPECT_EQ(v.size(), 87000);
    EXPECT_EQ(v.get(86999).asInt(), 1);
    EXPECT_EQ(pos, body.size());
}

TEST(XmlTest, AMethodCallReadsItsNameAndEachParameter) {
    struct Case {
        const char* body;
        const char* name;
        int32_t params;  // -1: no parameter list read
        const char* firstXml;
    };
    // An empty methodName gives no parameter list at all. A methodName without its end tag gives
    // an empty name, as does an empty body.
    const Case cases[] = {
        {"<methodCall><methodName>m</methodName><params><param><value><i4>1</i4></value></param>"
         "<param><value>b</value></param></params></methodCall>",
         "m", 2, "<value><i4>1</i4></value>"},
        {"<methodName>m</methodName><params>\r\n <param>\t<value>x</value> </param></params>", "m", 1,
         "<value>x</value>"},
        // An unknown type tag leaves an invalid element, and the list ends there.
        {"<methodName>m</methodName><params><param><value><nil/></value></param><param><value>b</value></param>",
         "m", 1, ""},
        {"<methodName></methodName><params><param><value>a</value></param></params>", "", -1, ""},
        {"<methodName>m</methodName>", "m", -1, ""},
        {"<methodName>m", "", -1, ""},
        {"", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Value params;
        EXPECT_EQ(str(readMethodCall(text(c.body), params)), c.name);
        // A negative count means params must stay invalid, not become an empty array.
        if (c.params < 0) {
            EXPECT_FALSE(params.isValid());
            continue;
        }
        ASSERT_EQ(params.size(), c.params);
        EXPECT_EQ(xml(params.get(0)), c.firstXml);
    }
}

// Each parameter without end tags once made the reading search the rest of
// the body again: a mebibyte of them took half a minute.
TEST(XmlTest, ParametersWithoutEndTagsReadOnceEach) {
    // Appends parameters without end tags until the body reaches a mebibyte.
    std::string body = "<methodName>m</methodName><params>";
    while (body.size() < (1u << 20)) body += "<param><value>a";
    Value params;
    ASSERT_EQ(str(readMethodCall(text(body), params)), "m");
    // Each "<param><value>a" is 15 characters and the head "<methodName>m</methodName><params>" is
    // 34, so there are (size - 34) / 15 parameters.
    EXPECT_EQ(params.size(), static_cast<int32_t>((body.size() - 34) / 15));
    // The last one has no "<" after its text: it fails alone.
    EXPECT_EQ(str(params.get(params.size() - 2).asString()), "a");
    EXPECT_FALSE(params.get(params.size() - 1).isValid());
}

TEST(XmlTest, AStructOfManyMembersInReverseOrderReadsSorted) {
    std::string body = "<value><struct>";
    // 30000 members are written from m30000 down to m1, each holding its own number as an i4
    // value.
    for (int i = 30000; i > 0; --i)
        body += "<member><name>m" + std::to_string(i) + "</name><value><i4>" + std::to_string(i) + "</i4></value></member>";
    body += "</struct></value>";
    uint32_t pos = 0;
    Value v;
    ASSERT_TRUE(v.fromXml(text(body), pos));
    ASSERT_EQ(v.size(), 30000);
    const ValueDict& members = v.asStruct().members();
    // After reading, keys must be strictly ascending whatever order they arrived in; lookup by
    // name then finds m12345.
    for (uint32_t i = 1; i < members.count(); ++i) ASSERT_TRUE(members.itemAt(i - 1).key < members.itemAt(i).key);
    EXPECT_EQ(v.get("m12345").asInt(), 12345);
}

TEST(XmlTest, WritingAndReadingAgreeOnEveryKind) {
    DateTimeFields t;
    // daylight is set to -1 to match what reading yields, so the two trees compare equal.
    t.year = 1999, t.month = 12, t.day = 31, t.hours = 23, t.minutes = 59, t.seconds = 58, t.daylight = -1;
    Value tree;
    tree.append(Value(-5));
    tree.append(Value::ofDouble(0.125));
    tree.append(Value::ofBool(true));
    // Covers every entity character and a two-byte UTF-8 sequence; the next element, an empty
    // string, must also survive the round trip.
    tree.append(Value("<&>'\" \xC3\xA9"_s));
    tree.append(Value(""_s));
    tree.append(Value::ofDateTime(t));
    // Binary data with a NUL and a 0xFF byte, passed with explicit length 3 so the NUL is kept.
    tree.append(Value::ofBinary(Memory("\0\xFF\x10", 3)));
    // The member name holds an ampersand, so names must be escaped on writing and unescaped on
    // reading for the trees to compare equal.
    tree.item(7).set("inner & name", tree.mid(0, 2));
    uint32_t pos = 0;
    Value read;
    const String written = tree.toXml();
    ASSERT_TRUE(read.fromXml(written, pos));
    EXPECT_TRUE(read == tree) << xml(read);
    // Ending at the written text's length shows that nothing was left unread.
    EXPECT_EQ(pos, written.length());
}

TEST(XmlTest, FaultsReadFromAStruct) {
    struct Case {
        const char* name;
        std::string input;
        bool ok;
        std::string asString;  // or the exception text
    } cases[] = {
        {"fault", "<value><struct><member><name>faultString</name><value>bad</value></member>"
                  "<member><name>faultCode</name><value><int>3</int></value></member></struct></value>",
         true, "3: bad"},
        {"code as a string", "<value><struct><member><name>faultCode</name><value>12</value></member>"
                             "<member><name>faultString</name><value></value></member></struct></value>",
         true, "12: "},
        {"not a struct", "<value><array><data></data></array></value>", false, ""},
        {"no value element", "<struct></struct>", false, ""},
        {"failing member", "<value><struct><member><name>faultCode</name><value><i4>x</i4></value></member>"
                           "</struct></value>",
         false, ""},
        {"missing faultString", "<value><struct><member><name>faultCode</name><value><i4>1</i4></value></member>"
                                "</struct></value>",
         false, "EBadItem:dict:82"},
        {"faultCode of another kind", "<value><struct><member><name>faultCode</name><value><double>1</double>"
                                      "</value></member><member><name>faultString</name><value>m</value></member>"
                                      "</struct></value>",
         false, "EBadType:objectvalue:21"},
    };
    // faultFromXml needs a struct holding both members. A missing faultString or a faultCode of
    // another kind throws, and the test then records the exception text. A faultCode given as
    // untagged text still reads; on success asString gives "code: text".
    for (const Case& c : cases) {
        const String input = text(c.input);
        uint32_t pos = 0;
        Value v;
        std::string outcome;
        bool ok = false;
        try {
            ok = v.faultFromXml(input, pos);
            if (ok) outcome = str(v.asString());
        } catch (const Exception& e) {
            outcome = str(e.text());
        }
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(outcome, c.asString) << c.name;
        // Success consumes the whole input. Any failure, returned or thrown, leaves the position
        // at 0 and the value not a fault.
        EXPECT_EQ(pos, ok ? input.length() : 0u) << c.name;
        EXPECT_EQ(v.isFault(), ok) << c.name;
    }
}

TEST(XmlTest, EscapingAndUnescaping) {
    struct Case {
        std::string plain, escaped;
    } cases[] = {
        {"a<b", "a&lt;b"}, {"<>&'\"", "&lt;&gt;&amp;&apos;&quot;"}, {"", ""}, {"\xFF\x01", "\xFF\x01"},
    };
    for (const Case& c : cases) {
        // Escaping and unescaping must be inverses here. Only the five entity characters change;
        // bytes above 127 and control characters pass through.
        EXPECT_EQ(str(xmlEscape(text(c.plain))), c.escaped);
        EXPECT_EQ(str(xmlUnescape(text(c.escaped))), c.plain);
    }
    struct Unescape {
        std::string in, out;
    } unescapes[] = {
        {"&foo;", "&foo;"}, {"&#60;", "&#60;"}, {"a&", "a&"}, {"&amp;lt;", "&lt;"}, {"&&lt;", "&<"},
        {"&lt", "&lt"}, {"&quot;&apos", "\"&apos"},
    };
    // Unescaping replaces only the five named entities, each with its semicolon, in one pass.
    // Numeric references, unknown names and unterminated ones stay as they are, and "&amp;lt;"
    // becomes "&lt;", not "<".
    for (const Unescape& c : unescapes) EXPECT_EQ(str(xmlUnescape(text(c.in))), c.out) << c.in;
    const String plain = "nothing to replace"_s;
    // When there is nothing to replace, both functions return the same storage instead of a copy,
    // checked by comparing data pointers.
    EXPECT_EQ(xmlEscape(plain).data(), plain.data());
    EXPECT_EQ(xmlUnescape(plain).data(), plain.data());
}

TEST(XmlTest, Base64) {
    struct Case {
        std::string bytes, encoded;
    } cases[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
        {std::string("\0\xFF\xFE", 3), "AP/+"},
    };
    for (const Case& c : cases) {
        // Encoding pads with = to a multiple of four characters; NUL and high bytes go through
        // thanks to explicit lengths.
        EXPECT_EQ(str(base64Encode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))), c.encoded);
        const Memory m = base64Decode(text(c.encoded));
        EXPECT_EQ(std::string(m.data(), m.length()), c.bytes) << c.encoded;
    }
    struct Decode {
        std::string in, out;
    } decodes[] = {
        {"YW\r\nJj", "abc"}, {" Y W J j \t", "abc"}, {"YQ", "a"}, {"YWI", "ab"}, {"YQ==YWJj", "a"},
        {"YWJjZA", "abcd"},
    };
    // Decoding skips white space and line breaks and accepts missing padding. It stops at the
    // first padding, so "YQ==YWJj" yields only "a".
    for (const Decode& c : decodes) {
        const Memory m = base64Decode(text(c.in));
        EXPECT_EQ(std::string(m.data(), m.length()), c.out) << c.in;
    }
}

TEST(XmlTest, ScanningHelpers) {
    const String doc = "  <a><b>text</b> </a>"_s;
    uint32_t pos = 0;
    // skipPrefix fails when the text after the white space is not the prefix, and leaves pos
    // unmoved.
    EXPECT_FALSE(skipPrefix("<b>", doc, pos));
    EXPECT_EQ(pos, 0u);
    EXPECT_TRUE(skipPrefix("<a>", doc, pos));
    // Two spaces plus "<a>" put pos at 5. nextTag then returns "<b>" and moves to 8.
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(str(nextTag(doc, pos)), "<b>");
    EXPECT_EQ(pos, 8u);
    // At 8 the next text is "text", not a tag, so nextTag returns empty and keeps pos.
    EXPECT_EQ(str(nextTag(doc, pos)), "");
    EXPECT_EQ(pos, 8u);
    uint32_t from = 0;
    // textBetween finds the element from the position onwards, returns its content and moves past
    // its end tag: 2 + 3 + 3 + 4 + 4 = 16.
    EXPECT_EQ(str(textBetween("<b>", doc, from)), "text");
    EXPECT_EQ(from, 16u);
    EXPECT_EQ(str(textBetween("<c>", doc, from)), "");
    EXPECT_EQ(from, 16u);
    // skipPast searches forward and moves after the match; a second search finds nothing more and
    // fails.
    EXPECT_TRUE(skipPast("</a>", doc, from));
    EXPECT_EQ(from, doc.length());
    EXPECT_FALSE(skipPast("</a>", doc, from));
    uint32_t inside = 3;
    // From 3, inside "<a>", there is no later "<a>", so skipPast fails and leaves the position.
    EXPECT_FALSE(skipPast("<a>", doc, inside));
    EXPECT_EQ(inside, 3u);
    uint32_t open = 0;
    // A tag never closed by ">" is not returned, and the position stays at 0.
    EXPECT_EQ(str(nextTag("  <never closed"_s, open)), "");
    EXPECT_EQ(open, 0u);
    uint32_t vt = 0;
    // Vertical tab and form feed count as white space before a prefix: 2 + 3 = 5.
    EXPECT_TRUE(skipPrefix("<x>", "\v\f<x>"_s, vt));
    EXPECT_EQ(vt, 5u);
}

TEST(XmlTest, StringWithoutAnyFollowingTagLogsNoEndTag) {
    char path[] = "/tmp/xmlrpc-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Trace output goes to a fresh temporary file so the test can read back exactly what the two
    // failed reads log. It is switched back to stdout right after them.
    Console::instance()->setOutput(LogTrace, String(path));
    uint32_t pos = 0;
    Value v;
    // A string without any following tag and a base64 value without one both fail, each logging
    // "no end tag" under its own type's name.
    EXPECT_FALSE(v.fromXml("<value>no tag after this"_s, pos));
    EXPECT_FALSE(v.fromXml("<value><base64>YWJj"_s, pos));
    Console::instance()->setOutput(LogTrace, "stdout"_s);
    std::ifstream in(path);
    std::stringstream log;
    log << in.rdbuf();
    std::remove(path);
    EXPECT_NE(log.str().find("TRACE xmlrpc.StringValue.fromXml no end tag\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("TRACE xmlrpc.Base64Value.fromXml no end tag\n"), std::string::npos) << log.str();
}

}  // namespace

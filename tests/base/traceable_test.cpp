// Caller text in trace lines: control bytes escaped, long texts cut with
// their whole length noted.
#include "base/traceable.h"

#include <gtest/gtest.h>

#include <string>

using namespace trivane;

namespace {

// Copies the String by its length, so the NUL byte in one case stays in the std::string that is
// compared.
std::string str(const String& s) { return std::string(s.data(), s.length()); }
// Builds the String from a pointer and a length rather than from a C string, so an embedded NUL
// reaches traceable intact.
String text(const std::string& s) {
    String t;
    t.append(s.data(), static_cast<uint32_t>(s.size()));
    return t;
}

TEST(TraceableTest, ControlBytesAreEscapedAndLongTextsCut) {
    struct Case {
        std::string in;
        std::string out;
    };
    // 256 bytes is the bound: this text comes back as it is, and one byte more is cut.
    const std::string a256(256, 'a');
    const Case cases[] = {
        {"", ""},
        {"plain name \xc3\xa9", "plain name \xc3\xa9"},
        {"a\r\nforged line", "a\\x0d\\x0aforged line"},
        {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
        {a256, a256},
        {a256 + "b", a256 + "... (257 bytes)"},
        {std::string(1 << 20, 'n'), std::string(256, 'n') + "... (1048576 bytes)"},
        // An escape that would pass the bound is left out whole.
        {std::string(254, 'a') + "\n", std::string(254, 'a') + "... (255 bytes)"},
        {std::string(252, 'a') + "\n", std::string(252, 'a') + "\\x0a"},
        {std::string(300, '\n'), [] {
             std::string s;
             // 64 escapes of four bytes each fill exactly 256 bytes, so no escape of the 300 line
             // feeds fits past the bound.
             for (int i = 0; i < 64; ++i) s += "\\x0a";
             return s + "... (300 bytes)";
         }()},
    };
    for (const Case& c : cases) {
        // Only the first 40 bytes label a failing case, so the 1 MiB input does not flood the test
        // output.
        SCOPED_TRACE(c.in.substr(0, 40));
        EXPECT_EQ(str(traceable(text(c.in))), c.out);
    }
}

TEST(TraceableTest, AShortCleanTextIsShared) {
    const String name = text("startVpn");
    // Equal data pointers show that a short text with nothing to escape comes back in the same
    // buffer.
    EXPECT_EQ(traceable(name).data(), name.data());
    // The second argument sets the bound: 3 keeps "abc" and still notes all 6 bytes.
    EXPECT_EQ(str(traceable(text("abcdef"), 3)), "abc... (6 bytes)");
}

}  // namespace

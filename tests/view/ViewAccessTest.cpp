// Who the viewer lets in: the token in the query or the X-Blocktool-Token header, and the Host
// names.
#include "ViewAccess.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

// As long as a token from randomToken(), 32 characters. It starts with 0 and ends with f, so the
// tests that put a 1 first or an e last do get a different text.
const std::string TOKEN = "0123456789abcdef0123456789abcdef";

TEST(ViewAccess, TokensAreFreshLowerCaseHex) {
    // A set drops repeats, so eight entries at the end mean that no two of the eight tokens were
    // equal.
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string t = randomToken();
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 8u);
}

// The unequal texts differ in length by one character either way, or only in the last character: a
// comparison of the common part alone, or one that left out the end, would fail here.
TEST(ViewAccess, SameSecretComparesWholeTexts) {
    EXPECT_TRUE(sameSecret(TOKEN, TOKEN));
    EXPECT_FALSE(sameSecret(TOKEN, TOKEN.substr(0, 31)));
    EXPECT_FALSE(sameSecret(TOKEN, TOKEN + "0"));
    std::string last = TOKEN;
    last.back() = 'e';
    EXPECT_FALSE(sameSecret(TOKEN, last));
    EXPECT_FALSE(sameSecret(TOKEN, ""));
}

TEST(ViewAccess, TheTokenInTheQueryOrTheHeaderLetsIn) {
    const ViewAccess access(TOKEN, "127.0.0.1", 8123);
    std::string wrong = TOKEN;
    wrong[0] = '1';
    // No value given at all, as against an empty one: the cases below refuse both.
    const std::optional<std::string> none;
    // One right token is enough, in either place, and a wrong one in the other place does not
    // spoil it. The value has to be the whole token, with nothing before or after it.
    struct Case {
        const char* what;
        std::optional<std::string> query;
        std::optional<std::string> header;
        bool allowed;
    };
    const Case cases[] = {
        {"query", TOKEN, none, true},
        {"header", none, TOKEN, true},
        {"both", TOKEN, TOKEN, true},
        {"wrong query, right header", wrong, TOKEN, true},
        {"right query, wrong header", TOKEN, wrong, true},
        {"none", none, none, false},
        {"empty query", std::string(), none, false},
        {"empty header", none, std::string(), false},
        {"wrong query", wrong, none, false},
        {"wrong header", none, wrong, false},
        // What a cookie of this server would have held: a header's value is the token alone.
        {"cookie text in the header", none, "blocktool_view_8123=" + TOKEN, false},
        {"header token with more after it", none, TOKEN + "0", false},
        {"query token cut short", TOKEN.substr(0, 16), none, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(access.authorised(c.query, c.header), c.allowed) << c.what;
    }
}

// A default ViewAccess is given no token. An empty text offered must not count as a match for
// that, so it is refused just as an absent one is.
TEST(ViewAccess, NoTokenLetsNothingIn) {
    const ViewAccess access;
    EXPECT_FALSE(access.authorised(std::string(), std::string()));
    EXPECT_FALSE(access.authorised(std::nullopt, std::nullopt));
}

TEST(ViewAccess, OnlyThisServersHostNamesAreAllowed) {
    struct Case {
        const char* bind;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1:8123", true},
        {"127.0.0.1", "localhost:8123", true},
        {"127.0.0.1", "[::1]:8123", true},
        {"0.0.0.0", "0.0.0.0:8123", true},
        {"192.168.1.20", "192.168.1.20:8123", true},
        {"::1", "[::1]:8123", true},
        {"::", "[::]:8123", true},
        {"fe80::1", "[fe80::1]:8123", true},
        {"127.0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1:8124", false},
        {"127.0.0.1", "localhost", false},
        {"127.0.0.1", "evil.example:8123", false},
        {"127.0.0.1", "localhost.evil.example:8123", false},
        {"127.0.0.1", "LOCALHOST:8123", false},
        {"127.0.0.1", "", false},
        {"127.0.0.1", "::1:8123", false},
        {"fe80::1", "fe80::1:8123", false},
        {"192.168.1.20", "192.168.1.21:8123", false},
        {"127.0.0.1", " 127.0.0.1:8123", false},
    };
    for (const Case& c : cases) {
        // The bind address is fixed at construction, so each row needs its own object. The port
        // stays 8123, which leaves the port as the one thing wrong in the 8124 row.
        const ViewAccess access(TOKEN, c.bind, 8123);
        EXPECT_EQ(access.hostAllowed(c.host), c.allowed) << c.bind << " / '" << c.host << "'";
    }
}

// Without brackets the colons of an IPv6 address would run into the one before the port; names and
// IPv4 addresses stay as they are.
TEST(ViewAccess, IPv6AddressesStandInBracketsInAUrl) {
    EXPECT_EQ(ViewAccess::urlAddress("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ViewAccess::urlAddress("localhost"), "localhost");
    EXPECT_EQ(ViewAccess::urlAddress("::1"), "[::1]");
    EXPECT_EQ(ViewAccess::urlAddress("fe80::1"), "[fe80::1]");
}

}  // namespace

TEST(ViewAccess, LoopbackAndWildcardAddresses) {
    const struct {
        const char* bind;
        bool loopback, wildcard;
    } cases[] = {
        {"127.0.0.1", true, false},   {"127.1.2.3", true, false}, {"localhost", true, false},
        {"LocalHost", true, false},   {"::1", true, false},       {"::ffff:127.0.0.1", true, false},
        {"0.0.0.0", false, true},     {"::", false, true},        {"192.168.1.5", false, false},
        {"10.127.0.1", false, false}, {"fe80::1", false, false},  {"example.org", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ViewAccess::loopback(c.bind), c.loopback) << c.bind;
        EXPECT_EQ(ViewAccess::wildcard(c.bind), c.wildcard) << c.bind;
    }
}

TEST(ViewAccess, TheAddressTheUrlNamesIsAHostLetIn) {
    // The fourth argument adds a host to the bind address's own and does not replace it. A
    // wildcard bind still lets in no other address, such as 192.0.2.8.
    const ViewAccess shown(TOKEN, "0.0.0.0", 8123, "192.0.2.7");
    EXPECT_TRUE(shown.hostAllowed("192.0.2.7:8123"));
    EXPECT_TRUE(shown.hostAllowed("0.0.0.0:8123"));
    EXPECT_FALSE(shown.hostAllowed("192.0.2.8:8123"));
    // The address is passed bare and matched in brackets, as a Host header carries it.
    const ViewAccess v6(TOKEN, "::", 8123, "2001:db8::7");
    EXPECT_TRUE(v6.hostAllowed("[2001:db8::7]:8123"));
    // Without the fourth argument the same host is refused.
    const ViewAccess plain(TOKEN, "127.0.0.1", 8123);
    EXPECT_FALSE(plain.hostAllowed("192.0.2.7:8123"));
}

// Who the viewer lets in: the token in the query or the page's cookie, and the Host names.
#include "ViewAccess.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

const std::string TOKEN = "0123456789abcdef0123456789abcdef";

TEST(ViewAccess, TokensAreFreshLowerCaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string t = randomToken();
        ASSERT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(ViewAccess, SameSecretComparesWholeTexts) {
    EXPECT_TRUE(sameSecret(TOKEN, TOKEN));
    EXPECT_FALSE(sameSecret(TOKEN, TOKEN.substr(0, 31)));
    EXPECT_FALSE(sameSecret(TOKEN, TOKEN + "0"));
    std::string last = TOKEN;
    last.back() = 'e';
    EXPECT_FALSE(sameSecret(TOKEN, last));
    EXPECT_FALSE(sameSecret(TOKEN, ""));
}

TEST(ViewAccess, TheTokenInTheQueryOrTheCookieLetsIn) {
    const ViewAccess access(TOKEN, "127.0.0.1", 8123);
    std::string wrong = TOKEN;
    wrong[0] = '1';
    struct Case {
        const char* what;
        std::optional<std::string> query;
        std::string cookies;
        bool allowed;
    };
    const Case cases[] = {
        {"query", TOKEN, "", true},
        {"cookie alone", std::nullopt, "blocktool_view_8123=" + TOKEN, true},
        {"cookie among others", std::nullopt, "a=b; blocktool_view_8123=" + TOKEN + "; c=d", true},
        {"wrong query, right cookie", wrong, "blocktool_view_8123=" + TOKEN, true},
        {"none", std::nullopt, "", false},
        {"empty query", std::string(), "", false},
        {"wrong query", wrong, "", false},
        {"wrong cookie", std::nullopt, "blocktool_view_8123=" + wrong, false},
        {"cookie of another port", std::nullopt, "blocktool_view_8124=" + TOKEN, false},
        {"cookie name as a suffix", std::nullopt, "xblocktool_view_8123=" + TOKEN, false},
        {"token with more after it", std::nullopt, "blocktool_view_8123=" + TOKEN + "0", false},
        {"query token cut short", TOKEN.substr(0, 16), "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(access.authorised(c.query, c.cookies), c.allowed) << c.what;
    }
}

TEST(ViewAccess, TheCookieThePageSetsLetsInItsLaterRequests) {
    const ViewAccess access(TOKEN, "127.0.0.1", 8123);
    const std::string cookie = access.cookie();
    EXPECT_EQ(cookie, "blocktool_view_8123=" + TOKEN + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_TRUE(access.authorised(std::nullopt, cookie.substr(0, cookie.find(';'))));
}

TEST(ViewAccess, NoTokenLetsNothingIn) {
    const ViewAccess access;
    EXPECT_FALSE(access.authorised(std::string(), ""));
    EXPECT_FALSE(access.authorised(std::nullopt, "blocktool_view_0="));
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
        const ViewAccess access(TOKEN, c.bind, 8123);
        EXPECT_EQ(access.hostAllowed(c.host), c.allowed) << c.bind << " / '" << c.host << "'";
    }
}

TEST(ViewAccess, IPv6AddressesStandInBracketsInAUrl) {
    EXPECT_EQ(ViewAccess::urlAddress("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(ViewAccess::urlAddress("localhost"), "localhost");
    EXPECT_EQ(ViewAccess::urlAddress("::1"), "[::1]");
    EXPECT_EQ(ViewAccess::urlAddress("fe80::1"), "[fe80::1]");
}

}  // namespace

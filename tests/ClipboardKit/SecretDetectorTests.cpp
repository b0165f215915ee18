#include "ClipboardKit/SecretDetector.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace marlune {
namespace {

using Alphabet = SecretDetector::BodyAlphabet;

// A deterministic body of `n` characters that walks through the whole alphabet, so every
// character of the alphabet is exercised at some length.
std::string body(Alphabet alphabet, std::size_t n, std::size_t offset = 0) {
    std::string chars;
    for (int c = 0; c < 256; ++c) {
        if (SecretDetector::inAlphabet(alphabet, static_cast<unsigned char>(c))) {
            chars.push_back(static_cast<char>(c));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(chars[(i * 7 + offset) % chars.size()]);
    }
    return out;
}

std::string alnum(std::size_t n) {
    return body(Alphabet::alphanumeric, n);
}

constexpr SecretPolicy everything{true, true};

struct Case {
    std::string name;
    std::string text;
    std::optional<SecretKind> expected;
};

void expectAll(const std::vector<Case>& cases, SecretPolicy policy = everything) {
    for (const auto& c : cases) {
        const auto got = SecretDetector::classify(c.text, policy);
        if (c.expected) {
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            EXPECT_FALSE(got.has_value())
                << c.name << " was flagged as " << secretKindRawValue(*got);
        }
    }
}

TEST(SecretDetectorTest, EveryRuleFlagsBothEdgesAndRejectsOneBeyond) {
    for (std::size_t r = 0; r < SecretDetector::prefixRules.size(); ++r) {
        const auto& rule = SecretDetector::prefixRules[r];
        const std::string prefix(rule.prefix);
        // "sk-" also needs a long run inside its body, which sets its lowest length.
        const auto low = rule.needsLongRun ? std::max<std::size_t>(rule.minBody, 39)
                                           : static_cast<std::size_t>(rule.minBody);
        const auto high = static_cast<std::size_t>(rule.maxBody);
        const auto make = [&](std::size_t n) {
            return prefix + (rule.needsLongRun ? alnum(n) : body(rule.body, n, r));
        };
        for (std::size_t n : {low, high}) {
            EXPECT_EQ(SecretDetector::firstMatchingPrefixRule(make(n)), r)
                << prefix << " with a body of " << n;
            EXPECT_EQ(SecretDetector::classify(make(n), everything), rule.kind) << prefix << n;
        }
        EXPECT_FALSE(SecretDetector::classify(make(low - 1), everything))
            << prefix << " with a body one short";
        EXPECT_FALSE(SecretDetector::classify(make(high + 1), everything))
            << prefix << " with a body one too long";
    }
}

TEST(SecretDetectorTest, ExactLengthRulesRejectNeighbouringLengths) {
    expectAll({
        {"AKIA + 16", "AKIA" + body(Alphabet::upperDigit, 16), SecretKind::apiKey},
        {"AKIA + 17", "AKIA" + body(Alphabet::upperDigit, 17), std::nullopt},
        {"AKIA + 15", "AKIA" + body(Alphabet::upperDigit, 15), std::nullopt},
        {"AKIA + 16 with a lower-case letter", "AKIA" + std::string(15, 'Q') + "q", std::nullopt},
        {"ASIA + 16", "ASIA" + body(Alphabet::upperDigit, 16), SecretKind::apiKey},
        {"AIza + 35", "AIza" + body(Alphabet::base64URL, 35), SecretKind::apiKey},
        {"AIza + 34", "AIza" + body(Alphabet::base64URL, 34), std::nullopt},
        {"AIza + 36", "AIza" + body(Alphabet::base64URL, 36), std::nullopt},
        {"SK + 32 lower hex", "SK" + body(Alphabet::lowerHex, 32), SecretKind::apiKey},
        {"SK + 31 lower hex", "SK" + body(Alphabet::lowerHex, 31), std::nullopt},
        {"SK + 33 lower hex", "SK" + body(Alphabet::lowerHex, 33), std::nullopt},
        {"SK + 32 upper hex", "SK" + std::string(32, 'A'), std::nullopt},
        {"SK + 32 hex with one g", "SK" + std::string(31, 'a') + "g", std::nullopt},
        {"npm_ + 36", "npm_" + alnum(36), SecretKind::token},
        {"npm_ + 35", "npm_" + alnum(35), std::nullopt},
        {"npm_ + 37", "npm_" + alnum(37), std::nullopt},
        {"ghp_ + 35", "ghp_" + alnum(35), std::nullopt},
        {"ghp_ + 36", "ghp_" + alnum(36), SecretKind::token},
        {"pypi- + 2048", "pypi-" + body(Alphabet::base64URL, 2048), SecretKind::token},
        {"pypi- + 2049", "pypi-" + body(Alphabet::base64URL, 2049), std::nullopt},
    });
}

TEST(SecretDetectorTest, BodyMustStandAloneAsAWord) {
    const std::string key = "AKIA" + body(Alphabet::upperDigit, 16);
    const std::string token = "ghp_" + alnum(40);
    expectAll({
        {"key inside prose", "Please rotate " + key + " before Friday.", SecretKind::apiKey},
        {"token in quotes", "token: '" + token + "'", SecretKind::token},
        {"token after an equals sign", "GH_TOKEN=" + token + "\n", SecretKind::token},
        {"token at the end of a URL", "https://x.test/?t=" + token, SecretKind::token},
        {"key glued to a word before", "X" + key, std::nullopt},
        {"key glued to an underscore before", "MY_" + key, std::nullopt},
        {"key followed by a lower-case letter", key + "x", std::nullopt},
        {"key followed by an underscore", key + "_", std::nullopt},
        {"token followed by an underscore", token + "_", std::nullopt},
        {"token followed by a dash", token + "-v2", SecretKind::token},
        {"sk- inside a slug", "my-task-" + alnum(45), std::nullopt},
        {"sk-SK locale code", "sk-SK", std::nullopt},
    });
}

TEST(SecretDetectorTest, ShortPrefixNeedsALongRunInsideItsBody) {
    expectAll({
        {"sk- + 32 alphanumerics", "sk-" + alnum(32), std::nullopt},
        {"sk- + 38 alphanumerics", "sk-" + alnum(38), std::nullopt},
        {"sk- + 39 alphanumerics", "sk-" + alnum(39), SecretKind::apiKey},
        {"sk-proj- with a long run", "sk-proj-" + alnum(48), SecretKind::apiKey},
        {"sk- body cut into short runs", "sk-" + alnum(30) + "-" + alnum(30) + "_" + alnum(30),
         std::nullopt},
        {"sk- body of 512 with a run", "sk-" + alnum(40) + body(Alphabet::base64URL, 472),
         SecretKind::apiKey},
        {"a long run outside the body does not count",
         "sk-" + alnum(20) + "-" + alnum(12) + " " + alnum(60), std::nullopt},
    });
}

TEST(SecretDetectorTest, FirstRuleInTableOrderGivesTheKind) {
    // "ghp_" (a token rule) comes first in the text, but "AKIA" comes first in the table.
    const std::string text = "ghp_" + alnum(40) + " and then AKIA" + body(Alphabet::upperDigit, 16);
    EXPECT_EQ(SecretDetector::firstMatchingPrefixRule(text), 0U);
    EXPECT_EQ(SecretDetector::classify(text, everything), SecretKind::apiKey);
}

TEST(SecretDetectorTest, PrivateKeysAreFlaggedButPublicKeysAreNot) {
    const std::string pemBody =
        "\nMIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu\n";
    const auto pem = [&](const std::string& label) {
        return "-----BEGIN " + label + "-----" + pemBody + "-----END " + label + "-----\n";
    };
    expectAll({
        {"PKCS#8", pem("PRIVATE KEY"), SecretKind::privateKey},
        {"RSA", pem("RSA PRIVATE KEY"), SecretKind::privateKey},
        {"EC", pem("EC PRIVATE KEY"), SecretKind::privateKey},
        {"OpenSSH", pem("OPENSSH PRIVATE KEY"), SecretKind::privateKey},
        {"encrypted", pem("ENCRYPTED PRIVATE KEY"), SecretKind::privateKey},
        {"armoured block", pem("PGP PRIVATE KEY BLOCK"), SecretKind::privateKey},
        {"header inside a message", "see below\r\n" + pem("RSA PRIVATE KEY"),
         SecretKind::privateKey},
        {"public key", pem("PUBLIC KEY"), std::nullopt},
        {"RSA public key", pem("RSA PUBLIC KEY"), std::nullopt},
        {"certificate", pem("CERTIFICATE"), std::nullopt},
        {"armoured public block", pem("PGP PUBLIC KEY BLOCK"), std::nullopt},
        {"label split over lines", "-----BEGIN RSA\nPRIVATE KEY-----", std::nullopt},
        {"header without its closing dashes", "-----BEGIN PRIVATE KEY", std::nullopt},
    });
}

TEST(SecretDetectorTest, SecretAccessKeyNeedsALongValueOnItsLine) {
    const std::string value40 = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    expectAll({
        {"credentials file", "aws_secret_access_key = " + value40, SecretKind::apiKey},
        {"environment export", "export AWS_SECRET_ACCESS_KEY=" + value40, SecretKind::apiKey},
        {"JSON", "{\"aws_secret_access_key\": \"" + value40 + "\"}", SecretKind::apiKey},
        {"run of 39", "aws_secret_access_key=" + value40.substr(0, 39), SecretKind::apiKey},
        {"run of 38", "aws_secret_access_key=" + value40.substr(0, 38), std::nullopt},
        {"placeholder", "aws_secret_access_key = <your secret here>", std::nullopt},
        {"value on another line", "aws_secret_access_key =\n" + value40, std::nullopt},
        {"value without the key", "secret = " + value40, std::nullopt},
    });
}

TEST(SecretDetectorTest, AuthorisationHeaderValuesAreTokens) {
    expectAll({
        {"header line", "Authorization: Bearer abc.DEF-123_~+/x==", SecretKind::token},
        {"one-character token", "Authorization: Bearer x", SecretKind::token},
        {"basic credentials", "Authorization: Basic dXNlcjpwYXNz", SecretKind::token},
        {"lower case", "authorization: bearer abc", SecretKind::token},
        {"curl", "curl -H 'Authorization: Bearer abc123' https://x.test", SecretKind::token},
        {"JSON", R"({"Authorization": "Bearer abc123"})", SecretKind::token},
        {"dictionary assignment", "h['Authorization'] = 'Basic dXNlcg=='", SecretKind::token},
        {"bare value", "Bearer eyJhbGciOiJIUzI1NiJ9.e30.abc", SecretKind::token},
        {"bare value with blanks around", "  Basic dXNlcjpwYXNz \n", SecretKind::token},
        {"header without a scheme", "Authorization: dXNlcjpwYXNz", SecretKind::token},
        {"quoted value without a scheme", R"("authorization": "abc123")", SecretKind::token},
        {"template with braces", "Authorization: Bearer {token}", std::nullopt},
        {"template with a variable", "Authorization: Bearer $TOKEN", std::nullopt},
        {"template in an f-string", R"(h = {"Authorization": f"Bearer {token}"})", std::nullopt},
        {"prose about headers", "Set the Authorization header to a bearer token.", std::nullopt},
        {"prose after a colon", "Authorization: the user signs in first.", std::nullopt},
        {"prose starting with Basic", "Basic idea: keep it simple.", std::nullopt},
        {"bearer in the middle of a line", "the bearer of this note", std::nullopt},
        {"scheme with nothing after it", "Authorization: Bearer", std::nullopt},
    });
}

TEST(SecretDetectorTest, CardNumbersNeedTheirShapeAndLuhn) {
    expectAll({
        {"unbroken", "4111111111111111", SecretKind::cardNumber},
        {"spaces", "4111 1111 1111 1111", SecretKind::cardNumber},
        {"dashes", "5555-5555-5555-4444", SecretKind::cardNumber},
        {"15-digit grouping", "3782 822463 10005", SecretKind::cardNumber},
        {"13 digits", "4222222222222", SecretKind::cardNumber},
        {"19 digits", "6200000000000000000", SecretKind::cardNumber},
        {"in a sentence", "Card: 4111 1111 1111 1111, exp 09/29.", SecretKind::cardNumber},
        {"Luhn fails", "4111 1111 1111 1112", std::nullopt},
        {"12 digits", "411111111113", std::nullopt},
        {"20 digits", "41111111111111111113", std::nullopt},
        {"mixed separators", "4111 1111-1111 1111", std::nullopt},
        {"double space", "4111  1111 1111 1111", std::nullopt},
        {"groups of two", "41 11 11 11 11 11 11 11", std::nullopt},
        {"glued to a word", "id4111111111111111", std::nullopt},
        {"decimal number", "4111111111111111.25", std::nullopt},
        {"path segment", "/orders/4111111111111111", std::nullopt},
        {"phone-style plus", "+4111111111111111", std::nullopt},
        {"millisecond timestamp", "1700000000004", std::nullopt}, // Luhn-valid, starts with 1
        {"suffix of a longer run", "9 4111 1111 1111 1111", std::nullopt},
    });
    EXPECT_TRUE(SecretDetector::luhnValid("1700000000004"));
}

TEST(SecretDetectorTest, OnlyCodeShapedNumbersAreOneTimeCodesNotYearsPricesOrPostcodes) {
    expectAll({
        {"six digits", "123456", SecretKind::oneTimeCode},
        {"seven digits", "4829137", SecretKind::oneTimeCode},
        {"eight digits", "12345678", SecretKind::oneTimeCode},
        {"leading zeros", "004213", SecretKind::oneTimeCode},
        {"split by a space", "123 456", SecretKind::oneTimeCode},
        {"split by a hyphen", "1234-5678", SecretKind::oneTimeCode},
        {"groups uneven by one, a local phone number", "555-1234", std::nullopt},
        {"surrounding white space", " 482913\n", SecretKind::oneTimeCode},
        {"a year", "2024", std::nullopt},
        {"a PIN", "0042", std::nullopt},
        {"a postal code", "90210", std::nullopt},
        {"a postal code in white space", "\t90210\n", std::nullopt},
        {"a price without its cents", "1299", std::nullopt},
        {"a price", "12.99", std::nullopt},
        {"a price with a thousands mark", "1,299", std::nullopt},
        {"nine digits", "123456789", std::nullopt},
        {"an order number with letters", "A123456", std::nullopt},
        {"an order number split like a code", "AB-1234", std::nullopt},
        {"year and month", "2024-05", std::nullopt},
        {"postal code plus four", "90210-1234", std::nullopt},
        {"two groups of two", "12 34", std::nullopt},
        {"three groups", "12 34 56", std::nullopt},
        {"two separators", "123--456", std::nullopt},
        {"a line break between the groups", "123 \n456", std::nullopt},
        {"inside a sentence", "Your code is 123456", std::nullopt},
        {"a date", "2024-05-17", std::nullopt},
    });
}

TEST(SecretDetectorTest, PolicySwitchesEachGovernOnlyTheirKinds) {
    const std::string key = "AKIA" + body(Alphabet::upperDigit, 16);
    const SecretPolicy secretsOff{false, true};
    const SecretPolicy codesOff{true, false};
    const SecretPolicy nothing{false, false};
    EXPECT_FALSE(SecretDetector::classify(key, secretsOff));
    EXPECT_FALSE(SecretDetector::classify("4111111111111111", secretsOff));
    EXPECT_FALSE(SecretDetector::classify("-----BEGIN PRIVATE KEY-----", secretsOff));
    EXPECT_EQ(SecretDetector::classify("123456", secretsOff), SecretKind::oneTimeCode);
    EXPECT_FALSE(SecretDetector::classify("123456", codesOff));
    EXPECT_EQ(SecretDetector::classify(key, codesOff), SecretKind::apiKey);
    EXPECT_EQ(SecretDetector::classify("4111111111111111", codesOff), SecretKind::cardNumber);
    EXPECT_FALSE(SecretDetector::classify("123456", nothing));
    EXPECT_FALSE(SecretDetector::classify(key, nothing));
}

TEST(SecretDetectorTest, NonUtf8AndEmptyInputAreHarmless) {
    expectAll({
        {"empty", "", std::nullopt},
        {"invalid UTF-8 around a key",
         std::string("\xff\xfe ") + "ghp_" + alnum(36) + std::string(" \xc3"), SecretKind::token},
        {"NUL bytes", std::string("abc\0def", 7), std::nullopt},
    });
}

} // namespace
} // namespace marlune

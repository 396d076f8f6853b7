// The login's pieces that need no server: digests, the PKCE pair, the query reader, the
// authorize address and where the verifier is kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "backend/cloud_database_controller.hpp"
#include "platform/base64.hpp"
#include "platform/deep_links.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/platform.hpp"
#include "platform/secure_random.hpp"
#include "platform/url_opener.hpp"
#include "scenes/game_setup.hpp"
#include "server/tests/support.hpp"
#include "wallet/zbd_login_controller.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

// The high half of each byte comes first and the digits are lower case, as in the expected texts:
// 0xe3 gives `e3`.
std::string Hex(const std::array<uint8_t, 32>& digest) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

TEST(Pkce, Sha256MatchesKnownDigestsAcrossBlockBoundaries) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // SHA-256 works on blocks of 64 bytes and adds at least 9 more, a marker byte and an 8-byte
    // length, so 55 bytes are the most that fit one block. The 64-byte input fills its block and
    // pushes the padding into a second one; a million bytes is exactly 15625 blocks, with the
    // padding again in one of its own.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // 112 bytes: two whole blocks and a tail.
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(ZBDLoginController::Sha256(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(Pkce, TheKnownVerifierAndChallengeComeOut) {
    // The worked example of RFC 7636, appendix B.
    const std::array<uint8_t, 32> random = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                            125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                            191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    // 32 bytes give 44 Base64 characters, the last of them `=`. URLEncode drops it, which leaves
    // the 43 of a verifier. The challenge below is the digest of that text, not of the 32 bytes
    // behind it.
    std::string verifier = ZBDLoginController::URLEncode(Base64Encode(random));
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(ZBDLoginController::URLEncode(Base64Encode(ZBDLoginController::Sha256(verifier))),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(ZBDLoginController::URLEncode("a+b/c=="), "a-b_c");
    // The bits 11111011 11111111 split into 62, 63 and a padded 60, which are `+`, `/` and `8`. So
    // two bytes reach both characters that URLEncode has to replace.
    const std::array<uint8_t, 2> two = {0xfb, 0xff};
    EXPECT_EQ(Base64Encode(two), "+/8=");
}

TEST(Pkce, EachPairIsFreshAndOfTheUrlSafeAlphabet) {
    // 256 bits at 6 bits a character need 43 characters. regex_match covers the whole string, so a
    // leftover `=` would fail.
    const std::regex form("[A-Za-z0-9_-]{43}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto [verifier, challenge] = ZBDLoginController::GeneratePKCE();
        EXPECT_TRUE(std::regex_match(verifier, form)) << verifier;
        EXPECT_TRUE(std::regex_match(challenge, form)) << challenge;
        // The provider later derives the challenge from the verifier in the same way, so a pair
        // that does not agree could not finish a login.
        EXPECT_EQ(challenge, ZBDLoginController::URLEncode(
                                 Base64Encode(ZBDLoginController::Sha256(verifier))));
        EXPECT_TRUE(seen.insert(verifier).second) << "a verifier came twice";
    }
    // The form of a random, version 4 GUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    const std::regex guid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string a = NewRandomGuid(), b = NewRandomGuid();
    EXPECT_TRUE(std::regex_match(a, guid)) << a;
    EXPECT_NE(a, b);
}

TEST(Pkce, GetParamReadsTheFirstKeyIgnoringCaseAndDecodesNothing) {
    struct Case {
        const char* url;
        const char* name;
        // Tells a key that is missing (nullopt) from one with an empty value, as in
        // `code=&state=s`.
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"hoserush://zbd/callback?code=abc&state=xyz", "code", "abc"},
        {"hoserush://zbd/callback?code=abc&state=xyz", "state", "xyz"},
        {"hoserush://zbd/callback?CODE=abc&state=xyz", "code", "abc"},
        {"hoserush://zbd/callback?code=a%2Bb&state=s", "code", "a%2Bb"},
        {"hoserush://zbd/callback?code=&state=s", "code", ""},
        {"hoserush://zbd/callback?state=s", "code", std::nullopt},
        {"hoserush://zbd/callback", "state", std::nullopt},
        // The first occurrence wins, also inside another key's name.
        {"hoserush://zbd/callback?xcode=1&code=2", "code", "1"},
        {"code=", "code", ""},
        {"", "code", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZBDLoginController::getParam(c.url, c.name), c.value) << c.url << " " << c.name;
}

TEST(Pkce, PercentEncodingKeepsOnlyWhatCannotLeaveItsPlace) {
    // Form encoding writes a space as `+` and escapes `~`, while `*`, `.`, `_` and `-` stay as
    // they are. A path segment, below, writes the space as `%20`.
    EXPECT_EQ(FormEncode("hoserush://zbd/callback?x=1 y&z*._-~"),
              "hoserush%3A%2F%2Fzbd%2Fcallback%3Fx%3D1+y%26z*._-%7E");
    struct Case {
        const char* tag;
        const char* segment;
    };
    // The dot is escaped as well, so a tag of `..` stays a name and cannot climb to the parent
    // path. `%` becomes `%25`, or the tag could pass for an escape of its own. `ë` is two bytes in
    // UTF-8 and gives two escapes.
    const Case cases[] = {
        {"hosemaster", "hosemaster"}, {"a/b", "a%2Fb"},   {"..", "%2E%2E"},    {"a.b", "a%2Eb"},
        {"x?y#z", "x%3Fy%23z"},       {"100%", "100%25"}, {"Zoë", "Zo%C3%AB"}, {"a b", "a%20b"}};
    for (const Case& c : cases) EXPECT_EQ(EncodePathSegment(c.tag), c.segment) << c.tag;
}

// The game scene's controller on an engine without a backend.
class LoginPieces : public ::testing::Test {
protected:
    // Declared before the engine, whose data folder it is.
    hrtest::TempDir dir;
    std::unique_ptr<Engine> engine;
    RecordingUrlOpener* opener = nullptr;
    ZBDLoginController* login = nullptr;

    // No scene is loaded and no backend installed: the controller sits alone on an object made by
    // hand. The step gives it a frame to start in before the test touches it.
    void SetUp() override {
        EngineOptions o;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        o.dataDir = dir.path();
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        auto recording = std::make_unique<RecordingUrlOpener>();
        opener = recording.get();
        engine->SetUrlOpener(std::move(recording));
        GameObject* object = engine->CreateObject("ZBD Login");
        login = object->AddComponent<ZBDLoginController>();
        engine->Step(1.0 / 60);
        ASSERT_EQ(ZBDLoginController::instance.Get(), login);
    }
    void TearDown() override { engine.reset(); }
};

TEST_F(LoginPieces, TheAuthorizeAddressIsBuiltExactly) {
    // The trailing slash belongs to the base address; the path is joined to it without a second
    // one.
    login->baseUrl = "https://api.zebedee.io/";
    login->clientId = "client-1";
    // This address has a query of its own. Its `?`, `=` and space are encoded, so the whole of it
    // stays one value of `redirect_uri`.
    login->redirectUrl = "hoserush://zbd/callback?from=game play";
    EXPECT_EQ(login->AuthorizeAddress("CHALLENGE", "STATE"),
              "https://api.zebedee.io/v0/oauth2/authorize?redirect_uri=hoserush%3A%2F%2Fzbd%"
              "2Fcallback%3Ffrom%3Dgame+play&scope=user&client_id=client-1&response_type=code&"
              "code_challenge=CHALLENGE&code_challenge_method=S256&state=STATE");
}

TEST_F(LoginPieces, TheVerifierIsKeptOwnerOnlyAndOutOfThePreferencesAndTheLog) {
    LogCapture log;
    login->baseUrl = "https://api.zebedee.io/";
    login->StartLogin();
    engine->Step(1.0 / 60);
    ASSERT_EQ(opener->opened.size(), 1u);
    const std::string verifier = login->StoredVerifier();
    // Stops the test if nothing was stored, since the searches below mean something just with a
    // real verifier.
    ASSERT_EQ(verifier.size(), 43u);
    const std::string state = engine->prefs().GetString("state");
    EXPECT_EQ(ZBDLoginController::getParam(opener->opened[0], "state"), state);
    // The challenge sent out has to come from the verifier on disk, because that is the one the
    // exchange will present after the return.
    EXPECT_EQ(ZBDLoginController::getParam(opener->opened[0], "code_challenge"),
              ZBDLoginController::URLEncode(Base64Encode(ZBDLoginController::Sha256(verifier))));

    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "zbd_verifier").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream prefsFile(dir.path() / "preferences.json");
    std::string prefsText((std::istreambuf_iterator<char>(prefsFile)), {});
    // Finding the state proves that this is the right file and that it has been written, so the
    // verifier's absence in the next check counts for something.
    EXPECT_NE(prefsText.find(state), std::string::npos) << "the state is a plain preference";
    EXPECT_EQ(prefsText.find(verifier), std::string::npos);
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.text.find(verifier), std::string::npos) << line.text;
    }

    // A file others may read is not trusted.
    ::chmod((dir.path() / "zbd_verifier").c_str(), 0644);
    // With mode 0644 the content is unchanged, yet the reader gives back an empty string and logs
    // an error.
    EXPECT_EQ(login->StoredVerifier(), "");
    EXPECT_TRUE(log.Contains(LogLevel::Error, "open to other users"));
}

TEST_F(LoginPieces, LinksThatAreNotOursAskTheBackendNothing) {
    LogCapture log;
    // A login is under way with a known state, so the first three links carry that state or one
    // close to it and are refused for the one thing that differs.
    login->StartLogin();
    const std::string state = engine->prefs().GetString("state");
    const std::string links[] = {
        "https://elsewhere.example/?code=c&state=" + state,  // not the return address
        "Hoserush://zbd/callback?code=c&state=" + state,     // the filter is case-sensitive
        "hoserush://zbd/callback?code=c&state=0" + state,    // another login's state
        "hoserush://zbd/callback?code=c",                    // no state at all
    };
    for (const std::string& link : links) {
        log.Clear();
        login->ContinueLogin(link);
        engine->Step(1.0 / 60);
        // This engine has no backend, so an attempt to exchange the code would show up as this
        // failure.
        EXPECT_FALSE(log.Contains("Failed to execute cloud script")) << link;
        EXPECT_FALSE(login->LoggedIn);
        for (const auto& line : log.Lines()) {
            // A refused link must not leave its query in the log either.
            EXPECT_EQ(line.text.find("code=c"), std::string::npos) << line.text;
        }
    }
}

TEST_F(LoginPieces, ASecondControllerRemovesItselfAndHandlesNoLink) {
    LogCapture log;
    // The launch address is still there when the reload makes the copy.
    DeepLinks::Of(*engine).SetLaunchAddress("hoserush://zbd/callback?code=c&state=s");
    GameObject* copy = engine->CreateObject("ZBD Login (reloaded)");
    copy->AddComponent<ZBDLoginController>();
    engine->Step(1.0 / 60);
    EXPECT_EQ(engine->Find("ZBD Login (reloaded)"), nullptr);
    EXPECT_EQ(ZBDLoginController::instance.Get(), login);
    // The first controller started before the address was set and the copy removed itself, so
    // neither has taken it.
    EXPECT_EQ(log.Count("deep link url "), 0);
    // A link delivered now goes to whoever still listens. One line in the log means that the
    // removed copy left no handler behind; two would mean a code presented twice.
    DeepLinks::Of(*engine).Deliver("hoserush://zbd/callback?code=c&state=s");
    engine->Step(1.0 / 60);
    EXPECT_EQ(log.Count("deep link url "), 1) << "only the first controller takes it";
}

}  // namespace

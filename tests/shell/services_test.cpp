// The start-up services: the social SDK's activation, the analytics session, the privacy page.
#include "platform/analytics.hpp"
#include "platform/json_lines.hpp"
#include "platform/social_sdk.hpp"
#include "platform/url_opener.hpp"
#include "shell/analytics_initializer.hpp"
#include "shell/pp_shower.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

class ServicesTest : public hr::test::GameFixture {
protected:
    LogCapture log;
    void TearDown() override {
        // The instance is static and only the first copy registers, so it is cleared here to let
        // the next test start with none.
        AnalyticsInitializer::Instance = nullptr;
        GameFixture::TearDown();
    }
    // The sceneObjects text is spliced in as the value of "objects", so it must be a complete JSON
    // array. A test may call this again for another run once it has reset the engine.
    void Open(const json& settings, const char* sceneObjects) {
        WriteFile("settings.json", settings.dump());
        WriteScene("game.json", json::parse(std::string(R"({"objects": )") + sceneObjects + "}"));
        Start();
        ASSERT_TRUE(LoadGame());
    }
    TestModeSocialSdk& Social() { return static_cast<TestModeSocialSdk&>(SocialSdk::Of(*engine)); }
};

TEST_F(ServicesTest, TheAppActivationIsReportedAtEachSceneOnceTheSocialSdkIsUp) {
    // One run where the SDK comes up and one where it fails. The failing run must log the warning
    // and never report an activation.
    for (bool initializes : {true, false}) {
        log.Clear();
        Open({{"social", {{"initializes", initializes}}}},
             R"([{"name": "Social", "components": [{"type": "SocialSdkInitializer"}]}])");
        EXPECT_EQ(Social().activations(), 0) << "the SDK answers a frame later";
        Frames(1);
        EXPECT_EQ(Social().activations(), initializes ? 1 : 0);
        EXPECT_EQ(log.Contains(LogLevel::Warning, "Failed to initialize the social network SDK"),
                  !initializes);
        // The next scene's initialiser finds the SDK up and reports at once.
        engine->LoadScene(1);
        Frames(1);
        // The count runs on across scenes: one from the first scene and one from the second make
        // 2. When initialisation failed, the second scene adds nothing either.
        EXPECT_EQ(Social().activations(), initializes ? 2 : 0);
        // Ends this run so that the next Open starts a new engine, whose SDK has to count from 0
        // again.
        engine.reset();
    }
}

TEST_F(ServicesTest, AnalyticsStartOnceAndItsObjectStaysAcrossLoads) {
    Open({}, R"([{"name": "Analytics", "components": [{"type": "AnalyticsInitializer"}]}])");
    AnalyticsInitializer* first = AnalyticsInitializer::Instance.Get();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(Analytics::Of(*engine).isInitialized());
    engine->LoadScene(1);
    Frames(1);
    EXPECT_EQ(AnalyticsInitializer::Instance.Get(), first) << "only the first one registers";
    // The second scene brings its own copy, which is kept as well although it does not become the
    // instance: two roots.
    EXPECT_EQ(engine->keptScene().roots().size(), 2u) << "every copy is kept across loads";
    // The session's end is written when the engine goes away, so the file can be read only after
    // this.
    engine.reset();
    std::vector<std::string> events;
    for (auto& line : JsonLinesFile::Read(dir / "data/analytics.jsonl"))
        events.push_back(line["event"]);
    // Two initialisers ran, yet there is one start and one end.
    EXPECT_EQ(events, (std::vector<std::string>{"session_start", "session_end"}));
}

// The accepted rows show that a query and a fragment are allowed. The refused ones cover a scheme
// other than lower-case https, nothing after the scheme, a space, a line break and bytes outside
// ASCII.
TEST_F(ServicesTest, OnlyAPlainHttpsAddressIsAPolicyAddress) {
    struct Case {
        const char* url;
        bool opens;
    };
    // The list type is spelled out because nested braces alone give the loop no element type to
    // deduce.
    for (const Case& c :
         std::initializer_list<Case>{{"https://hoserush.example/privacy", true},
                                     {"https://hoserush.example/privacy?lang=en&v=2#top", true},
                                     {"http://hoserush.example/privacy", false},
                                     {"HTTPS://hoserush.example/privacy", false},
                                     {"https://", false},
                                     {"", false},
                                     {"file:///etc/passwd", false},
                                     {"https://hoserush.example/a b", false},
                                     {"https://x.example/'; rm -rf ~", false},
                                     {"https://x.example/\n--new-window", false},
                                     {"https://x.example/caf\xc3\xa9", false}})
        EXPECT_EQ(PPShower::IsPolicyAddress(c.url), c.opens) << c.url;
}

TEST_F(ServicesTest, ThePrivacyControlOpensTheAddressOfTheSetting) {
    // The button reaches PPShower by the method name in the scene data, so the click below tests
    // that wiring as well as the method.
    const char* scene = R"([{"name": "UI", "components": [{"type": "Canvas"}], "children": [
        {"name": "Privacy", "components": [
          {"type": "RectTransform", "sizeDelta": [200, 50]}, {"type": "Image"},
          {"type": "Button", "onClickTargets": ["."], "onClickMethods": ["PPShower.ShowPolicy"]},
          {"type": "PPShower"}]}]}])";
    for (const char* url :
         {"https://hoserush.example/privacy", "http://hoserush.example/privacy"}) {
        Open({{"privacyPolicyUrl", url}}, scene);
        auto recorder = std::make_unique<RecordingUrlOpener>();
        // The engine takes ownership of the recorder on the next line, so this pointer is taken
        // first. It is valid only until engine.reset(), and the checks have to come before that.
        RecordingUrlOpener* opened = recorder.get();
        engine->SetUrlOpener(std::move(recorder));
        Get<Button>("UI/Privacy")->Click();
        bool https = std::string(url).rfind("https://", 0) == 0;
        // A refused address must leave the opener uncalled and an error in the log; an accepted
        // one is passed on unchanged, once.
        EXPECT_EQ(opened->opened,
                  https ? std::vector<std::string>{url} : std::vector<std::string>{});
        EXPECT_EQ(log.Contains(LogLevel::Error, "not an https address"), !https);
        engine.reset();
        log.Clear();
    }
}

}  // namespace

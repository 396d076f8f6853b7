// The queue of the first minutes' panels on its own: one panel up at a time, waiting panels in
// the list's order whatever order they were asked for in, a panel closed by its own control
// making way within the frame, a waiting panel taken out before its turn never opening.
#include "shell/panel_queue.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

class PanelQueueTest : public hr::test::GameFixture {
protected:
    PanelQueue* queue = nullptr;
    void SetUp() override {
        GameFixture::SetUp();
        auto panel = [](const char* name) { return json{{"name", name}, {"active", false}}; };
        WriteScene("game.json",
                   json{{"objects",
                         {{{"name", "Backend"},
                           {"components", {{{"type", "PanelQueue"}, {"_panels", {"/A", "/B", "/C"}}}}}},
                          panel("A"), panel("B"), panel("C"), panel("Other")}}});
        Start();
        ASSERT_TRUE(LoadGame());
        Frames(1);
        queue = Get<PanelQueue>("Backend");
        ASSERT_NE(queue, nullptr);
    }
    // The panels up now, as one text ("A", "" for none, "A Other" for two).
    std::string Up() {
        std::string up;
        for (const char* name : {"A", "B", "C", "Other"})
            if (Find(name)->activeSelf()) up += (up.empty() ? "" : " ") + std::string(name);
        return up;
    }
};

TEST_F(PanelQueueTest, OnePanelAtATimeInTheListsOrder) {
    // Steps: "+X" asks for X, "-X" closes it through the queue, "xX" its own control hides it
    // (the queue notices within the next frame). After each step, the panels up.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> steps;
    };
    const Case cases[] = {
        {"asked in the list's order",
         {{"+A", "A"}, {"+B", "A"}, {"+C", "A"}, {"xA", "B"}, {"xB", "C"}, {"xC", ""}}},
        {"asked backwards: the first shows at once, the rest in the list's order",
         {{"+C", "C"}, {"+B", "C"}, {"+A", "C"}, {"xC", "A"}, {"xA", "B"}, {"xB", ""}}},
        {"closed through the queue: the next at once",
         {{"+A", "A"}, {"+C", "A"}, {"+B", "A"}, {"-A", "B"}, {"-B", "C"}, {"-C", ""}}},
        {"a waiting panel taken out never opens",
         {{"+A", "A"}, {"+B", "A"}, {"+C", "A"}, {"-B", "A"}, {"xA", "C"}, {"xC", ""}}},
        {"asked twice, opened once", {{"+A", "A"}, {"+B", "A"}, {"+B", "A"}, {"xA", "B"},
                                      {"xB", ""}}},
        {"a panel the list does not name opens at once",
         {{"+A", "A"}, {"+Other", "A Other"}, {"xA", "Other"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"A", "B", "C", "Other"}) queue->Close(Find(name));
        Frames(1);
        ASSERT_EQ(Up(), "");
        for (const auto& [step, up] : c.steps) {
            SCOPED_TRACE(step);
            GameObject* panel = Find(step.substr(1));
            if (step[0] == '+') queue->Open(panel);
            if (step[0] == '-') queue->Close(panel);
            if (step[0] == 'x') {
                panel->SetActive(false);
                Frames(1);
            }
            EXPECT_EQ(Up(), up);
        }
    }
}

TEST_F(PanelQueueTest, WithoutAQueueThePanelShowsAndHidesAtOnce) {
    Ref<GameObject> a(Find("A")), b(Find("B"));
    OpenPanel(nullptr, a);
    OpenPanel(nullptr, b);
    EXPECT_EQ(Up(), "A B");
    ClosePanel(nullptr, a);
    EXPECT_EQ(Up(), "B");
}

}  // namespace

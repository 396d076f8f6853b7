// hoserush in a browser page: the game's session on the page's canvas, its backend the server
// that served the page. Started by page/page.js once the module and its files have loaded.
#include <emscripten.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/session.hpp"
#include "app/web/browser_url_opener.hpp"
#include "app/web/fetch_transport.hpp"
#include "app/web/page.hpp"
#include "app/web/probe.hpp"
#include "app/web/web_android.hpp"
#include "app/web/web_audio.hpp"
#include "app/web/web_phone.hpp"
#include "app/web/web_storage.hpp"
#include "platform/deep_links.hpp"
#include "platform/engine.hpp"
#include "platform/log.hpp"

using namespace hr;

namespace {

// What the page holds for as long as it is open: the browser calls back into it between frames.
struct Running {
    std::unique_ptr<Session> session;
    std::unique_ptr<web::Page> page;
};
Running* running = nullptr;
constexpr const char* kDataDir = "/data";

void Frame(void*) {
    running->page->Frame();
}

// page.js's answers: the page's own address, and the one it was opened with when a login or the
// wallet came back to it (the address bar is clean by now).
std::string PageText(const char* which) {
    const int size = EM_ASM_INT(
        {
            var page = window.hoserushPage;
            var name = UTF8ToString($0);
            return lengthBytesUTF8(page && page[name] ? page[name]() : "");
        },
        which);
    std::string text(size_t(size), '\0');
    if (size > 0)
        EM_ASM(
            {
                var page = window.hoserushPage;
                stringToUTF8(page[UTF8ToString($0)](), $1, $2 + 1);
            },
            which, text.data(), size);
    return text;
}

// Shown over the canvas by page.js, in place of the game.
void Refuse(const std::string& why) {
    std::fprintf(stderr, "hoserush: %s\n", why.c_str());
    EM_ASM(
        {
            if (window.hoserushPage) window.hoserushPage.fail(UTF8ToString($0));
        },
        why.c_str());
}

}  // namespace

// Typed text and editing keys from the page's hidden text input (page.js).
extern "C" EMSCRIPTEN_KEEPALIVE void hoserush_type(const char* utf8) {
    if (running && running->page && utf8) running->page->Type(utf8);
}
extern "C" EMSCRIPTEN_KEEPALIVE void hoserush_edit(int key) {
    if (!running || !running->page) return;
    if (key == 0) running->page->Edit(screen::EditKey::Backspace);
    if (key == 1) running->page->Edit(screen::EditKey::Submit);
}

// window.hoserush.fastForward (page/page.js), for the page's tests.
extern "C" EMSCRIPTEN_KEEPALIVE void hoserush_fast_forward(int steps) {
    if (running && running->page) running->page->FastForward(steps);
}

// Once the storage says whose game this is: the session on the stored data folder, its network
// and sound, the page, the loop.
void Start(web::StorageOutcome outcome) {
    if (outcome == web::StorageOutcome::AnotherTab) {
        Refuse(web::kAnotherTabMessage);
        return;
    }
    SessionOptions so;
    so.assetsDir = "/assets";  // packed with the page's files
    so.dataDir = kDataDir;
    running = new Running;
    running->session = std::make_unique<Session>(so);
    if (!running->session->started()) {
        Refuse("the game's scenes could not be loaded");
        return;
    }
    Engine& engine = running->session->engine();
    DeepLinks& links = DeepLinks::Of(engine);
    links.SetPageAddress(PageText("address"));
    if (std::string back = PageText("returned"); !back.empty()) links.SetLaunchAddress(back);
    web::InstallNetwork(engine);
    web::InstallAudio(engine);
    engine.SetUrlOpener(std::make_unique<web::BrowserUrlOpener>());
    // For the page's life, as the engine it answers to.
    AndroidBridge::Install(
        std::make_unique<web::PageAndroidBridge>(engine, web::BrowserUserAgent()));
    running->page = std::make_unique<web::Page>(*running->session);
    std::string error;
    if (!running->page->Open(error)) {
        Refuse(error);
        return;
    }
    web::InstallProbe(*running->page);
    EM_ASM({
        if (window.hoserushPage) window.hoserushPage.started();
    });
    // requestAnimationFrame's rate; what the page holds lives on in `running`.
    emscripten_set_main_loop_arg(Frame, nullptr, 0, EM_FALSE);
}

int main() {
    Log::SetConsoleLevel(LogLevel::Warning);
    // main returns at once; the runtime stays for the callbacks.
    web::OpenStorage(kDataDir, Start);
    return 0;
}

/*
 * Passes text to and from SDL's clipboard; a refused write is only logged, and a null read becomes
 * an empty string.
 */
#include "app/desktop/sdl_clipboard.hpp"

#include <SDL.h>

#include "platform/log.hpp"

namespace hr::desktop {

void SdlClipboard::SetText(const std::string& text) {
    if (SDL_SetClipboardText(text.c_str()) != 0)
        LogWarning("desktop: the clipboard would not take the text (", SDL_GetError(), ")");
}

std::string SdlClipboard::GetText() {
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

}  // namespace hr::desktop

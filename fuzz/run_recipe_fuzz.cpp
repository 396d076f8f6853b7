// A tournament run's recipe as it comes from outside: any text. Nothing may crash or run away;
// a recipe that is taken holds every bound and reads back as itself once written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tournament/run_recipe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto recipe = hr::ParseRecipe(text, error);
    if (!recipe) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    if (!hr::CheckRecipe(*recipe).empty()) __builtin_trap();
    auto again = hr::ParseRecipe(hr::RecipeText(*recipe), error);
    if (!again || !(*again == *recipe)) __builtin_trap();
    return 0;
}

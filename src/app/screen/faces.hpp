#pragma once
// The six expressions shown over a unit's head. Each is a particle system named after it (under
// the unit's "Faces" object); a played one carries one particle, drawn as a face while it lives.
#include <optional>
#include <string_view>

namespace hr {
class GameObject;
}

namespace hr::screen {

enum class Expression { Agressive, Nervous, Shocked, Scared, Sinister, Laugh };

// The expression an object shows by its name ("Laugh"), or nothing.
std::optional<Expression> ExpressionNamed(std::string_view name);

}  // namespace hr::screen

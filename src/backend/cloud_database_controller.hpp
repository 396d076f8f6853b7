#pragma once
// The directory of linked ZEBEDEE accounts in a realtime JSON database reached over plain REST:
// one record per gamer tag, {"GamerTag", "Email"}, written (PUT) after each link. The game
// never reads it back and does not wait for the answer. The database's root address is the
// setting "realtimeDatabase.rootUrl" (ending in "/"); left empty it is the game's own server's
// stand-in, "<backend>/rtdb/".
#include <string>

#include "platform/component.hpp"

namespace hr {

struct User {
    std::string GamerTag;
    std::string Email;
};

class CloudDatabaseController : public Component {
    HR_COMPONENT(CloudDatabaseController)
public:
    static inline Ref<CloudDatabaseController> instance;

    void Start() override;
    // Writes the record of the account the login controller has linked.
    void PostToDatabase();

    // Where the record of `gamerTag` goes: the tag is one path segment, escaped so that "/",
    // "." or "?" in a tag cannot name another node.
    std::string RecordAddress(const std::string& gamerTag);
};

}  // namespace hr

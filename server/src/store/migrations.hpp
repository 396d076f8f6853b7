#pragma once
// The schema of each store as numbered files (store/migrations/<store>/NNNN_*.sql), built into
// the server. A store applies each one once, in order, each in its own transaction, and keeps the
// numbers it applied in `schema_migrations`.
#include <string_view>
#include <vector>

namespace hoserush::server {

struct Migration {
    int number = 0;
    std::string_view name;
    std::string_view sql;
};

// In order of their numbers.
const std::vector<Migration>& SqliteMigrations();
const std::vector<Migration>& PostgresMigrations();

}  // namespace hoserush::server

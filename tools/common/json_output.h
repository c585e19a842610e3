// JSON as the tools write it: through nlohmann::json, one document per line,
// always valid UTF-8 (bytes that are not UTF-8, as in some file names, become
// U+FFFD), and one shape for errors.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace idchar {
namespace tools {

// `value` as one line of JSON text, newline included.
// ordered_json keeps the keys in the order they were set.
std::string JsonLine(const nlohmann::json& value);
std::string JsonLine(const nlohmann::ordered_json& value);

// {"error": {"status": STATUS, "message": MESSAGE}}: what a tool prints on
// standard output under --json when it cannot go on.
nlohmann::json ErrorJson(int status, const std::string& message);

}  // namespace tools
}  // namespace idchar

#include "json_output.h"

namespace idchar {
namespace tools {

std::string JsonLine(const nlohmann::json& value) {
  // `replace` substitutes U+FFFD for invalid UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

nlohmann::json ErrorJson(int status, const std::string& message) {
  return {{"error", {{"status", status}, {"message", message}}}};
}

}  // namespace tools
}  // namespace idchar

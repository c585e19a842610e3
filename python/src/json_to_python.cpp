/*
 * Converts a parsed JSON tree into Python objects by recursion: scalars map directly, while arrays
 * and objects convert each child before storing it in a new list or dict. The result shares no
 * memory with the JSON value, which may be destroyed afterwards.
 */
#include "json_to_python.h"

#include <string>

namespace py = pybind11;

namespace idchar {
namespace python {

py::object JsonToPython(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return py::none();
    case nlohmann::json::value_t::boolean:
      return py::bool_(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return py::int_(value.get<std::int64_t>());
    // Kept apart from the signed case so that values above the int64 maximum, such as 2^63, keep
    // their sign.
    case nlohmann::json::value_t::number_unsigned:
      return py::int_(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return py::float_(value.get<double>());
    case nlohmann::json::value_t::string:
      return py::str(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::binary: {
      const auto& bytes = value.get_binary();
      // The length is passed explicitly because the data may contain zero bytes.
      return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case nlohmann::json::value_t::array: {
      py::list list;
      for (const nlohmann::json& item : value) list.append(JsonToPython(item));
      return std::move(list);
    }
    case nlohmann::json::value_t::object: {
      py::dict dict;
      for (auto it = value.begin(); it != value.end(); ++it) {
        dict[py::str(it.key())] = JsonToPython(it.value());
      }
      return std::move(dict);
    }
  }
  // Reached only when type() matches none of the cases.
  return py::none();
}

}  // namespace python
}  // namespace idchar

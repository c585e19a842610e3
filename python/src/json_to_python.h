// The reader's JSON results as plain Python objects (dict, list, str, int,
// float, bool, None), the structure `idchar read-card --json` prints.
#pragma once

#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>

namespace idchar {
namespace python {

// Call with the GIL held.
pybind11::object JsonToPython(const nlohmann::json& value);

}  // namespace python
}  // namespace idchar

/*
 * Renders one Recognition as a text table, a JSON line or a TSV line. Each formatter asks Failed
 * before it looks at the status, because a status of 0 means rejected and is also the default of a
 * record that never got a result. Candidates come from the parallel arrays codes and distances, up
 * to shown, and their characters from the CodeNames passed in.
 */
#include "result_format.h"

#include <cstdio>

#include "exit_status.h"
#include "json_output.h"

namespace idchar {
namespace cli {
namespace {

std::string BoxText(const Box& b) {
  return std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) +
         "," + std::to_string(b.bottom);
}

}  // namespace

bool Failed(const Recognition& r) {
  return r.exitStatus != kExitRecognised && r.exitStatus != kExitRejected;
}

std::string FormatText(const Recognition& r, const CodeNames& names) {
  if (Failed(r)) return std::string();  // the message goes to stderr
  // The heading is shared by recognised and rejected boxes, for example "a.png: 640x480, box
  // 1,2,30,40 (ink), classes ...".
  std::string out = r.image + ": " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                    ", box " + BoxText(r.box) + (r.inkBox ? " (ink)" : "") + ", classes " +
                    std::to_string(r.first) + "-" + std::to_string(r.last) + " (" +
                    FieldName(r.field) + ")\n";
  if (r.status != 1) return out + "rejected: the box has no contrast\n";
  for (std::int32_t k = 0; k < r.shown; ++k) {
    std::string name = names.Utf8(r.codes[k]);
    char line[96];
    // The code is padded to four columns so that the distances line up after a shorter code.
    std::snprintf(line, sizeof line, "%2d  %s  %-4s  %d\n", k + 1,
                  name.empty() ? "?" : name.c_str(), CodeHex(r.codes[k]).c_str(),
                  static_cast<int>(r.distances[k]));
    out += line;
  }
  return out;
}

std::string FormatJson(const Recognition& r, const CodeNames& names) {
  nlohmann::ordered_json j;
  j["image"] = r.image;
  // A width of 0 means no image size is known, so both keys are left out rather than printed as
  // zeros.
  if (r.width > 0) {
    j["width"] = r.width;
    j["height"] = r.height;
  }
  if (r.haveBox) {
    j["box"] = {r.box.left, r.box.top, r.box.right, r.box.bottom};
    j["inkBox"] = r.inkBox;
  }
  if (Failed(r)) {
    // Two pairs that start with a string become a JSON object, while the four plain numbers of
    // "box" become an array.
    j["error"] = {{"status", r.exitStatus}, {"message", r.error}};
    return tools::JsonLine(j);
  }
  j["field"] = FieldName(r.field);
  j["first"] = r.first;
  j["last"] = r.last;
  j["status"] = r.status;
  // Created before the status check, so a rejected box prints an empty array and readers always
  // find the key unless there is an error.
  j["candidates"] = nlohmann::ordered_json::array();
  if (r.status == 1) {
    for (std::int32_t k = 0; k < r.shown; ++k) {
      const std::string name = names.Utf8(r.codes[k]);
      nlohmann::ordered_json c;
      c["char"] = name.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(name);
      c["code"] = CodeHex(r.codes[k]);
      c["distance"] = r.distances[k];
      j["candidates"].push_back(c);
    }
  }
  return tools::JsonLine(j);
}

std::string TsvField(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash is escaped as well, so a name holding a backslash and a "t" stays distinct
    // from one holding a real tab.
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Gives 6 + 3 * top columns: top = 2 makes 12, ending in char2, code2 and distance2.
std::string TsvHeader(std::int32_t top) {
  std::string out = "image\tleft\ttop\tright\tbottom\tstatus";
  for (std::int32_t k = 1; k <= top; ++k) {
    const std::string n = std::to_string(k);
    out += "\tchar" + n + "\tcode" + n + "\tdistance" + n;
  }
  return out + "\n";
}

std::string FormatTsv(const Recognition& r, const CodeNames& names) {
  std::string out = TsvField(r.image);
  if (r.haveBox) {
    out += "\t" + std::to_string(r.box.left) + "\t" + std::to_string(r.box.top) + "\t" +
           std::to_string(r.box.right) + "\t" + std::to_string(r.box.bottom);
  } else {
    // Four empty fields keep the status in the sixth column when there is no box.
    out += "\t\t\t\t";
  }
  // The message takes the column where char1 would otherwise stand.
  if (Failed(r)) return out + "\terror\t" + TsvField(r.error) + "\n";
  out += r.status == 1 ? "\trecognised" : "\trejected";
  for (std::int32_t k = 0; k < r.shown; ++k) {
    const std::string name = names.Utf8(r.codes[k]);
    out +=
        "\t" + TsvField(name) + "\t" + CodeHex(r.codes[k]) + "\t" + std::to_string(r.distances[k]);
  }
  return out + "\n";
}

}  // namespace cli
}  // namespace idchar

#include "result_format.h"

#include <cstdio>

namespace idchar {
namespace cli {
namespace {

std::string BoxText(const Box& b, char separator) {
  return std::to_string(b.left) + separator + std::to_string(b.top) + separator +
         std::to_string(b.right) + separator + std::to_string(b.bottom);
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += ch;  // UTF-8 passes through
    }
  }
  return out + "\"";
}

std::string FormatText(const Recognition& r, const CodeNames& names) {
  std::string out = r.image + ": " + std::to_string(r.width) + "x" + std::to_string(r.height) +
                    ", box " + BoxText(r.box, ',') + (r.inkBox ? " (ink)" : "") + ", classes " +
                    std::to_string(r.first) + "-" + std::to_string(r.last) + " (" +
                    FieldName(r.field) + ")\n";
  if (r.status != 1) return out + "rejected: the box has no contrast\n";
  for (std::int32_t k = 0; k < r.shown; ++k) {
    std::string name = names.Utf8(r.codes[k]);
    char line[96];
    std::snprintf(line, sizeof line, "%2d  %s  %-4s  %d\n", k + 1,
                  name.empty() ? "?" : name.c_str(), CodeHex(r.codes[k]).c_str(),
                  static_cast<int>(r.distances[k]));
    out += line;
  }
  return out;
}

std::string FormatJson(const Recognition& r, const CodeNames& names) {
  std::string out = "{\"image\":" + JsonString(r.image) + ",\"width\":" + std::to_string(r.width) +
                    ",\"height\":" + std::to_string(r.height) + ",\"box\":[" + BoxText(r.box, ',') +
                    "],\"inkBox\":" + (r.inkBox ? "true" : "false") + ",\"field\":\"" +
                    FieldName(r.field) + "\",\"first\":" + std::to_string(r.first) +
                    ",\"last\":" + std::to_string(r.last) +
                    ",\"status\":" + std::to_string(r.status) + ",\"candidates\":[";
  if (r.status == 1) {
    for (std::int32_t k = 0; k < r.shown; ++k) {
      const std::string name = names.Utf8(r.codes[k]);
      if (k > 0) out += ",";
      out += "{\"char\":" + (name.empty() ? std::string("null") : JsonString(name)) +
             ",\"code\":\"" + CodeHex(r.codes[k]) +
             "\",\"distance\":" + std::to_string(r.distances[k]) + "}";
    }
  }
  return out + "]}\n";
}

}  // namespace cli
}  // namespace idchar

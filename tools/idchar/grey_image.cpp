/*
 * Reads an image file into 8-bit grey pixels. ReadGreyImage loads the whole file into memory and
 * looks at its first two bytes: PNM grey and colour maps go to PnmReader, everything else to
 * stb_image. Both paths pass their pixels through GreyOfPixel, so colour and transparency are
 * treated alike. The caller should use the image only when the result is kRead, since a failed PNM
 * read may have filled part of it.
 */
#include "grey_image.h"

#include <cctype>
#include <climits>
#include <cstdio>

// Static: other tools linked into the same program may carry their own copy.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#if __has_include(<stb_image.h>)
#include <stb_image.h>
#else
#include <stb/stb_image.h>
#endif

namespace idchar {
namespace cli {

// Channels are grey, grey and alpha, RGB or RGBA for counts 1 to 4. Pure red gives (77 * 255 +
// 128) >> 8 = 77.
std::uint8_t GreyOfPixel(const std::uint8_t* p, int channels) {
  // 0.299 R + 0.587 G + 0.114 B in 1/256 steps (77 + 150 + 29 = 256), rounded.
  const unsigned luma = channels >= 3 ? (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8 : p[0];
  if (channels == 1 || channels == 3) return static_cast<std::uint8_t>(luma);
  // Alpha comes last and blends the pixel over white: black at alpha 128 gives (0 + 255 * 127 +
  // 127) / 255 = 127, and a fully transparent pixel gives 255.
  const unsigned alpha = p[channels - 1];
  return static_cast<std::uint8_t>((luma * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

namespace {

// Netpbm grey and colour maps (P2, P3, P5, P6), read here rather than by
// stb_image, which lacks the plain-text forms, ignores maxval and reads
// 16-bit samples in the wrong byte order.
class PnmReader {
 public:
  explicit PnmReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

  // Needs a buffer that IsPnm accepted, as bytes_[1] is read without a size test.
  bool Read(GreyImage* image, std::string* why) {
    const char kind = static_cast<char>(bytes_[1]);
    const bool plain = kind == '2' || kind == '3';
    const int channels = (kind == '3' || kind == '6') ? 3 : 1;
    at_ = 2;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 0;
    if (!Number(&width) || !Number(&height) || !Number(&maxval)) {
      *why = "damaged PNM header";
      return false;
    }
    if (width == 0 || height == 0 || maxval == 0 || maxval > 65535 ||
        static_cast<std::uint64_t>(width) * height > kMaxPixels) {
      *why = "PNM size or maxval out of range";
      return false;
    }
    // Exactly one byte is skipped, because a first sample of 0x20 or 0x0A would look like more
    // whitespace.
    if (!plain) ++at_;  // the single whitespace byte before the samples
    const std::size_t count = static_cast<std::size_t>(width) * height;
    const int sampleBytes = maxval > 255 ? 2 : 1;
    const std::size_t available = bytes_.size() > at_ ? bytes_.size() - at_ : 0;
    // Checked once here so that the binary branch below can index without bounds tests. Dividing
    // the available size avoids a product that could overflow.
    if (!plain && available / static_cast<std::size_t>(sampleBytes * channels) < count) {
      *why = "PNM data ends early";
      return false;
    }
    image->width = static_cast<std::int32_t>(width);
    image->height = static_cast<std::int32_t>(height);
    image->pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t pixel[3];
      for (int c = 0; c < channels; ++c) {
        std::uint32_t v = 0;
        if (plain) {
          if (!Number(&v) || v > maxval) {
            *why = "PNM data ends early or holds a sample above maxval";
            return false;
          }
        } else {
          v = bytes_[at_++];
          if (sampleBytes == 2) v = v << 8 | bytes_[at_++];  // most significant byte first
          // Binary samples above maxval are clamped, whereas plain ones are refused. Unclamped,
          // 255 with maxval 15 would scale to 4335 and wrap in the cast to a byte.
          if (v > maxval) v = maxval;
        }
        // Scales to 0..255 with rounding: 7 of 15 gives (1785 + 7) / 15 = 119. The largest
        // product, 65535 * 255, fits in 32 bits.
        pixel[c] = static_cast<std::uint8_t>((v * 255u + maxval / 2) / maxval);
      }
      image->pixels[i] = GreyOfPixel(pixel, channels);
    }
    return true;
  }

 private:
  static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

  // A decimal number after whitespace and comments.
  bool Number(std::uint32_t* value) {
    for (;;) {
      while (at_ < bytes_.size() && std::isspace(bytes_[at_])) ++at_;
      if (at_ < bytes_.size() && bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n') ++at_;
        // Whitespace may follow the comment, and further comments after that, so the scan starts
        // again.
        continue;
      }
      break;
    }
    std::uint64_t v = 0;
    const std::size_t start = at_;
    // Stops once the value passes 32 bits, so a long run of digits cannot overflow v; the test
    // below then refuses it.
    while (at_ < bytes_.size() && bytes_[at_] >= '0' && bytes_[at_] <= '9' && v <= 0xFFFFFFFFu) {
      v = v * 10 + (bytes_[at_++] - '0');
    }
    if (at_ == start || v > 0xFFFFFFFFu) return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
  }

  // A reference, so the buffer must outlive the reader.
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// P1, P4 and other kinds are not taken here and go on to stb_image.
bool IsPnm(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' &&
         (bytes[1] == '2' || bytes[1] == '3' || bytes[1] == '5' || bytes[1] == '6');
}

}  // namespace

ImageReadResult ReadGreyImage(const std::string& path, GreyImage* image, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = path + ": cannot open the image";
    return ImageReadResult::kMissing;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
  // before fclose.
  const bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    *error = path + ": read error";
    return ImageReadResult::kUnreadable;
  }

  if (IsPnm(bytes)) {
    std::string why;
    if (!PnmReader(bytes).Read(image, &why)) {
      *error = path + ": not a readable image (" + why + ")";
      return ImageReadResult::kUnreadable;
    }
    return ImageReadResult::kRead;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // The final 0 asks for the file's own channel count, which GreyOfPixel needs to find colour and
  // alpha.
  stbi_uc* data = bytes.size() > static_cast<std::size_t>(INT_MAX)
                      ? nullptr
                      : stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                              &height, &channels, 0);
  if (data == nullptr) {
    *error = path + ": not a readable image (" +
             (bytes.empty() ? "empty file" : stbi_failure_reason()) + ")";
    return ImageReadResult::kUnreadable;
  }
  image->width = width;
  image->height = height;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  image->pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    image->pixels[i] = GreyOfPixel(data + i * static_cast<std::size_t>(channels), channels);
  }
  // The decoded buffer belongs to stb_image and is released after the last pixel is copied.
  stbi_image_free(data);
  return ImageReadResult::kRead;
}

}  // namespace cli
}  // namespace idchar

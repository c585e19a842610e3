#include "image_input.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

// The one compiled copy of the decoder in the tools. Only the formats the
// tools document are compiled: less code reachable from untrusted files.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#if __has_include(<stb_image.h>)
#include <stb_image.h>
#else
#include <stb/stb_image.h>
#endif

namespace idchar {
namespace tools {

std::uint8_t GreyOfPixel(const std::uint8_t* p, int channels) {
  // 0.299 R + 0.587 G + 0.114 B in 1/256 steps (77 + 150 + 29 = 256), rounded.
  const unsigned luma = channels >= 3 ? (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8 : p[0];
  if (channels == 1 || channels == 3) return static_cast<std::uint8_t>(luma);
  const unsigned alpha = p[channels - 1];
  return static_cast<std::uint8_t>((luma * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

namespace {

// Enough of the start of a file for every header the formats put first
// (a JPEG may put its size after larger metadata; it is then checked once
// the whole file is in).
constexpr std::size_t kProbeBytes = 64 * 1024;

std::string Megapixels(std::uint64_t pixels) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(pixels) / 1e6);
  return text;
}

std::string PixelLimitMessage(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height) + " pixels (" +
         Megapixels(width * height) + " megapixels) is over the limit of " +
         Megapixels(kMaxImagePixels) + " megapixels";
}

std::string ByteLimitMessage() {
  return "the file is larger than the limit of " + std::to_string(kMaxImageFileBytes >> 20) +
         " MiB";
}

bool StartsWith(const std::uint8_t* bytes, std::size_t size, const char* magic, std::size_t n) {
  return size >= n && std::memcmp(bytes, magic, n) == 0;
}

enum class Format { kUnknown, kPng, kJpeg, kBmp, kPnm };

Format Sniff(const std::uint8_t* bytes, std::size_t size) {
  if (StartsWith(bytes, size, "\x89PNG\r\n\x1a\n", 8)) return Format::kPng;
  if (StartsWith(bytes, size, "\xFF\xD8\xFF", 3)) return Format::kJpeg;
  if (StartsWith(bytes, size, "BM", 2)) return Format::kBmp;
  if (size >= 2 && bytes[0] == 'P' &&
      (bytes[1] == '2' || bytes[1] == '3' || bytes[1] == '5' || bytes[1] == '6'))
    return Format::kPnm;
  return Format::kUnknown;
}

// Netpbm grey and colour maps (P2, P3, P5, P6), read here rather than by
// stb_image, which lacks the plain-text forms, ignores maxval and reads
// 16-bit samples in the wrong byte order.
class PnmReader {
 public:
  PnmReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  // The header alone: false when it is damaged or not complete.
  bool Header(std::uint32_t* width, std::uint32_t* height, std::uint32_t* maxval) {
    at_ = 2;
    return Number(width) && Number(height) && Number(maxval);
  }

  ImageReadResult Read(GreyImage* image, std::string* why) {
    const char kind = static_cast<char>(bytes_[1]);
    const bool plain = kind == '2' || kind == '3';
    const std::size_t channels = (kind == '3' || kind == '6') ? 3 : 1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 0;
    if (!Header(&width, &height, &maxval)) {
      *why = "damaged PNM header";
      return ImageReadResult::kUnreadable;
    }
    if (width == 0 || height == 0 || maxval == 0 || maxval > 65535) {
      *why = "PNM size or maxval out of range";
      return ImageReadResult::kUnreadable;
    }
    if (static_cast<std::uint64_t>(width) * height > kMaxImagePixels) {
      *why = PixelLimitMessage(width, height);
      return ImageReadResult::kTooLarge;
    }
    if (!plain) ++at_;  // the single whitespace byte before the samples
    const std::size_t count = static_cast<std::size_t>(width) * height;
    const std::size_t sampleBytes = maxval > 255 ? 2 : 1;
    const std::size_t available = size_ > at_ ? size_ - at_ : 0;
    // Nothing is allocated for samples the file cannot hold: a plain sample
    // takes at least a digit and a separator.
    const std::size_t needed = plain ? 2 * count * channels - 1 : count * channels * sampleBytes;
    if (available < needed) {
      *why = "PNM data ends early";
      return ImageReadResult::kUnreadable;
    }
    image->width = static_cast<std::int32_t>(width);
    image->height = static_cast<std::int32_t>(height);
    image->pixels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t pixel[3];
      for (std::size_t c = 0; c < channels; ++c) {
        std::uint32_t v = 0;
        if (plain) {
          if (!Number(&v) || v > maxval) {
            *why = "PNM data ends early or holds a sample above maxval";
            return ImageReadResult::kUnreadable;
          }
        } else {
          v = bytes_[at_++];
          if (sampleBytes == 2) v = v << 8 | bytes_[at_++];  // most significant byte first
          if (v > maxval) v = maxval;
        }
        pixel[c] = static_cast<std::uint8_t>((v * 255u + maxval / 2) / maxval);
      }
      image->pixels[i] = GreyOfPixel(pixel, static_cast<int>(channels));
    }
    return ImageReadResult::kRead;
  }

 private:
  // A decimal number after whitespace and comments.
  bool Number(std::uint32_t* value) {
    for (;;) {
      while (at_ < size_ && std::isspace(bytes_[at_])) ++at_;
      if (at_ < size_ && bytes_[at_] == '#') {
        while (at_ < size_ && bytes_[at_] != '\n') ++at_;
        continue;
      }
      break;
    }
    std::uint64_t v = 0;
    const std::size_t start = at_;
    while (at_ < size_ && bytes_[at_] >= '0' && bytes_[at_] <= '9' && v <= 0xFFFFFFFFu) {
      v = v * 10 + (bytes_[at_++] - '0');
    }
    if (at_ == start || v > 0xFFFFFFFFu) return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
  }

  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::int32_t LittleEndian32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[1]} << 8 | p[0]);
}

// The size the header claims, when the bytes so far hold a whole header.
// PNG and BMP are read here: the decoder's own probe refuses some large
// sizes without saying how large, and the limit must be told as such.
bool HeaderSize(const std::uint8_t* bytes, std::size_t size, Format format, std::uint64_t* width,
                std::uint64_t* height) {
  switch (format) {
    case Format::kPnm: {
      std::uint32_t w = 0;
      std::uint32_t h = 0;
      std::uint32_t maxval = 0;
      if (!PnmReader(bytes, size).Header(&w, &h, &maxval)) return false;
      *width = w;
      *height = h;
      return true;
    }
    case Format::kPng:
      // The signature, then the IHDR chunk: length, type, width, height.
      if (size < 24 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return false;
      *width = BigEndian32(bytes + 16);
      *height = BigEndian32(bytes + 20);
      return true;
    case Format::kBmp: {
      // The file header (14 bytes), then the info header's width and height;
      // a negative height means rows stored top first.
      if (size < 26) return false;
      if (LittleEndian32(bytes + 14) == 12) {  // the old OS/2 header: 16-bit sizes
        *width = std::uint64_t{bytes[18]} | std::uint64_t{bytes[19]} << 8;
        *height = std::uint64_t{bytes[20]} | std::uint64_t{bytes[21]} << 8;
        return true;
      }
      const std::int64_t w = LittleEndian32(bytes + 18);
      const std::int64_t h = LittleEndian32(bytes + 22);
      *width = static_cast<std::uint64_t>(w < 0 ? -w : w);
      *height = static_cast<std::uint64_t>(h < 0 ? -h : h);
      return true;
    }
    case Format::kJpeg: {
      int w = 0;
      int h = 0;
      int channels = 0;
      if (size > static_cast<std::size_t>(INT_MAX) ||
          stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &channels) == 0)
        return false;
      *width = static_cast<std::uint64_t>(w);
      *height = static_cast<std::uint64_t>(h);
      return true;
    }
    case Format::kUnknown:
      break;
  }
  return false;
}

std::string DecoderReason() {
  const char* reason = stbi_failure_reason();
  return reason != nullptr && reason[0] != '\0' ? reason : "the decoder gave no reason";
}

}  // namespace

ImageReadResult DecodeGreyImage(const std::uint8_t* bytes, std::size_t size,
                                const std::string& name, GreyImage* image, std::string* error) {
  auto fail = [&](ImageReadResult result, const std::string& why) {
    *error = name + ": " + why;
    return result;
  };
  if (size == 0) return fail(ImageReadResult::kUnreadable, "not a readable image (empty file)");
  if (size > kMaxImageFileBytes) return fail(ImageReadResult::kTooLarge, ByteLimitMessage());
  const Format format = Sniff(bytes, size);
  if (format == Format::kUnknown)
    return fail(ImageReadResult::kUnreadable, "not a PNG, JPEG, BMP or PNM image");
  if (format == Format::kPnm) {
    std::string why;
    const ImageReadResult r = PnmReader(bytes, size).Read(image, &why);
    if (r == ImageReadResult::kRead) return r;
    return fail(r, r == ImageReadResult::kTooLarge ? why : "not a readable image (" + why + ")");
  }
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  if (!HeaderSize(bytes, size, format, &width, &height))
    return fail(ImageReadResult::kUnreadable, "not a readable image (" + DecoderReason() + ")");
  if (width * height > kMaxImagePixels)
    return fail(ImageReadResult::kTooLarge, PixelLimitMessage(width, height));
  int w = 0;
  int h = 0;
  int channels = 0;
  stbi_uc* data = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 0);
  if (data == nullptr)
    return fail(ImageReadResult::kUnreadable, "not a readable image (" + DecoderReason() + ")");
  image->width = w;
  image->height = h;
  const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  image->pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    image->pixels[i] = GreyOfPixel(data + i * static_cast<std::size_t>(channels), channels);
  }
  stbi_image_free(data);
  return ImageReadResult::kRead;
}

ImageReadResult ReadGreyImage(const std::string& path, GreyImage* image, std::string* error) {
  const bool standardInput = path == "-";
  const std::string name = standardInput ? std::string("standard input") : path;
  std::FILE* file = nullptr;
  if (standardInput) {
    file = stdin;
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
  } else {
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      const std::string reason = std::strerror(errno);
      // Windows refuses to open a directory; say what it is there too.
#if defined(_WIN32)
      const DWORD attributes = GetFileAttributesA(path.c_str());
      const bool directory =
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
      struct stat info;
      const bool directory = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
      *error = path + ": cannot open the image (" + (directory ? "a directory" : reason) + ")";
      return ImageReadResult::kMissing;
    }
  }
  auto close = [&]() {
    if (!standardInput) std::fclose(file);
  };
  // A regular file's size is known before reading it; a pipe, a FIFO or a
  // device is read up to the limit and no further.
  struct stat info;
  if (fstat(fileno(file), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      close();
      *error = name + ": cannot open the image (a directory)";
      return ImageReadResult::kMissing;
    }
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kMaxImageFileBytes) {
      close();
      *error = name + ": " + ByteLimitMessage();
      return ImageReadResult::kTooLarge;
    }
  }
  std::vector<std::uint8_t> bytes;
  bool probed = false;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got == 0) break;
    if (bytes.size() + got > kMaxImageFileBytes) {
      close();
      *error = name + ": " + ByteLimitMessage();
      return ImageReadResult::kTooLarge;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    // Refuse an endless or huge stream by its first bytes where they suffice.
    if (!probed && bytes.size() >= kProbeBytes) {
      probed = true;
      const Format format = Sniff(bytes.data(), bytes.size());
      std::uint64_t width = 0;
      std::uint64_t height = 0;
      if (format == Format::kUnknown) {
        close();
        *error = name + ": not a PNG, JPEG, BMP or PNM image";
        return ImageReadResult::kUnreadable;
      }
      const bool sized = HeaderSize(bytes.data(), bytes.size(), format, &width, &height);
      // Only a JPEG may put its size beyond the first bytes.
      if (!sized && format != Format::kJpeg) {
        close();
        *error = name + ": not a readable image (damaged header)";
        return ImageReadResult::kUnreadable;
      }
      if (sized && width * height > kMaxImagePixels) {
        close();
        *error = name + ": " + PixelLimitMessage(width, height);
        return ImageReadResult::kTooLarge;
      }
    }
  }
  const bool readError = std::ferror(file) != 0;
  const int readErrno = errno;
  close();
  if (readError) {
    *error = name + ": read error (" + std::strerror(readErrno) + ")";
    return ImageReadResult::kUnreadable;
  }
  return DecodeGreyImage(bytes.data(), bytes.size(), name, image, error);
}

bool DecodeToChannels(const std::uint8_t* bytes, std::size_t size, int channels,
                      std::vector<std::uint8_t>* pixels, std::int32_t* width,
                      std::int32_t* height) {
  if (size > static_cast<std::size_t>(INT_MAX)) return false;
  int w = 0;
  int h = 0;
  int comp = 0;
  stbi_uc* data = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &comp, channels);
  if (data == nullptr) return false;
  pixels->assign(data, data + static_cast<std::size_t>(w) * h * channels);
  stbi_image_free(data);
  *width = w;
  *height = h;
  return true;
}

}  // namespace tools
}  // namespace idchar

/* The smallest idchar host: load the engine, recognise one character box of
 * a grey image (binary PGM), print the ten candidates, release the engine.
 *
 *   recognise_box image.pgm [left top right bottom]
 *
 * Without a box the whole image is taken as the character's box. The data
 * files IdCardCode.dat and chinese.lib must lie beside the idchar library.
 */
#include <stdio.h>
#include <stdlib.h>

#include <idchar.h>

/* A binary PGM (P5) with 8-bit samples and no comment lines. */
static unsigned char* ReadPgm(const char* path, int* width, int* height) {
  FILE* file = fopen(path, "rb");
  unsigned char* pixels = NULL;
  int maxval = 0;
  if (file == NULL) return NULL;
  if (fscanf(file, "P5 %d %d %d", width, height, &maxval) == 3 && fgetc(file) != EOF &&
      maxval == 255 && *width > 0 && *height > 0 && *width <= 16384 && *height <= 16384) {
    size_t bytes = (size_t)*width * (size_t)*height;
    pixels = (unsigned char*)malloc(bytes);
    if (pixels != NULL && fread(pixels, 1, bytes, file) != bytes) {
      free(pixels);
      pixels = NULL;
    }
  }
  fclose(file);
  return pixels;
}

int main(int argc, char** argv) {
  int width = 0, height = 0, y, k;
  unsigned char* pixels;
  unsigned char** rows;
  CharImageInfo info = {0};
  RecogResult result;

  if (argc != 2 && argc != 6) {
    fprintf(stderr, "usage: %s image.pgm [left top right bottom]\n", argv[0]);
    return 2;
  }
  pixels = ReadPgm(argv[1], &width, &height);
  if (pixels == NULL) {
    fprintf(stderr, "%s: not a readable 8-bit binary PGM\n", argv[1]);
    return 2;
  }
  rows = (unsigned char**)malloc(sizeof *rows * (size_t)height);
  if (rows == NULL) return 2;
  for (y = 0; y < height; ++y) rows[y] = pixels + (size_t)y * (size_t)width;

  info.pageRows = rows;
  info.left = 0;
  info.top = 0;
  info.right = width;
  info.bottom = height;
  if (argc == 6) {
    info.left = atoi(argv[2]);
    info.top = atoi(argv[3]);
    info.right = atoi(argv[4]);
    info.bottom = atoi(argv[5]);
    if (info.left < 0 || info.top < 0 || info.right > width || info.bottom > height) {
      fprintf(stderr, "the box must lie inside the %d by %d image\n", width, height);
      return 2;
    }
  }
  info.width = info.right - info.left;
  info.height = info.bottom - info.top;

  if (LoadGrayChineseLibrary() != 0) {
    fprintf(stderr, "the engine did not load (are its data files beside the library?)\n");
    return 1;
  }
  RecogGrayChineseCharEx(&info, &result);
  if (result.status == 1) {
    /* A code holds the character's code-page bytes, the first at the lower
     * address; print them in that order. */
    for (k = 0; k < 10; ++k) {
      printf("%d  %02X%02X  %d\n", k, result.codes[k] & 0xFF, result.codes[k] >> 8,
             (int)result.distances[k]);
    }
  } else {
    printf("rejected: the box has no contrast\n");
  }
  FreeGrayChineseLibrary();
  free(rows);
  free(pixels);
  return result.status == 1 ? 0 : 3;
}

// golden_dump DIR: writes the golden cases for the Python tests: each page as
// DIR/page<N>.pgm, the cases as DIR/cases.tsv, and each golden model's data
// files in DIR/<model>/. The expected results stay in data/golden.
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "support/golden_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: golden_dump DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  idchar_test::GoldenSet set = idchar_test::MakeGoldenSet();
  for (std::size_t i = 0; i < set.pages.size(); ++i) {
    const idchar_test::GoldenPage& page = *set.pages[i];
    std::ofstream out(dir + "/page" + std::to_string(i) + ".pgm", std::ios::binary);
    out << "P5\n" << page.width << " " << page.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(page.pixels.data()),
              static_cast<std::streamsize>(page.pixels.size()));
    if (!out) return 1;
  }
  std::ofstream cases(dir + "/cases.tsv");
  cases << "# name\tpage\tleft\ttop\tright\tbottom\twidth\theight\tfirst\tlast\n";
  for (const idchar_test::GoldenCase& c : set.cases) {
    cases << c.name << "\t" << c.page << "\t" << c.left << "\t" << c.top << "\t" << c.right << "\t"
          << c.bottom << "\t" << c.width << "\t" << c.height << "\t" << c.first << "\t" << c.last
          << "\n";
  }
  if (!cases) return 1;
  for (idchar_test::GoldenModel m : idchar_test::kGoldenModels) {
    const std::string modelDir = dir + "/" + idchar_test::GoldenModelName(m);
    mkdir(modelDir.c_str(), 0755);
    if (!idchar_test::WriteGoldenDataFiles(modelDir, m)) return 1;
  }
  return 0;
}

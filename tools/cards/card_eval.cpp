#include "card_eval.h"

#include <cstdio>

#include <CLI/CLI.hpp>

namespace idchar {
namespace cards {

void AddEvalOptions(CLI::App* app, EvalOptions* o) {
  app->add_option("--count", o->count, "cards to read");
  app->add_option("--seed", o->seed, "run seed (held out from the seeds used to calibrate)");
  app->add_option("--side", o->side, "front, back or both")->check(CLI::IsMember({"front", "back", "both"}));
  app->add_option("--model", o->modelDirectory, "directory with IdCardCode.dat and chinese.lib");
  app->add_option("--min-width", o->minWidth, "narrowest photograph, pixels");
  app->add_option("--max-width", o->maxWidth, "widest photograph, pixels");
  app->add_option("--threads", o->threads, "reading threads")->check(CLI::Range(1, 64));
  app->add_option("--calibration-out", o->calibrationOut, "write the fitted confidence table");
}

int RunCardEval(const EvalOptions&) {
  std::fprintf(stderr, "idchar-cards eval: not built yet\n");
  return 7;
}

}  // namespace cards
}  // namespace idchar

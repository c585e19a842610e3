/*
 * Finds which glyphs of a "check" face are drawn in another character form and removes them from
 * that face's coverage. Reference faces and checked faces are rendered cleanly at one size in a
 * private universe, and each checked glyph is measured by its feature distance to the nearest
 * reference glyph of the same class. The face's own distances set the limit. The caller's coverage
 * must be filled in beforehand, since it is read here and then cut down.
 */
#include "form_check.h"

#include <algorithm>
#include <cmath>

#include "charset_table.h"

namespace idchar {
namespace synth {
namespace {

// Large enough for the strokes to count more than the pixel grid, small
// enough to be quick.
constexpr double kCheckEm = 48.0;
// A glyph counts as another form beyond median + kSpread * (q90 - median)
// of the face's distances: the tail of a face of one design is its other
// forms.
constexpr double kSpread = 2.0;

double Distance(const std::uint8_t* a, const std::uint8_t* b) {
  std::int64_t d = 0;
  for (std::int32_t k = 0; k < kFeatureBytes; ++k) {
    const std::int32_t e = static_cast<std::int32_t>(a[k]) - b[k];
    d += e * e;
  }
  return std::sqrt(static_cast<double>(d));
}

// Takes a copy because nth_element reorders it. `v` must not be empty, or size() - 1 wraps round.
// The position is rounded down: for 10 values, q 0.9 gives 8.1 and so index 8.
double Quantile(std::vector<double> v, double q) {
  const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace

std::vector<FormCheckFigures> CheckFaceForms(SampleUniverse* u, std::int32_t threads) {
  std::vector<FormCheckFigures> figures(u->fonts.size());
  std::vector<std::size_t> checked;
  for (std::size_t f = 0; f < u->fonts.size(); ++f)
    if (u->fonts[f].chinese && u->fonts[f].forms == FontForms::kCheck) checked.push_back(f);
  if (checked.empty()) return figures;

  std::vector<FontSpec> faces;
  // References come from the default table, not from u->fonts, so a run that selects other faces
  // can still be checked.
  for (const FontSpec& f : SelectFonts({}, {}, nullptr))
    if (f.forms == FontForms::kReference) faces.push_back(f);
  const std::size_t refs = faces.size();
  for (std::size_t f : checked) {
    faces.push_back(u->fonts[f]);
    // Left as kCheck, the face would be cut down by BuildUniverse itself before it could be
    // measured here.
    faces.back().forms = FontForms::kSimplified;  // drawn as they are, here
  }
  SampleUniverse w;
  BuildUniverse(u->charset, faces, &w, threads);
  const std::int32_t classes =
      std::min<std::int32_t>(kChineseLast + 1, static_cast<std::int32_t>(u->charset.size()));
  std::vector<SampleJob> jobs;
  // Ordered by face, then class, which is what row() below relies on: with 3 classes, face 2 and
  // class 1 sit at 2 * 3 + 1 = 7.
  for (std::size_t f = 0; f < faces.size(); ++f)
    for (std::int32_t c = 0; c < classes; ++c) jobs.push_back({c, 0, static_cast<std::int32_t>(f)});
  BatchOptions o;
  o.clean = true;
  o.emPixels = kCheckEm;
  o.threads = threads;
  o.progressMode = 0;
  FeatureSet set;
  // If rendering cannot be set up, the figures stay empty and the coverage stays whole.
  if (!RenderFeatures(w, jobs, o, &set)) return figures;
  auto row = [&](std::size_t face, std::int32_t c) -> std::int64_t {
    const std::int64_t i = static_cast<std::int64_t>(face) * classes + c;
    return set.accepted[i] ? i : -1;
  };

  for (std::size_t k = 0; k < checked.size(); ++k) {
    const std::size_t face = refs + k;
    std::vector<double> nearest(static_cast<std::size_t>(classes), -1.0);
    std::vector<double> seen;
    for (std::int32_t c = 0; c < classes; ++c) {
      const std::int64_t i = row(face, c);
      if (i < 0 || !u->coverage[checked[k]][c]) continue;
      double best = -1.0;
      for (std::size_t r = 0; r < refs; ++r) {
        const std::int64_t j = row(r, c);
        if (j < 0) continue;
        const double d = Distance(set.Row(i), set.Row(j));
        if (best < 0.0 || d < best) best = d;
      }
      // Stays -1 when no reference has an accepted sample of the class. Such a class is kept out
      // of the quantiles and loses its coverage below.
      nearest[c] = best;
      if (best >= 0.0) seen.push_back(best);
    }
    FormCheckFigures& fig = figures[checked[k]];
    if (!seen.empty()) {
      fig.median = Quantile(seen, 0.5);
      // With a median of 100 and a 0.9 quantile of 130, the limit is 100 + 2 * 30 = 160.
      fig.limit = fig.median + kSpread * (Quantile(seen, 0.9) - fig.median);
    }
    for (std::int32_t c = 0; c < classes; ++c) {
      if (!u->coverage[checked[k]][c]) continue;
      ++fig.checked;
      const bool same = nearest[c] >= 0.0 && nearest[c] <= fig.limit;
      if (same)
        ++fig.accepted;
      else
        u->coverage[checked[k]][c] = false;
    }
  }
  return figures;
}

}  // namespace synth
}  // namespace idchar

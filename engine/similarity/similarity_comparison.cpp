// Two similarities' walk-forwards against each other.  The figures are the
// walk-forward's own (measure_skill): the second similarity's forecast
// stands where the base rate stood, over the as-of bars both answered and
// both scored, so the interval comes from the same moving-block bootstrap,
// blocks of H bars (the outcomes overlap alike for both).
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "veltrum/engine.h"

namespace veltrum {

similarity_comparison compare_similarities(const evaluation_report &first,
                                           const evaluation_report &second)
{
    const evaluation_settings &s = first.settings;
    if (s.analogs.horizons != second.settings.analogs.horizons || s.step != second.settings.step)
        throw input_error("the walk-forwards compared need the same horizons and step");
    std::map<std::string, const evaluated_bar *> other;
    for (const evaluated_bar &bar : second.bars) other[bar.as_of] = &bar;
    std::vector<evaluated_bar> paired; // oldest first, as the walk-forward's
    for (const evaluated_bar &bar : first.bars) {
        const auto found = other.find(bar.as_of);
        if (found == other.end() || !found->second->skipped.empty()) continue;
        evaluated_bar both = bar;
        for (std::size_t i = 0; i < both.horizons.size(); ++i)
            both.horizons[i].forecast.base = found->second->horizons[i].forecast.analogs;
        paired.push_back(std::move(both));
    }
    similarity_comparison c{s.analogs.similarity, second.settings.analogs.similarity, {}};
    for (std::size_t i = 0; i < s.analogs.horizons.size(); ++i) {
        const auto h = static_cast<std::size_t>(s.analogs.horizons[i]);
        const auto step = static_cast<std::size_t>(s.step);
        c.skill.push_back(measure_skill(paired, i, s.analogs.horizons[i], (h + step - 1) / step,
                                        s.resamples, s.seed));
    }
    return c;
}

} // namespace veltrum

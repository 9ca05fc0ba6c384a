// The distance profile: every eligible window's score in every band, each
// scored alone by the library as the search scores it, so that an analog's
// score can be read against all of them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "search.h"
#include "stats.h"
#include "veltrum.h"

namespace veltrum::detail {

std::vector<double> score_profile(const row_source &rows, const search_plan &p)
{
    const int offsets = rows.columns / p.columns_per_pair - p.width + 1, last = rows.rows - p.window;
    const int band_columns = p.width * p.columns_per_pair;
    const auto stride = static_cast<std::size_t>(rows.columns);
    const auto t = static_cast<std::size_t>(p.template_band * p.columns_per_pair);
    std::vector<double> scratch, tmpl;
    const double *newest = rows.get(0, p.window, scratch);
    for (std::size_t j = 0; j < static_cast<std::size_t>(p.window); ++j)
        for (std::size_t k = 0; k < static_cast<std::size_t>(band_columns); ++k)
            tmpl.push_back(newest[j * stride + t + k]);
    const std::size_t count = static_cast<std::size_t>(std::max(0, last - p.first_row + 1));
    std::vector<double> scores(static_cast<std::size_t>(std::max(0, offsets)) * count);
    for (int row = p.first_row; row <= last; ++row) {
        const double *cells = rows.get(row, p.window, scratch);
        for (int offset = 0; offset < offsets; ++offset) {
            std::int32_t code = -1;
            double score = std::numeric_limits<double>::quiet_NaN();
            SeekTemplate(cells, p.window, rows.columns, tmpl.data(), p.window, band_columns, &code,
                         &score, 1, offset * p.columns_per_pair, 0, p.weighting);
            scores[static_cast<std::size_t>(offset) * count + static_cast<std::size_t>(row - p.first_row)] = score;
        }
    }
    return scores;
}

} // namespace veltrum::detail

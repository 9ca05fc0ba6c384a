// The caller's match list: newest entry in slot 0.
#include "search/search.h"

#include <cstring>

namespace veltrum {

void push_match(match_list list, std::int32_t code, double score)
{
    for (std::int32_t i = list.count - 2; i >= 0; --i) {
        list.codes[i + 1] = list.codes[i];
        std::memcpy(list.scores + i + 1, list.scores + i, sizeof(double));
    }
    list.codes[0] = code;
    list.scores[0] = score;
}

} // namespace veltrum

// The base rate as of any bar of a walk-forward, from every move of the
// series sorted once (internal to the engine): describe_moves over the
// moves whose exit is at the bar or older, bit for bit.
#ifndef VELTRUM_ENGINE_WALK_MOVES_H
#define VELTRUM_ENGINE_WALK_MOVES_H

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "veltrum/engine.h"

namespace veltrum::detail {

// One horizon's moves: the exit at row r (newest first), the entry h rows older.
class sorted_moves {
public:
    sorted_moves(std::span<const double> values, int horizon);
    // False where an order statistic's bits could depend on the selection
    // (a change or percent of -0.0 beside +0.0) or the rows pass 32 bits.
    bool usable() const { return usable_; }
    // describe_moves of the moves with exits at rows t and older.
    move_stats as_of(std::size_t t) const;

private:
    using ranked = std::pair<double, std::uint32_t>; // value, exit row
    std::vector<ranked> change_, percent_;           // by value
    std::vector<std::uint32_t> rose_, positive_;     // counts over rows r and older
    std::size_t moves_ = 0;
    bool usable_ = true;
};

} // namespace veltrum::detail

#endif

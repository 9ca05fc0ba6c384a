// The scalar level's vocabulary: one double at a time, the level of a
// processor without a vector level here (and forced by tests and benchmarks).
#include "levels/scalar_ops.inl"

using scalar_ops = scalar_ops_of<legacy_ordered>;
using vec_ops = scalar_ops;

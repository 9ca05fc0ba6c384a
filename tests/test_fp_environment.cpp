// The caller's floating-point environment around every routine.  Under each
// caller state (the four rounding modes, short x87 precisions, flush-to-zero,
// exception flags already raised; every exception masked) each call must leave
// the control settings exactly as it found them and clear no flag; it may only
// add the flags its own arithmetic raises.  Results under these states are not
// checked: only the environment is.
#include <cfenv>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/guarded.h"
#include "veltrum.h"

namespace {

using veltrum_test::from_bits;
using veltrum_test::inf_value;

#if defined(__i386__) || defined(__x86_64__)
#  define VELTRUM_TEST_X86 1
#else
#  define VELTRUM_TEST_X86 0
#endif

constexpr unsigned all_flags = 0x3F; // invalid, denormal, zero-divide, overflow, underflow, inexact

// What the calls are made under.  rounding uses the x87/SSE encoding
// (0 nearest, 1 down, 2 up, 3 toward zero); precision is the x87 precision
// control (3: 64-bit significand, 2: 53, 0: 24); flags are raised in both
// units before the call.
struct caller_state {
    const char *name;
    unsigned rounding;
    unsigned precision;
    unsigned flags;
    bool flush_to_zero;
};

void PrintTo(const caller_state &s, std::ostream *out) { *out << s.name; }

#if VELTRUM_TEST_X86

// The x87 environment as fnstenv stores it (32-bit protected-mode layout).
struct x87_env {
    std::uint32_t control, status, tags, ip, selector, operand, operand_selector;
};
static_assert(sizeof(x87_env) == 28, "fnstenv layout");

x87_env read_x87()
{
    x87_env e;
    // fnstenv masks every x87 exception after storing; fldenv puts it back.
    asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(e) : : "memory");
    return e;
}
void write_x87(const x87_env &e) { asm volatile("fldenv %0" : : "m"(e) : "memory"); }
std::uint32_t read_mxcsr()
{
    std::uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v) : : "memory");
    return v;
}
void write_mxcsr(std::uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v) : "memory"); }

struct snapshot {
    std::uint16_t x87_control, x87_status, x87_tags;
    std::uint32_t mxcsr;
    int rounding;
    int flags;
};

snapshot capture()
{
    const x87_env e = read_x87();
    return {static_cast<std::uint16_t>(e.control), static_cast<std::uint16_t>(e.status),
            static_cast<std::uint16_t>(e.tags), read_mxcsr(), std::fegetround(),
            std::fetestexcept(FE_ALL_EXCEPT)};
}

struct saved_environment {
    x87_env x87 = read_x87();
    std::uint32_t mxcsr = read_mxcsr();
    void restore() const
    {
        write_x87(x87);
        write_mxcsr(mxcsr);
    }
};

void apply(const caller_state &s)
{
    x87_env e = read_x87();
    e.control = (e.control & ~0x0F3Fu) | all_flags | s.precision << 8 | s.rounding << 10;
    e.status = (e.status & ~0x00FFu) | s.flags;
    write_x87(e);
    write_mxcsr(0x1F80u | s.rounding << 13 | (s.flush_to_zero ? 0x8040u : 0u) | s.flags);
}

void expect_untouched(const snapshot &before, const snapshot &after, const caller_state &s)
{
    // The state was really in force.
    EXPECT_EQ((before.x87_control >> 10) & 3u, s.rounding);
    EXPECT_EQ((before.mxcsr >> 13) & 3u, s.rounding);
    EXPECT_EQ(before.x87_status & all_flags, s.flags);

    EXPECT_EQ(after.x87_control, before.x87_control) << "x87 control word changed";
    EXPECT_EQ(after.mxcsr & 0xFFC0u, before.mxcsr & 0xFFC0u) << "MXCSR control bits changed";
    EXPECT_EQ(after.x87_status & before.x87_status & all_flags, before.x87_status & all_flags)
        << "x87 flag cleared";
    EXPECT_EQ(after.mxcsr & before.mxcsr & all_flags, before.mxcsr & all_flags)
        << "MXCSR flag cleared";
    // Stack top, stack fault and error summary: the x87 stack is left as
    // found, no stack fault, nothing pending.
    EXPECT_EQ(after.x87_status & 0x38C0u, before.x87_status & 0x38C0u) << "x87 status";
    EXPECT_EQ(after.x87_tags, before.x87_tags) << "x87 registers left in use";
    EXPECT_EQ(after.rounding, before.rounding);
    EXPECT_EQ(after.flags & before.flags, before.flags) << "fetestexcept flag cleared";
}

#else // other processors: the portable view of the environment

struct snapshot {
    int rounding;
    int flags;
};

snapshot capture() { return {std::fegetround(), std::fetestexcept(FE_ALL_EXCEPT)}; }

struct saved_environment {
    std::fenv_t env;
    saved_environment() { std::fegetenv(&env); }
    void restore() const { std::fesetenv(&env); }
};

void apply(const caller_state &s)
{
    static const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    std::fesetround(modes[s.rounding]);
    std::feclearexcept(FE_ALL_EXCEPT);
    if (s.flags & 0x01)
        std::feraiseexcept(FE_INVALID);
    if (s.flags & 0x04)
        std::feraiseexcept(FE_DIVBYZERO);
    if (s.flags & 0x08)
        std::feraiseexcept(FE_OVERFLOW);
    if (s.flags & 0x10)
        std::feraiseexcept(FE_UNDERFLOW);
    if (s.flags & 0x20)
        std::feraiseexcept(FE_INEXACT);
}

void expect_untouched(const snapshot &before, const snapshot &after, const caller_state &)
{
    EXPECT_EQ(after.rounding, before.rounding);
    EXPECT_EQ(after.flags & before.flags, before.flags) << "flag cleared";
}

#endif

// Inputs that make the routines' own arithmetic raise flags: NaN (a
// signalling one too), infinities, subnormals, huge values, flat windows.
std::vector<double> awkward_series(std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 10.0 + static_cast<double>((i * 7) % 11) / 3.0;
    v[3] = from_bits(0x7ff4000000000001ULL);
    v[9] = inf_value;
    v[17] = from_bits(0x000000000000beefULL);
    v[21] = 1e300;
    v[25] = v[26] = v[27] = v[28] = 42.0;
    v[33] = -inf_value;
    v[40] = from_bits(0xfff8000000000077ULL);
    return v;
}

struct routine_call {
    const char *name;
    std::function<void()> run;
};

class FpEnvironment : public ::testing::TestWithParam<caller_state> {};

TEST_P(FpEnvironment, EveryRoutineLeavesTheCallersEnvironment)
{
    const caller_state &state = GetParam();
    const std::vector<double> source = awkward_series(64);
    std::vector<double> output(64), series(64), matrix(8 * 3);
    std::vector<int32_t> codes(4);
    std::vector<double> scores(4);
    const double templ[6] = {11.0, 12.0, 13.0, 10.5, 11.5, 12.5};
    int32_t fatl_result = 0;

    const routine_call calls[] = {
        {"StochMainOnArrray",
         [&] { StochMainOnArrray(source.data(), output.data(), 40, 8, 0); }},
        {"DATA_fill", [&] { DATA_fill(matrix.data(), 8, 3, source.data(), 0, 4, 3, 2, 1); }},
        {"SeekTemplate",
         [&] {
             SeekTemplate(source.data(), 20, 3, templ, 2, 3, codes.data(), scores.data(), 4, 0,
                          0, 1);
         }},
        {"Fatl", [&] { fatl_result = Fatl(source.data(), output.data(), 60, 0); }},
        {"Fatl query", [&] { fatl_result = Fatl(source.data(), output.data(), 60, 1); }},
        {"SmoothReverseOnArray descending",
         [&] { SmoothReverseOnArray(series.data(), 50, 3.0, 0); }},
        {"SmoothReverseOnArray ascending",
         [&] { SmoothReverseOnArray(series.data(), 50, 0.0, 1); }},
    };

    const saved_environment original;
    for (const routine_call &call : calls) {
        series = source;
        apply(state);
        const snapshot before = capture();
        call.run();
        const snapshot after = capture();
        original.restore();
        SCOPED_TRACE(call.name);
        expect_untouched(before, after, state);
    }
    EXPECT_EQ(fatl_result, 12);
}

INSTANTIATE_TEST_SUITE_P(
    CallerStates, FpEnvironment,
    ::testing::Values(caller_state{"nearest", 0, 3, 0, false},
                      caller_state{"downward", 1, 3, 0, false},
                      caller_state{"upward", 2, 3, 0, false},
                      caller_state{"toward_zero", 3, 3, 0, false},
                      caller_state{"invalid_zerodivide_inexact_raised", 0, 3, 0x25, false},
                      caller_state{"denormal_overflow_underflow_raised", 0, 3, 0x1A, false},
                      caller_state{"every_flag_raised_toward_zero", 3, 3, all_flags, false},
                      caller_state{"x87_double_precision", 0, 2, 0, false},
                      caller_state{"x87_single_precision_upward", 2, 0, 0x20, false},
                      caller_state{"flush_to_zero_downward", 1, 3, 0x01, true}),
    [](const ::testing::TestParamInfo<caller_state> &info) { return std::string(info.param.name); });

} // namespace

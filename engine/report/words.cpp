// Small pieces of the reports' wording, shared by the chart and the program.
#include <cctype>

#include <fmt/format.h>

#include "veltrum/engine.h"

namespace veltrum {

std::string count_text(std::size_t n, std::string_view one, std::string_view many)
{
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

bool named_as_price(std::string_view column)
{
    std::string name(column);
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *word : {"price", "close", "open", "high", "low", "last", "settle"})
        if (name.find(word) != std::string::npos) return true;
    return false;
}

std::string signed_fixed(double value, int decimals)
{
    std::string text = fmt::format("{:+.{}f}", value, decimals);
    // A value that rounds to zero shows no sign of its own.
    if (text.find_first_of("123456789") == std::string::npos && text.front() == '-')
        text.front() = '+';
    return text;
}

} // namespace veltrum

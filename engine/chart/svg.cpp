/*
 * Builds the text pieces of the engine's SVG charts: text escaped as XML character data, the
 * opening svg element with a white ground and one clip rectangle, a two-line heading, and the
 * steps and labels of axis ticks. Each function only returns a string for its caller to join, so
 * they share no state and need no order of calls.
 */
#include "chart/svg.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace veltrum::detail {

std::string escape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte fixes the sequence length, e.g. 0xE2 gives 3; stray continuation bytes
        // (0x80 to 0xBF), 0xC0, 0xC1 and 0xF5 up give 0, which marks them invalid.
        std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        for (std::size_t k = 1; k < length; ++k) {
            // A sequence cut off by the end of the text reads 0 here, which fails every range.
            const unsigned next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
            // The second byte's range rules out overlong forms, surrogates and
            // code points past U+10FFFF.
            const unsigned lo = k > 1 ? 0x80 : c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
            const unsigned hi = k > 1 ? 0xBF : c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
            if (next < lo || next > hi) length = 0;
        }
        if (length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            out += "\xEF\xBF\xBD";
            // Only the lead byte is replaced and skipped, so the bytes after it are read again as
            // possible leads.
            ++i;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string svg_start(double width, double height, std::string_view clip_id, double x, double y,
                      double clip_width, double clip_height)
{
    return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                       "viewBox=\"0 0 {0} {1}\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
                       "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
                       "<defs><clipPath id=\"{2}\"><rect x=\"{3}\" y=\"{4}\" width=\"{5}\" "
                       "height=\"{6}\"/></clipPath></defs>\n",
                       width, height, clip_id, x, y, clip_width, clip_height);
}

std::string svg_heading(double x, std::string_view title, std::string_view subtitle)
{
    return fmt::format("<text x=\"{0}\" y=\"30\" font-size=\"19\" font-weight=\"bold\" fill=\"#222\">{1}</text>\n"
                       "<text x=\"{0}\" y=\"52\" font-size=\"13\" fill=\"#555\">{2}</text>\n",
                       x, title, subtitle);
}

double nice_step(double span, int ticks)
{
    const double raw = span / ticks;
    // Power is the largest power of ten not above raw: span 37 over 5 ticks gives raw 7.4 and
    // power 1, which 1, 2 and 5 all fail, so the step is 10.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

std::string tick_label(double value, double step)
{
    // Decimals follow the step's power of ten: step 0.02 gives 2, step 5 gives 0.
    const int decimals = static_cast<int>(std::max(0.0, -std::floor(std::log10(step))));
    // Tiny steps or huge values fall back to three significant digits.
    if (decimals > 8 || std::fabs(value) >= 1e9) return fmt::format("{:.3g}", value);
    if (std::fabs(value) < step / 2) value = 0; // no "-0.00"
    return fmt::format("{:.{}f}", value, decimals);
}

} // namespace veltrum::detail

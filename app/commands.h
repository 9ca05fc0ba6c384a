// The program's commands: each reads its input, checks it and writes its
// output whole, or throws veltrum::input_error before writing anything.
#ifndef VELTRUM_APP_COMMANDS_H
#define VELTRUM_APP_COMMANDS_H

#include <string>
#include <vector>

#include "veltrum/engine.h"

namespace app {

struct column_input {
    std::string file = "-";
    std::string column;
};

struct analogs_options {
    column_input input;
    std::string chart, profile;
    std::string format = "table";
    veltrum::analog_settings settings;
};

struct evaluate_options {
    std::vector<std::string> files{"-"}; // several, or folders: each a market
    std::string column;
    std::string chart, records, equity_chart;
    std::string format = "table";
    veltrum::evaluation_settings settings;
    std::vector<std::string> similarities{"stoch"}; // several: side by side
};

int run_analogs(const analogs_options &o);
int run_evaluate(const evaluate_options &o);
int run_stoch(const column_input &in, int period);
int run_matrix(const column_input &in, const veltrum::period_pairs &pairs);
int run_fatl(const column_input &in);
// Smooths from the oldest value on, or from the newest with `newest_first`.
int run_smooth(const column_input &in, double period, bool newest_first);

} // namespace app

#endif

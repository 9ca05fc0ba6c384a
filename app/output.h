// What `veltrum analogs` writes: a table for people, CSV for spreadsheets,
// JSON for programs.
#ifndef VELTRUM_APP_OUTPUT_H
#define VELTRUM_APP_OUTPUT_H

#include <string>

#include "veltrum/engine.h"

namespace app {

// The file and column the report was made from, named in every format.
struct source {
    std::string file;
    std::string column;
};

std::string table(const source &from, const veltrum::analog_report &r);
std::string csv(const veltrum::analog_report &r);
std::string json(const source &from, const veltrum::analog_report &r);

} // namespace app

#endif

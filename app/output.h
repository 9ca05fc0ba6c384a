// What `veltrum analogs` writes: a table for people, CSV for spreadsheets,
// JSON for programs.
#ifndef VELTRUM_APP_OUTPUT_H
#define VELTRUM_APP_OUTPUT_H

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "veltrum/engine.h"

namespace app {

// The file and column the report was made from, named in every format.
struct source {
    std::string file;
    std::string column;
    std::vector<std::string> other_prices; // columns it was taken before, by default
    bool priced = true;                    // named as a price is: else its figures are "values"
};
source source_of(const veltrum::series &s);
// "column Close", with the price columns it was taken before by default.
std::string column_text(const source &from);

std::string table(const source &from, const veltrum::analog_report &r);
std::string csv(const veltrum::analog_report &r);
std::string json(const source &from, const veltrum::analog_report &r);
// Every eligible window's score, a column per band, oldest window first.
std::string profile_csv(const veltrum::analog_report &r);

// A JSON document as the program writes it: indented, names that are not
// UTF-8 (a file or column named in another encoding) with their invalid
// bytes replaced by U+FFFD.
std::string json_text(const nlohmann::ordered_json &doc);

// The search's settings as every JSON output gives them; `described` adds
// the weighting's and the score's meaning in words.
nlohmann::ordered_json settings_json(const veltrum::analog_settings &s, bool described);

// One set of move statistics, as every JSON output gives it.
nlohmann::ordered_json stats_json(const veltrum::move_stats &s);

// Whether `path` names the file read: `input`, or what standard input is
// for "-" (the same device and inode; a system that gives no inode numbers
// gives 0, and nothing is compared there).
bool is_input(const std::string &path, const std::string &input);

// A path's UTF-8 form (u8string) as the program's strings hold it.
std::string utf8_text(const std::u8string &text);

// The last part of a file's name ("data/wti.csv": "wti.csv"), and that
// without its extension ("wti"), in UTF-8 as the name is.
std::string file_name(const std::string &path);
std::string file_stem(const std::string &path);

// Writes `text` to `path` whole; `what` names it in the error.
void write_file(const std::string &path, const std::string &text, const char *what);

} // namespace app

#endif

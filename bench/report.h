// SPDX-License-Identifier: Apache-2.0
#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include <string>
#include <vector>

// Repeated samples of one figure: median with its spread (smallest and largest sample).
struct Figure {
    std::vector<double> samples;

    bool Empty() const { return samples.empty(); }
    double Median() const;
    double Min() const;
    double Max() const;
};

Figure One(double value);

// One line of the table. `theirs` is empty where inadyn has no counterpart; the ratio is
// ours / theirs of the medians, both taken in this run.
struct Row {
    std::string section;
    std::string name;
    std::string unit;
    Figure ours;
    Figure theirs;
    std::string target;  // empty: no target
    int met = -1;        // -1 not judged, 0 missed, 1 reached
    std::string note;
    int decimals = 1;
};

// One row of the table, as every section adds them.
inline Row MakeRow(const std::string& section, const std::string& name, const std::string& unit,
                   const Figure& ours, const Figure& theirs = Figure(),
                   const std::string& target = "", int met = -1, const std::string& note = "",
                   int decimals = 1) {
    Row r;
    r.section = section;
    r.name = name;
    r.unit = unit;
    r.ours = ours;
    r.theirs = theirs;
    r.target = target;
    r.met = met;
    r.note = note;
    r.decimals = decimals;
    return r;
}

struct Report {
    std::string title;
    std::string started;  // UTC date and time of the run
    std::string mode;     // "full" or "short"
    std::string machine;  // a line about the machine
    std::vector<Row> rows;

    std::string Markdown() const;
    std::string Json() const;
};

#endif

// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

namespace {

// Takes a copy because Median, Min and Max are const and Json prints the samples in the order they
// were measured.
std::vector<double> Sorted(const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s;
}

std::string Num(double v, int decimals) {
    // Catches the NAN that Median, Min and Max return for a figure without samples, which printf
    // would otherwise spell as "nan".
    if (std::isnan(v)) return "n/a";
    char buf[64];
    snprintf(buf, sizeof(buf), "%.*f", decimals, v);
    return buf;
}

std::string Cell(const Figure& f, const std::string& unit, int decimals) {
    // Must come before Median, so that a figure without samples shows as a dash and not as "n/a"
    // with a unit.
    if (f.Empty()) return "–";
    std::string text = Num(f.Median(), decimals);
    if (!unit.empty()) text += " " + unit;
    // A single sample has no spread, so the brackets are left out. With samples 4, 1 and 9, unit
    // "ms" and one decimal, the cell reads "4.0 ms [1.0–9.0]".
    if (f.samples.size() > 1) {
        text += " [" + Num(f.Min(), decimals) + "–" + Num(f.Max(), decimals) + "]";
    }
    return text;
}

// Returns the string with its surrounding quotes, so callers must not add their own.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return "\"" + out + "\"";
}

std::string JsonNum(double v) {
    // JSON has no notation for NaN or infinity, so both become null.
    if (std::isnan(v) || std::isinf(v)) return "null";
    char buf[64];
    // Six significant digits, whatever the row's decimals: 1234567 is written as 1.23457e+06,
    // still a valid JSON number.
    snprintf(buf, sizeof(buf), "%.6g", v);
    return buf;
}

std::string JsonFigure(const Figure& f) {
    // A figure without samples becomes null instead of an object, so a reader of the JSON must
    // test for that before looking up "median".
    if (f.Empty()) return "null";
    std::string s = "{\"median\": " + JsonNum(f.Median()) + ", \"min\": " + JsonNum(f.Min()) +
                    ", \"max\": " + JsonNum(f.Max()) +
                    ", \"n\": " + std::to_string(f.samples.size()) + ", \"samples\": [";
    for (size_t i = 0; i < f.samples.size(); ++i) {
        if (i > 0) s += ", ";
        s += JsonNum(f.samples[i]);
    }
    return s + "]}";
}

double Ratio(const Row& r) {
    // NAN stands for "no ratio" and covers a missing side as well as a zero divisor. Markdown
    // turns it into a dash and JsonNum into null.
    if (r.ours.Empty() || r.theirs.Empty() || r.theirs.Median() == 0) return NAN;
    return r.ours.Median() / r.theirs.Median();
}

}  // namespace

double Figure::Median() const {
    if (samples.empty()) return NAN;
    std::vector<double> s = Sorted(samples);
    size_t n = s.size();
    // An even count averages the two middle values: 1, 2, 3, 10 gives (2 + 3) / 2 = 2.5. An odd
    // count takes the middle one: 1, 4, 9 gives 4. The empty case has to be gone by here, since n
    // / 2 - 1 would wrap around.
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

double Figure::Min() const { return samples.empty() ? NAN : Sorted(samples).front(); }
double Figure::Max() const { return samples.empty() ? NAN : Sorted(samples).back(); }

Figure One(double value) {
    Figure f;
    f.samples.push_back(value);
    return f;
}

std::string Report::Markdown() const {
    std::string md = "## " + title + "\n\n";
    md += "Run " + started + " (UTC), " + mode + " mode, " + machine + ".\n";
    md +=
        "Cells: median [smallest–largest] over the repetitions; ratio = ours / inadyn of the "
        "medians in this run.\n\n";
    md += "| Section | Figure | ddns (ours) | inadyn | ours/inadyn | Target | Met |\n";
    md += "|---|---|---|---|---|---|---|\n";
    for (const Row& r : rows) {
        // Computed from the unrounded medians, not from the figures printed in the cells: 12
        // against 30 shows as 0.400.
        double ratio = Ratio(r);
        std::string name = r.name;
        if (!r.note.empty()) name += " (" + r.note + ")";
        md += "| " + r.section + " | " + name + " | " + Cell(r.ours, r.unit, r.decimals) + " | " +
              Cell(r.theirs, r.unit, r.decimals) + " | " +
              (std::isnan(ratio) ? std::string("–") : Num(ratio, 3)) + " | " +
              (r.target.empty() ? std::string("–") : r.target) + " | " +
              (r.met < 0 ? "–"
               : r.met   ? "yes"
                         : "**no**") +
              " |\n";
    }
    return md;
}

std::string Report::Json() const {
    std::string js = "{\n  \"title\": " + Escape(title) +
                     ",\n  \"started_utc\": " + Escape(started) + ",\n  \"mode\": " + Escape(mode) +
                     ",\n  \"machine\": " + Escape(machine) + ",\n  \"rows\": [\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // A negative `met` becomes null, zero false and anything else true, matching the dash,
        // "**no**" and "yes" of the Markdown table. The comma goes after each row but the last, as
        // JSON allows no trailing one.
        js += "    {\"section\": " + Escape(r.section) + ", \"figure\": " + Escape(r.name) +
              ", \"unit\": " + Escape(r.unit) + ", \"note\": " + Escape(r.note) +
              ",\n     \"ours\": " + JsonFigure(r.ours) +
              ",\n     \"inadyn\": " + JsonFigure(r.theirs) +
              ",\n     \"ratio\": " + JsonNum(Ratio(r)) +
              ", \"target\": " + (r.target.empty() ? std::string("null") : Escape(r.target)) +
              ", \"met\": " +
              (r.met < 0 ? "null"
               : r.met   ? "true"
                         : "false") +
              "}" + (i + 1 < rows.size() ? ",\n" : "\n");
    }
    return js + "  ]\n}\n";
}

// SPDX-License-Identifier: MIT
#include "tools/host_sim/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/common/text.h"

namespace host_sim {
namespace {

// Sizes are in SVG user units. The plot is 960 - 70 - 190 = 700 wide. Down a panel, the plot runs
// from 44 to 284, the four lanes start at 318 and follow every 18, and the legend's baseline is at
// 400, which leaves 30 of the 430. Another lane needs a taller panel.
constexpr double kWidth = 960;
constexpr double kPanelHeight = 430;
constexpr double kLeft = 70;
constexpr double kRight = 190;  // room for the line labels
constexpr double kPlotTop = 44;
constexpr double kPlotHeight = 240;
constexpr double kLaneHeight = 14;
constexpr double kLaneGap = 4;

// Indexed by alarm point, 0 to 2: a point's tint, lane and limit lines share one colour.
const char* const kColours[3] = {"#d62728", "#8e44ad", "#1f77b4"};
// A poll without a reading: a tick in the lane "no reading".
constexpr char kMissColour[] = "#e67e22";
constexpr double kMissWidth = 3;

std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// Rounds to hundredths, and %g then drops trailing zeros. This also hides what is left of widening
// a float: 37.1f is about 37.099998 as a double and is shown as 37.1.
std::string Label(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", std::round(v * 100.0) / 100.0);
  return b;
}

// The finest step of 1, 2 or 5 times a power of ten that gives at most
// `ticks` ticks: every degree on a range of a few degrees, every 2 or 5 on
// wider ones.
double NiceStep(double span, int ticks) {
  // Span 13.4 with 16 ticks gives raw 0.8375 and p 0.1; 0.1, 0.2 and 0.5 are too small, so the
  // step is 1. The span must be above zero, as the logarithm of zero has no finite value.
  const double raw = span / ticks;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) return m * p;
  }
  // Reached when rounding in log10 or pow leaves even 10 * p just below raw.
  return 10 * p;
}

// Decimals that tell the ticks of a step apart: none for whole seconds,
// one for tenths, and so on.
int DecimalsFor(double step) {
  if (step >= 1.0) return 0;
  // A step of 0.5 gives 0.30, rounded up to 1 decimal; 0.05 gives 1.30, so 2. The 1e-9 keeps a
  // step of 0.1 at one decimal if its logarithm comes out a hair past 1.
  return static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

std::string Fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// An alarm span is drawn at least this wide, so that one that comes on at
// the last poll still shows.
constexpr double kMinSpanWidth = 4;

// Turns times and temperatures into positions in the whole image: top_ is where this panel starts,
// so the drawing code never adds the panel's offset itself.
class Panel {
 public:
  Panel(double top, double t_end, double lo, double hi) : top_(top), t_end_(t_end), lo_(lo), hi_(hi) {}
  // With t_end_ 60, a poll at 30 s lies at 70 + 700 * 0.5 = 420. When the last poll is at 0,
  // everything falls on the left edge instead of dividing by zero.
  double X(double t) const { return kLeft + (kWidth - kLeft - kRight) * (t_end_ > 0 ? t / t_end_ : 0); }
  // SVG's y grows downwards, so hi_ is at the top: on a range of 20 to 40, the value 35 lies 5 /
  // 20 * 240 = 60 below the plot's top. hi_ must be above lo_, which Place sees to.
  double Y(double v) const { return top_ + kPlotTop + kPlotHeight * (hi_ - v) / (hi_ - lo_); }
  double plot_top() const { return top_ + kPlotTop; }
  double plot_bottom() const { return top_ + kPlotTop + kPlotHeight; }
  // The 34 below the plot leaves room for the time labels, whose baseline is 16 below it.
  double lane(int i) const { return plot_bottom() + 34 + i * (kLaneHeight + kLaneGap); }
  double lo() const { return lo_; }
  double hi() const { return hi_; }

 private:
  double top_, t_end_, lo_, hi_;
};

// One device's panel, drawn part by part into svg.
class PanelDrawing {
 public:
  // Holds references to svg, mine and o, so all three must outlive the drawing. Place works out
  // the scale before anything is drawn, and each part then uses the same one.
  PanelDrawing(std::string* svg, const std::vector<Sample>& mine, const Options& o, std::size_t d,
               double t_end)
      : svg_(*svg), mine_(mine), o_(o), t_end_(t_end), p_(Place(mine, o, d, t_end)) {}

  // SVG paints in document order, so the order of these calls decides what covers what: the alarm
  // tints lie under the grid, and the readings are drawn over the limit lines.
  void Draw(std::uint16_t address) {
    Title(address);
    AlarmSpans();
    Grid();
    Limits();
    Misses();
    Readings();
    Legend();
  }

 private:
  // The value range: readings, and the lines of the enabled points.
  static Panel Place(const std::vector<Sample>& mine, const Options& o, std::size_t d, double t_end) {
    // Starts reversed, so that the first value replaces both ends; still reversed after the loops
    // means there was neither a reading nor an enabled point.
    double lo = 1e300, hi = -1e300;
    for (const Sample& s : mine) {
      if (s.reading()) {
        lo = std::min(lo, s.outcome.temperature);
        hi = std::max(hi, s.outcome.temperature);
      }
    }
    for (const host::AlarmSetting& a : o.alarms) {
      if (a.disabled) continue;
      // The clearing threshold is limit plus hysteresis for all three points, so it lies below the
      // limit where the hysteresis is negative. Both are taken in, so that neither line falls
      // outside the plot.
      for (double v : {static_cast<double>(a.limit), static_cast<double>(a.limit + a.hysteresis)}) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    if (lo > hi) lo = 0, hi = 1;
    // A flat range would make Y divide by zero and put tiny differences at full height. A constant
    // 25 becomes 24.5 to 25.5, and with the padding below 24.44 to 25.56.
    if (hi - lo < 1) lo -= 0.5, hi += 0.5;
    const double pad = (hi - lo) * 0.06;
    // Panels are stacked: device 0 starts at 0, device 1 at 430.
    return Panel(kPanelHeight * static_cast<double>(d), t_end, lo - pad, hi + pad);
  }

  void Title(std::uint16_t address) {
    char title[128];
    // The text goes into the SVG as markup, hence the character reference for the degree sign.
    std::snprintf(title, sizeof title, "Device 0x%04X: temperature (&#176;C) over time (s), %s",
                  static_cast<unsigned>(address),
                  tools::Counted(static_cast<long long>(mine_.size()), "poll").c_str());
    svg_ += "<text x=\"" + Num(kLeft) + "\" y=\"" + Num(p_.plot_top() - 16) +
            "\" font-size=\"15\" font-weight=\"bold\">" + title + "</text>\n";
  }

  // Alarm spans: a state holds from one poll's end to the next.
  void AlarmSpans() {
    // a picks the lane, the name, the colour and the stored alarm alike, so those tables must keep
    // the same order of points.
    for (int a = 0; a < 3; ++a) {
      svg_ += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(p_.lane(a) + 11) +
              "\" text-anchor=\"end\" font-size=\"11\">" + driver::kAlarmPointNames[a].label + "</text>\n";
      svg_ += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(p_.lane(a)) + "\" width=\"" +
              Num(p_.X(t_end_) - kLeft) + "\" height=\"" + Num(kLaneHeight) + "\" fill=\"#f2f2f2\"/>\n";
      // Runs of polls in alarm, each drawn as one span.
      for (std::size_t k = 0; k < mine_.size();) {
        // Below 1.0 are both 0.0, normal, and -1.0, not yet evaluated; either leaves the lane's
        // grey showing.
        if (mine_[k].outcome.alarm[a] < 1.0) {
          ++k;
          continue;
        }
        const double from = mine_[k].at;
        while (k < mine_.size() && mine_[k].outcome.alarm[a] >= 1.0) ++k;
        // The run ends at the first poll out of alarm, or at the chart's end if there is none.
        // With polls at 10, 20 and 30 s and the alarm set at 10 and 20, the span is 10 to 30.
        const double to = k < mine_.size() ? mine_[k].at : t_end_;
        const double x_to = std::max(p_.X(to), p_.X(from));
        // A short span is widened to the left, keeping its right end: one that starts at the last
        // poll has no width of its own and becomes 4 wide, ending at the plot's right edge.
        const double x_from = std::min(p_.X(from), x_to - kMinSpanWidth);
        const std::string x = Num(x_from), w = Num(x_to - x_from);
        // Faint, so that the spans of two alarms at the same time both show through; the lane
        // below has the same span in full colour.
        svg_ += "<rect x=\"" + x + "\" y=\"" + Num(p_.plot_top()) + "\" width=\"" + w + "\" height=\"" +
                Num(kPlotHeight) + "\" fill=\"" + kColours[a] + "\" fill-opacity=\"0.10\"/>\n";
        svg_ += "<rect x=\"" + x + "\" y=\"" + Num(p_.lane(a)) + "\" width=\"" + w + "\" height=\"" +
                Num(kLaneHeight) + "\" fill=\"" + kColours[a] + "\"/>\n";
      }
    }
  }

  // Grid and axes: degrees up the side, seconds along the bottom.
  void Grid() {
    const double ystep = NiceStep(p_.hi() - p_.lo(), 16);
    const int ydecimals = DecimalsFor(ystep);
    // k counts whole steps, and each value is multiplied out afresh, so rounding errors do not add
    // up. From 24.44 with a step of 0.1, k starts at 245 and the first line is at 24.5.
    for (double k = std::ceil(p_.lo() / ystep); k * ystep <= p_.hi(); k += 1) {
      const double v = k * ystep;
      svg_ += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + Num(p_.X(t_end_)) + "\" y1=\"" + Num(p_.Y(v)) +
              "\" y2=\"" + Num(p_.Y(v)) + "\" stroke=\"#e0e0e0\"/>\n";
      svg_ += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(p_.Y(v) + 4) + "\" text-anchor=\"end\">" +
              Fixed(v, ydecimals) + "</text>\n";
    }
    const double axis_x = 18, axis_y = p_.plot_top() + kPlotHeight / 2;
    // Rotated about its own anchor point, which is why the position is given twice; without it the
    // text would turn about the image's origin.
    svg_ += "<text x=\"" + Num(axis_x) + "\" y=\"" + Num(axis_y) +
            "\" text-anchor=\"middle\" transform=\"rotate(-90 " + Num(axis_x) + " " + Num(axis_y) +
            ")\">temperature (&#176;C)</text>\n";
    // With all polls at 0 the span is taken as 1, since NiceStep needs one above zero; the loop
    // below then draws the tick at 0 alone.
    const double xstep = NiceStep(t_end_ > 0 ? t_end_ : 1.0, 8);
    const int xdecimals = DecimalsFor(xstep);
    // The 1e-9 keeps a last tick that rounding puts just past t_end_.
    for (double k = 0; k * xstep <= t_end_ + 1e-9; k += 1) {
      const double t = k * xstep;
      svg_ += "<line x1=\"" + Num(p_.X(t)) + "\" x2=\"" + Num(p_.X(t)) + "\" y1=\"" + Num(p_.plot_top()) +
              "\" y2=\"" + Num(p_.plot_bottom()) + "\" stroke=\"#e0e0e0\"/>\n";
      svg_ += "<text x=\"" + Num(p_.X(t)) + "\" y=\"" + Num(p_.plot_bottom() + 16) +
              "\" text-anchor=\"middle\">" + Fixed(t, xdecimals) + " s</text>\n";
    }
    svg_ += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(p_.plot_top()) + "\" width=\"" +
            Num(p_.X(t_end_) - kLeft) + "\" height=\"" + Num(kPlotHeight) +
            "\" fill=\"none\" stroke=\"#888\"/>\n";
  }

  // Limits solid, clearing thresholds dashed, labelled at the right with
  // the labels pushed apart where lines lie close.
  void Limits() {
    struct Tag {
      double y;
      std::string text;
      const char* colour;
    };
    // The lines are drawn at once, but the labels wait here until all are known, since their
    // spacing depends on their neighbours.
    std::vector<Tag> tags;
    for (int a = 0; a < 3; ++a) {
      const host::AlarmSetting& ap = o_.alarms[a];
      if (ap.disabled) continue;
      const double limit = ap.limit, clear = static_cast<double>(ap.limit + ap.hysteresis);
      // Points 0 and 1 are the upper alarms, point 2 the lower one; this turns the signs in the
      // labels round.
      const bool upper = a < 2;
      const std::string x2 = Num(p_.X(t_end_));
      svg_ += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + x2 + "\" y1=\"" + Num(p_.Y(limit)) + "\" y2=\"" +
              Num(p_.Y(limit)) + "\" stroke=\"" + kColours[a] + "\" stroke-width=\"1.5\"/>\n";
      tags.push_back({p_.Y(limit),
                      std::string(driver::kAlarmPointNames[a].label) + (upper ? " on &gt; " : " on &lt; ") +
                          Label(limit),
                      kColours[a]});
      // With hysteresis 0 both thresholds are the same line, so the dashed one and its label are
      // left out.
      if (clear != limit) {
        svg_ += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + x2 + "\" y1=\"" + Num(p_.Y(clear)) + "\" y2=\"" +
                Num(p_.Y(clear)) + "\" stroke=\"" + kColours[a] + "\" stroke-dasharray=\"6 4\"/>\n";
        tags.push_back({p_.Y(clear),
                        std::string(driver::kAlarmPointNames[a].label) +
                            (upper ? " off &lt; " : " off &gt; ") + Label(clear),
                        kColours[a]});
      }
    }
    // The loop below compares a label with the one before it, so they must run from top to bottom.
    std::sort(tags.begin(), tags.end(), [](const Tag& x, const Tag& y) { return x.y < y.y; });
    constexpr double kTagSpacing = 14;
    // Labels are pushed down only, and a push carries on to the next: 100, 105 and 120 become 100,
    // 114 and 128. The lines stay where they are, so a pushed label can sit below its own line;
    // its colour still ties the two together.
    for (std::size_t k = 1; k < tags.size(); ++k)
      tags[k].y = std::max(tags[k].y, tags[k - 1].y + kTagSpacing);
    for (const Tag& t : tags) {
      svg_ += "<text x=\"" + Num(p_.X(t_end_) + 6) + "\" y=\"" + Num(t.y + 4) + "\" fill=\"" + t.colour +
              "\">" + t.text + "</text>\n";
    }
  }

  // x is the tick's centre. cls tells a poll's tick from the sample in the legend, which looks
  // alike.
  void MissTick(double x, double y, double height, const char* cls) {
    svg_ += "<rect class=\"" + std::string(cls) + "\" x=\"" + Num(x - kMissWidth / 2) + "\" y=\"" + Num(y) +
            "\" width=\"" + Num(kMissWidth) + "\" height=\"" + Num(height) + "\" fill=\"" + kMissColour +
            "\"/>\n";
  }

  // The polls without a reading (a timeout, a rejected reply, status 1,
  // a frame without a temperature), one tick each in a lane of their own
  // below the alarms', apart from the temperature's scale.
  void Misses() {
    const double miss_lane = p_.lane(3);
    svg_ += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(miss_lane + 11) +
            "\" text-anchor=\"end\" font-size=\"11\">no reading</text>\n";
    svg_ += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(miss_lane) + "\" width=\"" +
            Num(p_.X(t_end_) - kLeft) + "\" height=\"" + Num(kLaneHeight) + "\" fill=\"#f2f2f2\"/>\n";
    for (const Sample& s : mine_) {
      // Placed with the same X as the readings, so a tick stands right below the gap it explains.
      if (!s.reading()) MissTick(p_.X(s.at), miss_lane, kLaneHeight, "no-reading");
    }
  }

  // The readings, a line broken where a poll brought none; a reading
  // alone between two such polls is a dot, as a line of one point draws
  // nothing.
  void Readings() {
    // Points into mine_, which must not change while the runs are collected.
    std::vector<const Sample*> run;
    // Draws the run collected so far and empties it. An empty run draws nothing, so several misses
    // in a row do no harm.
    auto flush = [&]() {
      if (run.size() == 1) {
        svg_ += "<circle class=\"reading\" cx=\"" + Num(p_.X(run[0]->at)) + "\" cy=\"" +
                Num(p_.Y(run[0]->outcome.temperature)) + "\" r=\"2.5\" fill=\"#222\"/>\n";
      } else if (!run.empty()) {
        std::string points;
        for (const Sample* r : run)
          points += Num(p_.X(r->at)) + "," + Num(p_.Y(r->outcome.temperature)) + " ";
        svg_ += "<polyline class=\"reading\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.8\" points=\"" +
                points + "\"/>\n";
      }
      run.clear();
    };
    for (const Sample& s : mine_) {
      if (s.reading()) {
        run.push_back(&s);
      } else {
        flush();
      }
    }
    // The last run has no miss after it to end it, so it is drawn here.
    flush();
  }

  // The legend: what each kind of line and mark stands for.
  void Legend() {
    // Lane 4 is the place below the "no reading" lane, which is lane 3.
    const double ly = p_.lane(4) + 10;
    // dash is a whole attribute with its leading space, or empty for a solid line, as it is pasted
    // in as it stands.
    auto sample_line = [&](double x, const char* colour, const char* dash, const char* width) {
      svg_ += "<line x1=\"" + Num(x) + "\" x2=\"" + Num(x + 24) + "\" y1=\"" + Num(ly - 4) + "\" y2=\"" +
              Num(ly - 4) + "\" stroke=\"" + colour + "\" stroke-width=\"" + width + "\"" + dash + "/>\n";
    };
    auto legend_text = [&](double x, const char* text) {
      svg_ += "<text x=\"" + Num(x) + "\" y=\"" + Num(ly) + "\" font-size=\"11\" fill=\"#333\">" + text +
              "</text>\n";
    };
    // The offsets are set by hand to fit the texts, so a longer text means moving what stands to
    // its right. Grey stands for the limits of all three points, whose own lines are coloured.
    sample_line(kLeft, "#222", "", "1.8");
    legend_text(kLeft + 30, "temperature");
    sample_line(kLeft + 120, "#888", "", "1.5");
    legend_text(kLeft + 150, "limit: alarm on beyond it");
    sample_line(kLeft + 310, "#888", " stroke-dasharray=\"6 4\"", "1");
    legend_text(kLeft + 340, "clearing threshold T + H");
    legend_text(kLeft + 500, "lanes: alarm on, and");
    MissTick(kLeft + 618, ly - 10, 12, "legend");
    legend_text(kLeft + 628, "a poll without a reading");
  }

  std::string& svg_;
  const std::vector<Sample>& mine_;
  const Options& o_;
  double t_end_;
  Panel p_;
};

}  // namespace

std::string Chart(const std::vector<Sample>& samples, const Options& o) {
  // At least one panel's height, so that a run without devices still gives a white image of normal
  // size.
  const std::size_t panels = std::max<std::size_t>(o.devices.size(), 1);
  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" +
         Num(kPanelHeight * static_cast<double>(panels)) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

  double t_end = 0;
  // Taken over all devices, so the panels share one time scale and can be compared from top to
  // bottom.
  for (const Sample& s : samples) t_end = std::max(t_end, s.at);

  for (std::size_t d = 0; d < o.devices.size(); ++d) {
    std::vector<Sample> mine;
    for (const Sample& s : samples) {
      // Samples are matched by address and keep their order, which the runs and lines rely on. One
      // whose address is not among the devices is drawn nowhere, though it still counts for t_end.
      if (s.address == o.devices[d].address) mine.push_back(s);
    }
    // The drawing is gone at the end of this statement, before mine, which it refers to. A device
    // without samples still gets its panel, with grid, limits and empty lanes.
    PanelDrawing(&svg, mine, o, d, t_end).Draw(o.devices[d].address);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace host_sim

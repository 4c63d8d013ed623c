// A strict reader of the Prometheus text exposition format (version 0.0.4), written from the
// format's description, for checking the metrics files the services write: what the node
// exporter's textfile collector would refuse, this refuses too, with the line and the reason.
// Header-only; test-only.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zun::testing {

// One sample line as parsed: the name as written, which may still carry a _bucket, _sum or _count
// suffix, the labels with their escapes undone, and the value; a timestamp is checked but not
// kept.
struct PromSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The samples stored under one family name as family_of chose it; type and help stay empty when no
// TYPE or HELP line named the family.
struct PromFamily {
  std::string type;  // counter, gauge, histogram, summary, untyped
  std::string help;
  std::vector<PromSample> samples;
};

class PromText {
 public:
  // Throws std::runtime_error "line N: reason" for anything the format does not allow.
  explicit PromText(const std::string& text) { parse(text); }

  const std::map<std::string, PromFamily>& families() const { return m_families; }
  // The value of the sample `name` with exactly `labels`; throws when there is none.
  double value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    // Every family is searched in turn and the labels must match as a whole map, so a sample with
    // one label more does not match; parse refuses a repeated name and label set, so at most one
    // sample can match.
    for (const auto& [family_name, family] : m_families)
      for (const auto& s : family.samples)
        if (s.name == name && s.labels == labels) return s.value;
    throw std::runtime_error("no sample " + name);
  }
  // Every sample of `name`, by the value of `label`.
  std::map<std::string, double> by_label(const std::string& name, const std::string& label) const {
    // Samples without `label` are skipped, and a later sample with the same value of `label`
    // overwrites an earlier one; for histogram buckets by_label("x_bucket", "le") gives keys such
    // as "+Inf" and "0.5", ordered as text.
    std::map<std::string, double> out;
    for (const auto& [family_name, family] : m_families)
      for (const auto& s : family.samples)
        if (s.name == name && s.labels.count(label)) out[s.labels.at(label)] = s.value;
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("line " + std::to_string(m_line) + ": " + why);
  }
  static bool metric_name_ok(const std::string& n) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching isalpha as negative values,
    // which would be undefined.
    if (n.empty() || !(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_' || n[0] == ':')) return false;
    for (const char c : n)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':')) return false;
    return true;
  }
  static bool label_name_ok(const std::string& n) {
    if (n.empty() || !(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    if (n.rfind("__", 0) == 0) return false;  // reserved for Prometheus itself
    for (const char c : n)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
  }
  // The special words are matched exactly before strtod; the end pointer refuses trailing text
  // such as "1.5abc", and the x/p test refuses hexadecimal forms like "0x1p3" that strtod would
  // read as 8.
  double number(const std::string& text) const {
    if (text == "NaN") return std::nan("");
    if (text == "+Inf" || text == "Inf") return HUGE_VAL;
    if (text == "-Inf") return -HUGE_VAL;
    if (text.empty()) fail("missing value");
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || text.find_first_of("xXpP") != std::string::npos)
      fail("not a number: '" + text + "'");
    return v;
  }
  // The family a sample name belongs to: itself, or for histograms and summaries its base.
  std::string family_of(const std::string& sample) const {
    // An exact family name wins, so a family literally named foo_count keeps its samples;
    // otherwise a suffix is stripped only when the base is typed histogram or summary:
    // "req_bucket" after "# TYPE req histogram" gives "req", but after "# TYPE req counter" stays
    // "req_bucket".
    if (m_families.count(sample)) return sample;
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string s(suffix);
      if (sample.size() > s.size() && sample.compare(sample.size() - s.size(), s.size(), s) == 0) {
        const std::string base = sample.substr(0, sample.size() - s.size());
        const auto it = m_families.find(base);
        if (it != m_families.end() && (it->second.type == "histogram" || it->second.type == "summary")) return base;
      }
    }
    return sample;
  }

  void parse(const std::string& text) {
    if (!text.empty() && text.back() != '\n') fail("the last line does not end with a line feed");
    std::istringstream in(text);
    std::string line;
    std::string current;  // the family whose samples are being read
    std::set<std::string> closed;  // families whose samples have ended
    std::set<std::string> series;  // name + labels seen
    while (std::getline(in, line)) {
      ++m_line;
      // Only truly empty lines are skipped: a line of one blank reads as an empty name and fails
      // as a bad metric name.
      if (line.empty()) continue;
      if (line[0] == '#') {
        std::istringstream words(line.substr(1));
        std::string keyword, name;
        words >> keyword >> name;
        // Any other first word, or none, makes the line a plain comment, whose name is not
        // checked.
        if (keyword != "HELP" && keyword != "TYPE") continue;  // a comment
        if (!metric_name_ok(name)) fail("bad metric name '" + name + "'");
        // The family is created by its first HELP or TYPE line, so a family may exist with no
        // samples.
        PromFamily& f = m_families[name];
        if (keyword == "TYPE") {
          std::string type, extra;
          words >> type >> extra;
          if (!f.type.empty()) fail("second TYPE for " + name);
          if (!f.samples.empty()) fail("TYPE after the samples of " + name);
          static const std::set<std::string> kTypes{"counter", "gauge", "histogram", "summary", "untyped"};
          // A type word must be followed by nothing: "# TYPE x counter y" is refused.
          if (!kTypes.count(type) || !extra.empty()) fail("bad TYPE line");
          f.type = type;
        } else {
          if (!f.help.empty()) fail("second HELP for " + name);
          const std::size_t at = line.find(name) + name.size();
          f.help = at < line.size() ? line.substr(at + 1) : "";
          for (std::size_t i = 0; i < f.help.size(); ++i)
            if (f.help[i] == '\\' && (i + 1 == f.help.size() || (f.help[i + 1] != '\\' && f.help[i + 1] != 'n')))
              fail("bad escape in HELP");
            else if (f.help[i] == '\\')
              ++i;
        }
        continue;
      }
      PromSample s;
      std::size_t i = 0;
      while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
      s.name = line.substr(0, i);
      if (!metric_name_ok(s.name)) fail("bad metric name '" + s.name + "'");
      std::string key = s.name + "{";
      if (i < line.size() && line[i] == '{') {
        ++i;
        while (i < line.size() && line[i] != '}') {
          std::size_t eq = line.find('=', i);
          if (eq == std::string::npos) fail("label without '='");
          const std::string label = line.substr(i, eq - i);
          if (!label_name_ok(label)) fail("bad label name '" + label + "'");
          if (eq + 1 >= line.size() || line[eq + 1] != '"') fail("label value not quoted");
          std::string value;
          std::size_t j = eq + 2;
          for (; j < line.size() && line[j] != '"'; ++j) {
            if (line[j] == '\\') {
              if (++j >= line.size()) fail("escape at the end of the line");
              if (line[j] == 'n')
                value += '\n';
              else if (line[j] == '\\' || line[j] == '"')
                value += line[j];
              else
                fail("bad escape in a label value");
            } else {
              value += line[j];
            }
          }
          if (j >= line.size()) fail("label value not closed");
          if (!s.labels.emplace(label, value).second) fail("label " + label + " twice");
          i = j + 1;
          // A comma right before '}' is accepted: after the comma of {a="1",} the loop sees '}'
          // and ends.
          if (i < line.size() && line[i] == ',') ++i;
          else if (i < line.size() && line[i] != '}') fail("expected ',' or '}' after a label");
        }
        if (i >= line.size()) fail("labels not closed");
        ++i;
      }
      // The key lists the labels in the map's sorted order, so m{b="2",a="1"} and m{a="1",b="2"}
      // both give "m{a=1,b=2," and the second is refused as a repeated series.
      for (const auto& [k, v] : s.labels) key += k + "=" + v + ",";
      if (i >= line.size() || line[i] != ' ') fail("no blank before the value");
      std::istringstream rest(line.substr(i + 1));
      std::string value, timestamp, extra;
      // Stream extraction splits on any run of whitespace, so several blanks between value and
      // timestamp pass; a third word is refused.
      rest >> value >> timestamp >> extra;
      if (!extra.empty()) fail("text after the timestamp");
      s.value = number(value);
      if (!timestamp.empty()) {
        // The timestamp is only checked to hold digits and '-', and is not stored.
        for (const char c : timestamp)
          if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-') fail("bad timestamp");
      }
      const std::string family = family_of(s.name);
      // Switching families closes the previous one; returning to a closed family fails, so samples
      // a, b, a fail on the third line.
      if (family != current) {
        if (closed.count(family)) fail("samples of " + family + " are not together");
        if (!current.empty()) closed.insert(current);
        current = family;
      }
      if (!series.insert(key).second) fail("series " + key + "} twice");
      PromFamily& f = m_families[family];
      // Negative and NaN counter values are refused; +Inf passes.
      if (f.type == "counter" && (s.value < 0 || std::isnan(s.value))) fail("counter " + s.name + " is not >= 0");
      f.samples.push_back(std::move(s));
    }
  }

  // Keyed and so iterated by family name, not by order in the text.
  std::map<std::string, PromFamily> m_families;
  int m_line = 0;
};

}  // namespace zun::testing

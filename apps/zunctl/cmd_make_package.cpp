// zunctl make-package: writes one inbound package the way the web side does, from a JSON
// description of its sections and records, so that operators and tests can feed ImportSvc
// without the portal. Every record goes through its request class: the spec's values are read
// by the class (which refuses a missing or malformed element like the import would) and the
// class writes the document. The package is built in a private temporary folder and appears
// in OUTDIR complete or not at all; an existing package of the same name is never replaced.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/date_time.hpp"
#include "base/error.hpp"
#include "base/printable.hpp"
#include "crypto/endecrypt.hpp"
#include "crypto/guid.hpp"
#include "db/session.hpp"
#include "records/package_header.hpp"
#include "records/request_factory.hpp"
#include "records/value_text.hpp"
#include "records/xml_reader.hpp"
#include "records/xml_writer.hpp"
#include "tool.hpp"
#include "zip/archive.hpp"

namespace zunctl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace zun::records;
using zun::DateTime;
using zun::printable;

// Limits on the spec, which comes from outside: generous for any real package, small enough
// that a damaged or hostile file cannot exhaust the machine.
constexpr std::uintmax_t kMaxSpecBytes = 256u << 20;
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxSections = 10'000;
constexpr std::size_t kMaxRecords = 5'000'000;
constexpr std::size_t kMaxElementsPerRecord = 64;
constexpr std::size_t kMaxTextBytes = 64u << 10;
constexpr std::size_t kMaxNameBytes = 64;

constexpr const char* kHelp = R"(Write one inbound package (the web side's "ZUNWebExport_" file) from SPEC.json.

SPEC.json is an object:
  "package_id"  optional: GUID in braces, e.g. "{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}"
                (default: a new one)
  "emitent",    the OC's emitent (0-99999) and filial (0-99); --emitent and --filial
  "filial"      override them, and one of the two must give them
  "created"     optional: creation time "yyyy-mm-ddThh:nn:ss[.zzz]" (default: now); it names
                the file (with milliseconds) and is the header's DateTimeCreate
  "sections"    array of {"name": SECTION, "records": [RECORD, ...]}, written in this order;
                a name may repeat, and sections of more than 1000 records are split
SECTION is an inbound section name: RECHARGE_LIST, DEBIT_LIST, CHANGE_LIMIT_LIST,
BLOCK_CARD_LIST, CHANGE_HOLDER_LIST, CHANGE_CLIENT_STATE_LIST, STATUS_REQUEST_LIST,
PACKAGE_CONFIRM_LIST, CHANGE_CARD_ONLINE_LIMIT_LIST, CREATE_COUPON_LIST, COUPON_REQUEST_LIST,
NOTIFICATION_REQUEST_LIST, FLEET_MANAGER_LIST, CARD_DETAIL_LIST, CAN_CREATE_EC_REQUEST_LIST.
RECORD is an object of the record's elements by name (any letter case) with numbers or texts:
every element of the kind is required, amounts use "." ("12.5" or 12.5), date-times are
"yyyy-mm-ddThh:nn:ssZ". An element the kind does not have is an error, and so is a key given
twice in one object (in any letter case), a control character other than TAB and LF in a text,
and a number the package cannot carry as written (amounts have at most 15 significant digits).
The spec is read as a stream: its size is bounded (256 MB), not the memory it takes. A CREATE_COUPON's
TypeVCLimitID is given in the web side's code and written in the OC's (1->2, 2->1, 3->0).

The document is zipped with the import archive password of the settings ([SECURITY]) and
named ZUNWebExport_<emitent:5><filial:2>_<yyyymmddhhnnsszzz>.zip; with --encrypt-for it is
encrypted for the OC's import key into the .dat of that name instead. The path of the
package is printed. Example: docs/make-package-example.json.)";

struct Options {
  std::string spec;
  std::string out_dir;
  std::optional<int> emitent;
  std::optional<int> filial;
  std::string public_key_file;
  std::string container = zun::crypto::kExportContainer;
};

// One record of the spec: its elements in the spec's order, each as the text the document gets
// (a number exactly as the spec wrote it).
struct SpecField {
  std::string name;
  std::string text;
};
using SpecRecord = std::vector<SpecField>;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The spec read as a stream of parser events, so that a description of any size needs memory
// for one record only: the header values and the section names are kept, each record is handed
// to `on_record` as soon as it is complete (when set). The reader refuses what the package
// could not carry as given: keys repeated in one object (in any letter case, as the import
// matches them), control characters, nesting deeper than kMaxDepth.
class SpecReader final : public json::json_sax_t {
 public:
  using RecordCallback = std::function<void(std::size_t section, std::size_t record, const SpecRecord&)>;

  explicit SpecReader(std::string path, RecordCallback on_record = {})
      : m_path(std::move(path)), m_on_record(std::move(on_record)) {}

  void read() {
    std::ifstream in(m_path, std::ios::binary);
    if (!in) fail("cannot read " + m_path);
    try {
      json::sax_parse(in, this);
    } catch (const json::exception& e) {
      fail(fmt::format("{} is not valid JSON: {}", m_path, printable(e.what(), 200)));
    }
    if (!m_seen_root) fail(m_path + " is not valid JSON: it is empty");
  }

  std::map<std::string, json> top;        // every top-level value but "sections"
  bool sections_given = false;
  std::vector<std::string> section_names;  // by index; empty when a section has none
  std::vector<bool> section_named;
  std::vector<std::size_t> section_records;

  // json_sax_t
  bool null() override { return scalar(json(nullptr), {}); }
  bool boolean(bool v) override { return scalar(json(v), {}); }
  bool number_integer(number_integer_t v) override { return scalar(json(v), std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v), std::to_string(v)); }
  bool number_float(number_float_t v, const string_t& raw) override { return scalar(json(v), raw); }
  bool string(string_t& v) override {
    check_text(v, "a value");
    return scalar(json(v), v);
  }
  bool binary(binary_t&) override { return scalar(json(nullptr), {}); }
  bool key(string_t& k) override {
    check_text(k, "a key");
    Frame& f = m_frames.back();
    if (!f.keys.insert(lower(k)).second) fail(where() + ": key \"" + printable(k, 64) + "\" is given twice");
    f.key = k;
    return true;
  }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    fail(fmt::format("{} is not valid JSON: {}", m_path, printable(e.what(), 200)));
  }

 private:
  struct Frame {
    bool object = false;
    std::string key;          // of the value being read, in an object
    std::set<std::string> keys;
    std::size_t index = 0;    // of the next element, in an array
  };

  // Levels: 1 the spec, 2 "sections", 3 a section, 4 its "records", 5 a record.
  std::size_t level() const { return m_frames.size(); }
  bool in_sections() const { return level() >= 2 && m_frames[0].key == "sections"; }
  bool in_records() const { return level() >= 4 && in_sections() && m_frames[2].key == "records"; }

  std::string where() const {
    if (level() < 3 || !in_sections()) return m_path;
    const std::size_t s = m_frames[1].index;
    std::string w = fmt::format("section {}", s + 1);
    if (level() >= 5 && m_frames[2].key == "records") {
      w += fmt::format(" {} record {}", section_names[s], m_frames[3].index + 1);
    }
    return w;
  }

  void check_text(const std::string& text, const char* what) const {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
        fail(fmt::format("{}: {} holds a control character (0x{:02X}), which the package cannot carry", where(), what, c));
      }
    }
  }

  bool record_level() const { return level() == 5 && in_sections() && m_frames[2].key == "records"; }

  bool scalar(const json& value, const std::string& text) {
    m_seen_root = true;
    if (m_bad_depth > 0) return true;
    if (level() == 0) fail(m_path + ": the spec must be a JSON object");
    Frame& f = m_frames.back();
    if (record_level()) {
      if (!(value.is_string() || value.is_number())) fail(where() + ": element \"" + f.key + "\" must be a number or a text");
      if (!is_element_name(f.key)) fail(where() + ": \"" + printable(f.key) + "\" is not an element name");
      if (text.size() > kMaxTextBytes) {
        fail(fmt::format("{}: element \"{}\" holds {} bytes; at most {}", where(), f.key, text.size(), kMaxTextBytes));
      }
      if (m_record.size() >= kMaxElementsPerRecord) {
        fail(fmt::format("{}: more than {} elements; a record may have at most {}", where(), kMaxElementsPerRecord,
                         kMaxElementsPerRecord));
      }
      m_record.push_back({f.key, text});
    } else if (level() == 1) {
      if (f.key == "sections") fail(m_path + ": \"sections\" must be an array");
      top[f.key] = value;
    } else if (level() == 3 && in_sections()) {
      if (f.key == "name") {
        if (!value.is_string()) fail(where() + ": a section must be an object with a \"name\" and \"records\"");
        section_names[m_frames[1].index] = value.get<std::string>();
        section_named[m_frames[1].index] = true;
      } else if (f.key == "records") {
        fail(where() + " " + section_names[m_frames[1].index] + ": \"records\" must be an array");
      }
    } else if (level() == 2 && in_sections()) {
      fail(where() + ": a section must be an object with a \"name\" and \"records\"");
    } else if (level() == 4 && in_records()) {
      fail(where() + fmt::format(" {} record {}: a record must be an object of elements",
                                 section_names[m_frames[1].index], m_frames[3].index + 1));
    }
    advance();
    return true;
  }

  void advance() {
    if (!m_frames.empty() && !m_frames.back().object) ++m_frames.back().index;
  }

  bool open(bool object) {
    m_seen_root = true;
    if (level() + 1 > static_cast<std::size_t>(kMaxDepth)) fail(fmt::format("{}: nested deeper than {} levels", m_path, kMaxDepth));
    if (m_bad_depth > 0 || record_level()) {
      // A record's element holds an array or object: refused once it has been read (so that
      // a nesting too deep is named as such).
      if (m_bad_depth == 0) m_bad_key = m_frames.back().key;
      ++m_bad_depth;
      m_frames.push_back({object, {}, {}, 0});
      return true;
    }
    if (level() == 0 && !object) fail(m_path + ": the spec must be a JSON object");
    if (level() == 1) {
      if (m_frames[0].key == "sections") {
        if (object) fail(m_path + ": \"sections\" must be an array");
        sections_given = true;
      } else {
        top[m_frames[0].key] = object ? json::object() : json::array();
      }
    } else if (level() == 2 && in_sections()) {
      if (!object) fail(where() + ": a section must be an object with a \"name\" and \"records\"");
      if (section_names.size() >= kMaxSections) fail(fmt::format("more than {} sections; at most {}", kMaxSections, kMaxSections));
      section_names.emplace_back();
      section_named.push_back(false);
      section_records.push_back(0);
    } else if (level() == 3 && in_sections() && m_frames[2].key == "records" && object) {
      fail(where() + " " + section_names[m_frames[1].index] + ": \"records\" must be an array");
    } else if (level() == 4 && in_records() && !object) {
      fail(where() + fmt::format(" {} record {}: a record must be an object of elements",
                                 section_names[m_frames[1].index], m_frames[3].index + 1));
    }
    if (level() == 4 && in_records()) {
      m_record.clear();
      if (++m_total_records > kMaxRecords) fail(fmt::format("more than {} records", kMaxRecords));
    }
    m_frames.push_back({object, {}, {}, 0});
    return true;
  }

  bool close() {
    const bool was_record = record_level();
    m_frames.pop_back();
    if (m_bad_depth > 0) {
      if (--m_bad_depth == 0) fail(where() + ": element \"" + m_bad_key + "\" must be a number or a text");
      advance();
      return true;
    }
    if (was_record) {
      const std::size_t s = m_frames[1].index;
      ++section_records[s];
      if (m_on_record) m_on_record(s, m_frames.back().index, m_record);
    }
    advance();
    return true;
  }

  static bool is_element_name(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
  }

  std::string m_path;
  RecordCallback m_on_record;
  std::vector<Frame> m_frames;
  SpecRecord m_record;
  std::size_t m_total_records = 0;
  std::size_t m_bad_depth = 0;
  std::string m_bad_key;
  bool m_seen_root = false;
};

// The value of a decimal number text as digits without leading or trailing zeros and a
// power of ten ("12.50" and "1.25E1" give "125e-1"); none for a text that is not one.
std::optional<std::string> canonical_decimal(std::string_view t) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  std::string digits;
  long exponent = 0;
  bool any = false;
  for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, any = true) digits += t[i];
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, any = true, --exponent) digits += t[i];
  }
  if (!any) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) minus = t[i++] == '-';
    long e = 0;
    std::size_t n = 0;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && n < 6; ++i, ++n) e = e * 10 + (t[i] - '0');
    if (n == 0) return std::nullopt;
    exponent += minus ? -e : e;
  }
  if (i != t.size()) return std::nullopt;
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return std::string("0");
  digits.erase(0, first);
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  return (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

// A whole number of up to nine digits, which every number kind carries exactly (a code the
// record translates, such as a coupon's limit type, is written as another such number).
bool small_integer(std::string_view t) {
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  return !t.empty() && t.size() <= 9 &&
         std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The elements the record writes, in order, with their texts as a reader gets them.
std::vector<SpecField> written_elements(const TPersistentObject& record) {
  TXMLGenerator gen(DocumentKind::Data, {"{0}", 0, 0, DateTime()});
  gen.BeginSection("S").add(&record);
  const XmlDocument doc = XmlDocument::parse(gen.Text());
  std::vector<SpecField> out;
  for (const auto& e : doc.root()->children().front().children().front().children())
    out.push_back({std::string(e.name()), e.text()});
  return out;
}

std::unique_ptr<TPersistentObject> make_record(inbound::TRequestKind kind, const SpecRecord& spec_record,
                                               const std::string& where) {
  auto record = inbound::TPersistentObjectFactory::CreateRequest(kind);
  const std::string element(record->ElementName());
  std::string children;
  for (const auto& field : spec_record) {
    children += "<" + field.name + ">";
    append_xml_escaped(children, field.text);
    children += "</" + field.name + ">";
  }
  try {
    const XmlDocument doc = XmlDocument::parse("<" + element + ">" + children + "</" + element + ">");
    record->LoadFromXml(*doc.root());
  } catch (const zun::Error& e) {
    fail(where + ": " + e.what());
  }
  const std::vector<SpecField> written = written_elements(*record);
  std::map<std::string, const SpecField*> by_name;
  std::string list;
  for (const SpecField& w : written) {
    by_name.emplace(lower(w.name), &w);
    list += (list.empty() ? "" : ", ") + w.name;
  }
  for (const SpecField& field : spec_record) {
    const auto it = by_name.find(lower(field.name));
    if (it == by_name.end()) {
      fail(fmt::format("{}: {} has no element \"{}\" (its elements: {})", where, element, field.name, list));
    }
    // A number the package would carry rounded or in another form is refused, not changed.
    if (small_integer(field.text)) continue;
    const auto given = canonical_decimal(field.text);
    if (!given) continue;
    const auto carried = canonical_decimal(it->second->text);
    if (carried && *carried == *given) continue;
    if (!carried && it->second->text == field.text) continue;
    fail(fmt::format("{}: element \"{}\" = {} cannot be written exactly: the package would carry \"{}\"", where,
                     field.name, printable(field.text, 64), printable(it->second->text, 64)));
  }
  return record;
}

int header_number(const std::map<std::string, json>& spec, const char* key, std::optional<int> option, int max) {
  std::optional<long long> value;
  if (option) {
    value = *option;
  } else if (const auto it = spec.find(key); it != spec.end()) {
    if (!it->second.is_number_integer() || (it->second.is_number_unsigned() && it->second.get<std::uint64_t>() > 99999999))
      fail(fmt::format("\"{}\" must be an integer", key));
    value = it->second.get<long long>();
  }
  if (!value) fail(fmt::format("no {0}: give --{0} or \"{0}\" in the spec", key));
  if (*value < 0 || *value > max) fail(fmt::format("{} {} is outside 0-{}", key, *value, max));
  return static_cast<int>(*value);
}

std::string read_key_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string key;
  for (char c : text.str()) {
    if (!std::isspace(static_cast<unsigned char>(c))) key += c;
  }
  return key;
}

// Puts `from` into the folder of `to` under a hidden name, then links it to `to`: the package
// appears complete or not at all, and an existing file of that name is never replaced.
void publish(const fs::path& from, const fs::path& to) {
  const fs::path hidden = to.parent_path() / ("." + to.filename().string() + ".part");
  std::error_code ec;
  fs::copy_file(from, hidden, fs::copy_options::overwrite_existing, ec);
  if (ec) fail("cannot write " + hidden.string() + ": " + ec.message());
  const int linked = ::link(hidden.c_str(), to.c_str());
  const int link_errno = errno;
  fs::remove(hidden, ec);
  if (linked != 0) {
    if (link_errno == EEXIST) fail(to.string() + " exists already; it is left as it is");
    fail("cannot write " + to.string() + ": " + std::generic_category().message(link_errno));
  }
}

void make_package(const ToolContext& ctx, const Options& o) {
  std::error_code ec;
  const auto size = fs::file_size(o.spec, ec);
  if (ec) fail("cannot read " + o.spec + ": " + ec.message());
  if (size > kMaxSpecBytes) fail(fmt::format("{} is {} bytes; a spec may have at most {}", o.spec, size, kMaxSpecBytes));
  // First reading: the whole spec is checked and its header and section names learnt, keeping
  // no record; the second writes the records one by one.
  SpecReader outline(o.spec);
  outline.read();
  const auto& spec = outline.top;
  for (const auto& item : spec) {
    static const std::set<std::string> kKeys = {"package_id", "emitent", "filial", "created"};
    if (!kKeys.count(item.first)) fail(o.spec + ": unknown key \"" + printable(item.first) + "\"");
  }

  PackageHeader header;
  header.emitent = header_number(spec, "emitent", o.emitent, 99999);
  header.filial = header_number(spec, "filial", o.filial, 99);
  if (const auto it = spec.find("package_id"); it != spec.end()) {
    if (!it->second.is_string() || !zun::crypto::IsRegistryGuid(it->second.get<std::string>())) {
      fail("\"package_id\" must be a GUID in braces, e.g. {0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}");
    }
    header.package_id = it->second.get<std::string>();
  } else {
    header.package_id = zun::crypto::NewGuid();
  }
  DateTime created = zun::SystemClock::instance().now();
  if (const auto it = spec.find("created"); it != spec.end()) {
    const auto text = it->second.is_string() ? it->second.get<std::string>() : std::string();
    const auto parsed = zun::db::parse_date_time(text);
    if (!parsed) fail("\"created\" must be a date-time \"yyyy-mm-ddThh:nn:ss[.zzz]\"");
    created = *parsed;
  }
  // The header carries whole seconds; the file name keeps the milliseconds.
  header.date_time_create = created.plus_ms(-created.parts().millisecond);

  if (!outline.sections_given) fail(o.spec + ": \"sections\" must be an array");
  std::vector<inbound::TRequestKind> kinds(outline.section_names.size());
  for (std::size_t s = 0; s < kinds.size(); ++s) {
    const std::string where = fmt::format("section {}", s + 1);
    if (!outline.section_named[s]) fail(where + ": a section must be an object with a \"name\" and \"records\"");
    try {
      kinds[s] = inbound::TTypeRequestEnum::TypeOfSection(outline.section_names[s]);
    } catch (const zun::Error&) {
      fail(where + ": \"" + printable(outline.section_names[s]) + "\" is not an inbound section name (see --help)");
    }
  }

  const std::string base = package_file_name(kInboundFilePrefix, header.emitent, header.filial, created, "");
  WorkFolder work("zunctl-package");
  const fs::path document = work.path() / (base + ".xml");
  {
    TXMLGenerator gen(DocumentKind::Data, header, work.path() / "spool");
    // The web side writes no empty sections; a section ends when the next one begins.
    std::optional<TXMLGenerator::Section> out;
    std::size_t out_index = SIZE_MAX;
    SpecReader records(o.spec, [&](std::size_t s, std::size_t r, const SpecRecord& record) {
      const std::string& name = outline.section_names[s];
      auto made = make_record(kinds[s], record, fmt::format("section {} {} record {}", s + 1, name, r + 1));
      if (out_index != s) {
        out.reset();
        out.emplace(gen.BeginSection(name));
        out_index = s;
      }
      out->add(std::move(made));
    });
    records.read();
    out.reset();
    gen.SaveToFile(document.string());
  }

  const std::string zip = zun::zip::ZipFiles({document.string()}, work.path().string(), ctx.secrets().import_zip_password);
  fs::create_directories(o.out_dir);
  fs::path target;
  if (o.public_key_file.empty()) {
    target = fs::path(o.out_dir) / (base + ".zip");
    publish(zip, target);
  } else {
    const fs::path dat = work.path() / (base + ".dat");
    std::string error;
    if (!zun::crypto::EncryptExchangeFile(zip, dat.string(), read_key_file(o.public_key_file), o.container, error,
                                          ctx.key_folder())) {
      fail("cannot encrypt the package: " + error);
    }
    target = fs::path(o.out_dir) / (base + ".dat");
    publish(dat, target);
  }
  std::cout << target.string() << "\n";
}

void register_make_package(CLI::App& app, ToolContext& ctx) {
  auto* cmd = app.add_subcommand("make-package", "Write an inbound package (as the web side does) from a JSON spec");
  cmd->footer(kHelp);
  auto o = std::make_shared<Options>();
  cmd->add_option("SPEC", o->spec, "JSON description of the package (see below)")->required()->check(CLI::ExistingFile);
  cmd->add_option("OUTDIR", o->out_dir, "folder for the package (created when missing)")->required();
  cmd->add_option("--emitent", o->emitent, "the OC's emitent (overrides the spec)");
  cmd->add_option("--filial", o->filial, "the OC's filial (overrides the spec)");
  cmd->add_option("--encrypt-for", o->public_key_file,
                  "file with the OC's import public key (PUBLICKEYBLOB hex): write an encrypted .dat")
      ->check(CLI::ExistingFile);
  cmd->add_option("--container", o->container, "key container the encryption works in")->capture_default_str();
  cmd->callback([&ctx, o] { make_package(ctx, *o); });
}

ZUNCTL_COMMANDS(register_make_package);

}  // namespace
}  // namespace zunctl
